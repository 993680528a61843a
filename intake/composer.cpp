// The message filter and the SMS composer: picks the forwarding format from
// the filter rules, lays the text out for the operator, cuts it into SMS
// slices and spools each one as "NNN.sms" in the data directory.
// A spool file appears whole or not at all (written under a temporary name
// and renamed), never replaces a waiting one, and every failure is one
// error line and a false result.
#include "intake/composer.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/operators.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace intake {
namespace {

constexpr int kSpoolNames = 1000;     // "000.sms" to "999.sms"
constexpr int kFallbackSmsLen = 160;  // for an operator without a usable length
constexpr char kSpoolExtension[] = ".sms";
constexpr char kTempSuffix[] = ".tmp";  // the temporary name must not end in ".sms"
constexpr int kError = 1;
constexpr int kWarning = 0;

// The program-wide spool counter; used by the worker thread only.
int g_spool_counter = 0;

// A field of a fixed-size record as a text, never reading past the record.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

std::string SpoolPath(const std::string& dir, int number) {
  char name[16];
  core::FormatText(name, sizeof(name), "%03d%s", number, kSpoolExtension);
  return dir + plat::kPathSep + name;
}

// The number a spool file name stands for, or -1 unless the name is exactly
// three digits and ".sms".
int SpoolNumber(const std::string& name) {
  if (name.size() != 3 + sizeof(kSpoolExtension) - 1) return -1;
  int n = 0;
  for (int i = 0; i < 3; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return core::EqualNoCase(name.c_str() + 3, kSpoolExtension) ? n : -1;
}

// Where the names of a message of `parts` files begin. The queue is sent in
// name order, so the parts of one message must have rising names: when the
// free names from the counter up to 999 are too few, the message starts
// again from 000 instead of wrapping in its middle. (With an empty folder
// this keeps every message in order too; with files waiting above the
// counter the new message overtakes them, but its own parts stay in order.)
int ChooseStart(const std::string& dir, int parts) {
  bool taken[kSpoolNames] = {};
  bool listed = plat::Files().Find(dir, kSpoolExtension, [&taken](const std::string& name) {
    int n = SpoolNumber(name);
    if (n >= 0) taken[n] = true;
    return true;
  });
  if (!listed) return g_spool_counter;  // creation will tell what is wrong
  int free_above = 0;
  for (int n = g_spool_counter; n < kSpoolNames; ++n) {
    if (!taken[n]) ++free_above;
  }
  return free_above >= parts ? g_spool_counter : 0;
}

// Writes one slice under a temporary name and renames it over the reserved
// (empty) spool file, so delivery never meets a half-written SMS.
bool WriteSpoolFile(const std::string& path, const char* data, size_t size) {
  plat::FileSystem& fs = plat::Files();
  const std::string temp = path + kTempSuffix;
  plat::FileHandle file =
      fs.Open(temp, plat::kReadWrite, plat::Share::None, plat::Disposition::CreateAlways);
  if (file == plat::kNoFile) {
    uint32_t code = plat::LastError();
    fs.Delete(path);
    core::EventLogError(kError, code, "%s %s", "Failed to open file", temp.c_str());
    return false;
  }
  bool ok = (size == 0 || fs.Write(file, data, static_cast<uint32_t>(size))) && fs.Flush(file);
  uint32_t code = ok ? 0 : plat::LastError();
  if (!fs.Close(file) && ok) {
    ok = false;
    code = plat::LastError();
  }
  if (!ok) {
    fs.Delete(temp);
    fs.Delete(path);
    core::EventLogError(kError, code, "%s %s", "Failed to write file", temp.c_str());
    return false;
  }
  if (!fs.Replace(temp, path)) {
    code = plat::LastError();
    fs.Delete(temp);
    fs.Delete(path);
    core::EventLogError(kError, code, "%s %s", "Failed to rename file", temp.c_str());
    return false;
  }
  return true;
}

// Takes the next free spool name from *next on: the name is reserved by
// creating it as a new empty file, so a waiting SMS is never replaced.
// Empty on failure, which is reported here.
std::string ReserveSpoolName(const std::string& dir, int* next) {
  for (int tries = 0; tries < kSpoolNames; ++tries) {
    std::string path = SpoolPath(dir, *next);
    *next = (*next + 1) % kSpoolNames;
    plat::FileHandle file =
        plat::Files().Open(path, plat::kReadWrite, plat::Share::None, plat::Disposition::CreateNew);
    if (file != plat::kNoFile) {
      plat::Files().Close(file);
      return path;
    }
    uint32_t code = plat::LastError();
    if (code == plat::kErrFileExists) continue;
    core::EventLogError(kError, code, "%s %s", "Failed to open file", path.c_str());
    return std::string();
  }
  core::EventLogError(kError, plat::kErrFileExists, "%s %s",
                      "No free SMS file name (000.sms to 999.sms are all waiting) in", dir.c_str());
  return std::string();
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

  // An empty text still gives one (empty) file, as an all-off format does.
  size_t slices = text.empty() ? 1 : (text.size() + sms_len - 1) / sms_len;
  if (slices > static_cast<size_t>(split)) slices = static_cast<size_t>(split);

  const std::string dir = FieldText(s.config.DataDir);
  int next = ChooseStart(
      dir, slices > static_cast<size_t>(kSpoolNames) ? kSpoolNames : static_cast<int>(slices));
  bool ok = true;
  std::vector<std::string> written;
  for (size_t part = 0; part < slices && ok; ++part) {
    const std::string path = ReserveSpoolName(dir, &next);
    if (path.empty()) {
      ok = false;
      break;
    }
    size_t from = part * sms_len;
    size_t size = text.size() - from < sms_len ? text.size() - from : sms_len;
    ok = WriteSpoolFile(path, text.data() + from, size);
    if (ok) written.push_back(path);
  }
  g_spool_counter = next;
  if (!ok) {
    // The message is read again at the next visit (the mailbox visit keeps
    // it unseen): its parts written so far go, or they would reach the
    // phone twice.
    for (const std::string& path : written) plat::Files().Delete(path);
  }
  return ok;
}

void ResetSpoolCounter(int value) {
  g_spool_counter = ((value % kSpoolNames) + kSpoolNames) % kSpoolNames;
}

}  // namespace intake
