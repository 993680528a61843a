// The message filter and the SMS composer: picks the forwarding format from
// the filter rules, lays the text out for the operator, cuts it into SMS
// slices and hands them to the spool, which writes each as an SMS file.
// Every failure is one error line and a false result.
#include "intake/composer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/operators.h"
#include "core/text.h"
#include "core/translit.h"
#include "core/utf8.h"
#include "delivery/gsm_sender.h"
#include "delivery/sms_codec.h"
#include "delivery/spool.h"
#include "platform/charset.h"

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

bool IsBlank(char c) {
  return c == ' ' || c == '\n';
}

// Marks that belong to the character before them: a slice never begins
// with one (a letter and its accent, an emoji and its modifier stay
// together).
bool Joins(uint32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) || cp == 0x200D ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF);
}

uint32_t CodePointAt(std::string_view text, size_t at) {
  return core::NextCodePoint(text, &at);
}

// A filter text as the user typed it: UTF-8, or in the system's code page
// when a dialog stored it that way.
std::string RuleText(const core::FilterRule& rule) {
  return plat::SystemTextToUtf8(FieldText(rule.String));
}

bool Contains(const std::string& text, const std::string& wanted) {
  return core::FindNoCase(text, wanted) != std::string::npos;
}

}  // namespace

std::vector<std::string> SliceSms(std::string_view text, size_t chars, size_t max_slices) {
  std::vector<std::string> slices;
  if (max_slices == 0) return slices;
  if (chars == 0) chars = 1;
  if (text.empty()) {
    slices.emplace_back();  // an all-off format still gives its one file
    return slices;
  }
  const size_t window = std::min(kWordWindowChars, chars / 4);
  size_t pos = 0;
  while (pos < text.size() && slices.size() < max_slices) {
    const std::string_view rest = text.substr(pos);
    size_t end = core::PrefixBytes(rest, chars);
    if (end > kMaxSliceBytes) end = core::CharBoundaryAtOrBefore(rest, kMaxSliceBytes);
    if (end == rest.size()) {
      slices.emplace_back(rest);
      break;
    }
    // Not between a character and the marks that join it.
    size_t cut = end;
    while (cut > 0 && Joins(CodePointAt(rest, cut))) {
      cut = core::CharBoundaryAtOrBefore(rest, cut - 1);
    }
    if (cut == 0) cut = end;
    // At a blank within the last few characters, when there is one.
    if (!IsBlank(rest[cut])) {
      size_t at = cut;
      for (size_t n = 0; n < window && at > 0; ++n) {
        at = core::CharBoundaryAtOrBefore(rest, at - 1);
        if (at > 0 && IsBlank(rest[at])) {
          cut = at;
          break;
        }
      }
    }
    size_t slice_end = cut;
    while (slice_end > 0 && IsBlank(rest[slice_end - 1])) --slice_end;
    if (slice_end == 0) slice_end = cut;
    slices.emplace_back(rest.substr(0, slice_end));
    pos += cut;
    // The blanks at a cut go with it, so no slice begins with one.
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
  }
  return slices;
}

bool FilterMessage(const core::Settings& s, ParsedMessage& message) {
  const core::Config& c = s.config;
  message.Format = ForwardFormat{c.FwOptFrom, c.FwOptSubj, c.FwOptDate, c.FwOptBody, c.FwOptSplit};
  // The fields are decoded UTF-8; letters of every script compare without
  // their case.
  const std::string from = FieldText(message.From);
  const std::string subject = FieldText(message.Subject);
  const std::string to = FieldText(message.To);

  for (int i = 0; i < s.filters.Count(); ++i) {
    const core::FilterRule& rule = s.filters.At(i);
    if (rule.Active == 0) continue;
    const std::string wanted = RuleText(rule);
    bool match = false;
    switch (rule.Type) {
      case 0:  // From, and failing that the subject
        match = Contains(from, wanted) || Contains(subject, wanted);
        break;
      case 1:
        match = Contains(subject, wanted);
        break;
      case 2:
        match = Contains(to, wanted);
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

  // A gateway that reads nothing but ASCII gets the text transliterated
  // before it is cut, so that every slice holds its full length.
  const std::string sent =
      op.Charset == core::kCharsetAscii ? core::TransliterateToAscii(text) : text;
  const std::vector<std::string> parts = SliceSms(sent, sms_len, static_cast<size_t>(split));
  return delivery::WriteSpoolFiles(FieldText(s.config.DataDir), parts);
}

void ResetSpoolCounter(int value) {
  delivery::ResetSpool(value);
}

}  // namespace intake
