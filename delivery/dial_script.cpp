// The dial script language: one line at a time into a command with its
// argument. Limits are checked, never cut: an argument too long for them
// makes the line an error, so the modem never receives half a command.
#include "delivery/dial_script.h"

#include <climits>
#include <cstring>

#include "core/text_charset.h"
#include "core/translit.h"
#include "core/utf8.h"
#include "platform/ascii.h"

namespace delivery {

namespace {

bool IsLeadingBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// White space as the standard decimal conversion skips it.
bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool StartsWithWord(const std::string& s, size_t at, const char* word) {
  size_t n = std::strlen(word);
  if (s.size() - at < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (plat::AsciiLower(s[at + i]) != word[i]) return false;
  }
  return true;
}

// A decimal integer as "%d" reads it: blanks, a sign, at least one digit.
// Values beyond the 32-bit range stop at its end.
bool ReadSeconds(const std::string& s, int* value) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v <= INT_MAX) v = v * 10 + (s[i] - '0');
  }
  if (v > INT_MAX) v = INT_MAX;
  *value = negative ? -static_cast<int>(v) : static_cast<int>(v);
  return true;
}

// Replaces up to kMaxReplacements occurrences of name, searching on behind
// each inserted value so that it is never searched again for the same name.
void Replace(std::string& s, const char* name, const std::string& value) {
  const size_t n = std::strlen(name);
  size_t from = 0;
  for (int count = 0; count < kMaxReplacements; ++count) {
    size_t at = s.find(name, from);
    if (at == std::string::npos) return;
    s.replace(at, n, value);
    from = at + value.size();
  }
}

}  // namespace

bool FormArgument(const std::string& after_word, const ScriptVars& vars, std::string* argument) {
  argument->clear();
  size_t open = after_word.find('"');
  if (open == std::string::npos) return true;
  size_t close = after_word.find('"', open + 1);
  if (close == std::string::npos) return true;

  std::string out;
  for (size_t i = open + 1; i < close; ++i) {
    char c = after_word[i];
    if (c == '\\' && i + 1 < close && (after_word[i + 1] == 'r' || after_word[i + 1] == 'n')) {
      out += after_word[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += c;
    }
  }
  if (out.size() > static_cast<size_t>(kArgumentChars)) return false;

  Replace(out, "$Text", vars.text);
  Replace(out, "$PhoneNr", vars.phone);
  if (out.size() > static_cast<size_t>(kSubstitutedChars)) return false;
  *argument = out;
  return true;
}

ScriptLine ParseScriptLine(const std::string& raw, const ScriptVars& vars) {
  ScriptLine result;
  // The line ends at a zero byte, as a text read from the file does.
  const std::string line = raw.substr(0, raw.find('\0'));
  size_t at = 0;
  while (at < line.size() && IsLeadingBlank(line[at])) ++at;
  if (at == line.size() || line[at] == '#') return result;

  const bool send = StartsWithWord(line, at, "send ");
  const bool recv = !send && StartsWithWord(line, at, "recv ");
  if (!send && !recv) {
    result.op = ScriptOp::SyntaxError;
    return result;
  }
  const std::string rest = line.substr(at + 5);
  if (recv) {
    int seconds = 0;
    if (!ReadSeconds(rest, &seconds)) {
      result.op = ScriptOp::SyntaxError;
      return result;
    }
    // A time-out below zero waits as long as zero: one look at the line.
    result.seconds = seconds < 0 ? 0 : seconds;
  }
  if (!FormArgument(rest, vars, &result.argument)) {
    result.op = ScriptOp::TooLong;
    result.argument.clear();
    return result;
  }
  result.op = send ? ScriptOp::Send : ScriptOp::Recv;
  return result;
}

std::string SafeModemText(const std::string& text) {
  std::string out = text.substr(0, text.find('\0'));
  if (!core::IsAscii(out)) out = core::TransliterateToAscii(core::UndeclaredToUtf8(out));
  if (out.size() > static_cast<size_t>(kSmsTextBytes)) out.resize(kSmsTextBytes);
  int pluses = 0;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      c = ' ';
      pluses = 0;
    } else if (c == '+') {
      if (++pluses == 3) {
        c = ' ';
        pluses = 0;
      }
    } else {
      pluses = 0;
    }
  }
  return out;
}

}  // namespace delivery
