// The message filter and the SMS composer: picks the forwarding format from
// the filter rules, lays the text out for the operator, cuts it into SMS
// slices and hands them to the spool, which writes each as an SMS file.
// Every failure is one error line and a false result.
#include "intake/composer.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/operators.h"
#include "core/text.h"
#include "delivery/gsm_sender.h"
#include "delivery/sms_codec.h"
#include "delivery/spool.h"

namespace intake {
namespace {

constexpr int kFallbackSmsLen = 160;  // for an operator without a usable length
constexpr int kWarning = 0;

// A field of a fixed-size record as a text, never reading past the record.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Carriage returns go, runs of line feeds and of spaces become one. The
// terminating zero always lands inside the field, even when the field was
// full to its last byte.
void SqueezeBody(char* body, size_t size) {
  char* out = body;
  for (const char* in = body; in < body + size - 1 && *in != '\0'; ++in) {
    char c = *in;
    if (c == '\r') continue;
    if ((c == '\n' || c == ' ') && out > body && out[-1] == c) continue;
    *out++ = c;
  }
  *out = '\0';
}

}  // namespace

bool FilterMessage(const core::Settings& s, ParsedMessage& message) {
  const core::Config& c = s.config;
  message.Format = ForwardFormat{c.FwOptFrom, c.FwOptSubj, c.FwOptDate, c.FwOptBody, c.FwOptSplit};
  const std::string from = FieldText(message.From);
  const std::string subject = FieldText(message.Subject);
  const std::string to = FieldText(message.To);

  for (int i = 0; i < s.filters.Count(); ++i) {
    const core::FilterRule& rule = s.filters.At(i);
    if (rule.Active == 0) continue;
    const std::string wanted = FieldText(rule.String);
    bool match = false;
    switch (rule.Type) {
      case 0:  // From, and failing that the subject
        match = core::ContainsText(from.c_str(), wanted.c_str()) != nullptr ||
                core::ContainsText(subject.c_str(), wanted.c_str()) != nullptr;
        break;
      case 1:
        match = core::ContainsText(subject.c_str(), wanted.c_str()) != nullptr;
        break;
      case 2:
        match = core::ContainsText(to.c_str(), wanted.c_str()) != nullptr;
        break;
      default:
        continue;  // a field this program does not know
    }
    if (!match) continue;
    if (rule.Fw == 0) return false;
    if (rule.FwDefault == 0) {
      message.Format =
          ForwardFormat{rule.FwFrom, rule.FwSubj, rule.FwDate, rule.FwBody, rule.Split};
    }
    return true;
  }
  return c.FormatFilterType == 0;
}

std::string ComposeText(const core::OperatorInfo& op, ParsedMessage& message) {
  SqueezeBody(message.Body, sizeof(message.Body));
  // Type 2 gateways carry the text in a Subject field, whose continuation
  // lines must begin with a space; any other type is laid out as the body.
  const bool in_subject = op.Type == 2;
  const char* separator = in_subject ? "\n " : "\n";

  const ForwardFormat& f = message.Format;
  std::string text;
  if (f.From != 0) {
    std::string sender = FieldText(message.FromAddress);
    if (sender.empty()) sender = FieldText(message.From);
    text += "F:" + sender + separator;
  }
  if (f.Subject != 0) text += "S:" + FieldText(message.Subject) + separator;
  if (f.Date != 0) text += "D:" + FieldText(message.Date) + separator;
  if (f.Body != 0) {
    text += "B:";
    for (const char* p = message.Body; *p != '\0'; ++p) {
      text += *p;
      if (*p == '\n' && in_subject) text += ' ';
    }
  }
  return text;
}

bool ComposeSms(core::Settings& s, ParsedMessage& message) {
  core::SelectOperator(s);
  const core::OperatorInfo op = s.config.CurrentOperator;
  const std::string text = ComposeText(op, message);

  const int split = message.Format.Split;
  if (split < 1) return true;
  size_t sms_len = static_cast<size_t>(op.SmsLen);
  if (op.SmsLen < 1) {
    const std::string name = FieldText(op.Name);
    core::EventLogError(kWarning, 0, "operator \"%s\" has SMS length %d; using %d", name.c_str(),
                        static_cast<int>(op.SmsLen), kFallbackSmsLen);
    sms_len = kFallbackSmsLen;
  }

  // The GSM way sends one concatenated message: one file, cut to what the
  // parts the user pays for hold.
  if (delivery::GsmJoinsParts(s.config)) {
    const std::string joined = delivery::SmsCutToParts(
        text, static_cast<size_t>(split), static_cast<size_t>(delivery::kSpoolFileBytes));
    return delivery::WriteSpoolFiles(FieldText(s.config.DataDir), {joined});
  }

  // An empty text still gives one (empty) file, as an all-off format does.
  size_t slices = text.empty() ? 1 : (text.size() + sms_len - 1) / sms_len;
  if (slices > static_cast<size_t>(split)) slices = static_cast<size_t>(split);

  std::vector<std::string> parts;
  for (size_t part = 0; part < slices; ++part) {
    size_t from = part * sms_len;
    size_t size = text.size() - from < sms_len ? text.size() - from : sms_len;
    parts.push_back(text.substr(from, size));
  }
  return delivery::WriteSpoolFiles(FieldText(s.config.DataDir), parts);
}

void ResetSpoolCounter(int value) {
  delivery::ResetSpool(value);
}

}  // namespace intake
