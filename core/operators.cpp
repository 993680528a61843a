// The mobile operators from "operator.ini" and the choice of the operator in
// use. The file is read line by line in pieces of at most 254 characters;
// nothing here fails: a missing file gives no operators, a bad entry is
// dropped, and a value longer than its field is cut to fit.
#include "core/operators.h"

#include <string>

#include "core/app_state.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace core {

namespace {

constexpr char kOperatorFile[] = "operator.ini";
constexpr size_t kPieceChars = 254;  // longest line taken at once
constexpr size_t kMaxFileBytes = 1 << 20;

void ApplyKey(Settings& s, OperatorInfo& entry, const std::string& key, const std::string& value) {
  const char* k = key.c_str();
  const char* v = value.c_str();
  if (EqualNoCase(k, "Name")) {
    CopyText(entry.Name, v);
  } else if (EqualNoCase(k, "Type")) {
    entry.Type = DecimalValue(v);
  } else if (EqualNoCase(k, "Domain")) {
    CopyText(entry.Domain, v);
  } else if (EqualNoCase(k, "SmsLen")) {
    entry.SmsLen = DecimalValue(v);
  } else if (EqualNoCase(k, "NrPrefix")) {
    CopyText(entry.NrPrefix, v);
  } else if (EqualNoCase(k, "Charset")) {
    // A gateway that reads plain ASCII only; any other value (UTF-8, the
    // default) declares the text as UTF-8.
    entry.Charset =
        EqualNoCase(v, "ascii") || EqualNoCase(v, "us-ascii") ? kCharsetAscii : kCharsetUtf8;
  } else if (EqualNoCase(k, "SendType")) {
    // For the whole program, wherever the line stands; the last one decides.
    if (EqualNoCase(v, "modem")) {
      s.config.SendType = 1;
    } else if (EqualNoCase(v, "smtp")) {
      s.config.SendType = 0;
    } else if (EqualNoCase(v, "gsm")) {
      s.config.SendType = 2;
    } else if (EqualNoCase(v, "http")) {
      s.config.SendType = 3;
    }
  }
}

void FinishEntry(Settings& s, OperatorInfo& entry) {
  if (entry.Name[0] != '\0' && entry.Domain[0] != '\0' && entry.SmsLen > 0) {
    s.operators.Append(entry);  // no memory: the entry is dropped
  }
  entry = OperatorInfo{};
}

// One line (or one piece of a long line), without its line end.
void TakeLine(Settings& s, OperatorInfo& entry, const std::string& line) {
  if (line.empty()) {
    FinishEntry(s, entry);
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  ApplyKey(s, entry, line.substr(0, colon), line.substr(colon + 1));
}

}  // namespace

void ParseOperatorList(Settings& s, const std::string& text) {
  s.config.SendType = 0;
  s.operators.SetCountZero();
  OperatorInfo entry{};
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    size_t end = lf == std::string::npos ? text.size() : lf;
    std::string line = text.substr(at, end - at);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    at = lf == std::string::npos ? text.size() : lf + 1;
    if (line.empty()) {
      TakeLine(s, entry, line);
      continue;
    }
    // A longer line is taken in pieces, each piece as a line of its own.
    for (size_t p = 0; p < line.size(); p += kPieceChars) {
      TakeLine(s, entry, line.substr(p, kPieceChars));
    }
  }
  // The end of the file ends the entry in progress, and a last line without
  // a line feed counts like any other.
  FinishEntry(s, entry);

  Config& c = s.config;
  if (c.OperatorName[0] == '\0' && s.operators.Count() > 0) {
    CopyText(c.OperatorName, s.operators.At(0).Name);
  }
  SelectOperator(s);
}

void LoadOperatorList(Settings& s, const std::string& path) {
  s.config.SendType = 0;
  std::string file = path;
  if (file.empty()) {
    file = std::string(App().ProgramFolder) + plat::kPathSep + kOperatorFile;
  }
  std::string text;
  if (!plat::ReadWholeFile(file, &text, kMaxFileBytes)) return;  // no operators, none selected
  ParseOperatorList(s, text);
}

void SelectOperator(Settings& s) {
  Config& c = s.config;
  if (EqualNoCase(c.OperatorName, "other")) {
    c.CurrentOperator = c.CustomOperator;
    return;
  }
  for (int i = 0; i < s.operators.Count(); ++i) {
    if (EqualNoCase(s.operators.At(i).Name, c.OperatorName)) {
      c.CurrentOperator = s.operators.At(i);
      return;
    }
  }
  // No such operator: the one in use stays.
}

}  // namespace core
