// The scripted GSM modem: ATE1 until ATE0, "+CPIN: SIM PIN" until the PIN,
// registered at once, "GSM" and "IRA" offered, one "+CMGS: <ref>" per text.
#include "support/scripted_gsm.h"

#include <cctype>

namespace testutil {

namespace {
std::string Quoted(const std::string& s) {
  size_t a = s.find('"');
  size_t b = a == std::string::npos ? a : s.find('"', a + 1);
  return b == std::string::npos ? std::string() : s.substr(a + 1, b - a - 1);
}
std::string Reply(const std::string& line) {
  return "\r\n" + line + "\r\n";
}
}  // namespace

std::string ScriptedGsm::Feed(char c) {
  if (in_text_) {
    if (c == 0x1a) {
      in_text_ = false;
      texts_.push_back(text_);
      numbers_.push_back(number_);
      return Reply("+CMGS: " + std::to_string(texts_.size())) + Reply("OK");
    }
    if (c == 0x1b) {
      in_text_ = false;
      return Reply("OK");
    }
    text_ += c;
    return std::string();
  }
  std::string out = echo_ ? std::string(1, c) : std::string();
  if (c == '\r') {
    // What precedes the "AT" prefix is no part of the command.
    size_t at = line_.find("AT");
    const std::string line = at == std::string::npos ? line_ : line_.substr(at);
    line_.clear();
    if (!line.empty()) out += Command(line);
  } else if (c != '\n') {
    line_ += c;
  }
  return out;
}

std::string ScriptedGsm::Command(const std::string& line) {
  commands_.push_back(line);
  std::string cmd = line;
  for (char& ch : cmd) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const bool locked = !pin_.empty() && !unlocked_;
  if (cmd == "ATE0") {
    echo_ = false;
    return Reply("OK");
  }
  if (cmd == "AT+CPIN?") return Reply(locked ? "+CPIN: " + asks_ : "+CPIN: READY") + Reply("OK");
  if (cmd.compare(0, 8, "AT+CPIN=") == 0) {
    ++pin_tries_;
    if (silent_pin_) return std::string();
    if (Quoted(line) != pin_) return Reply("+CME ERROR: 16");
    unlocked_ = true;
    return Reply("OK");
  }
  if (cmd == "AT+CREG?") return Reply(locked ? "+CREG: 0,0" : "+CREG: 0,1") + Reply("OK");
  if (cmd == "AT+CSCS=?") return Reply("+CSCS: (\"IRA\",\"GSM\")") + Reply("OK");
  if (cmd.compare(0, 8, "AT+CMGS=") == 0) {
    if (locked) return Reply("+CMS ERROR: 311");
    number_ = Quoted(line);
    text_.clear();
    in_text_ = true;
    return "\r\n> ";
  }
  if (cmd.compare(0, 2, "AT") == 0) return Reply("OK");
  return Reply("ERROR");
}

}  // namespace testutil
