// The scripted GSM modem: ATE1 until ATE0, "+CPIN: SIM PIN" until the PIN,
// registered at once, PDU and text mode, "GSM" and "IRA" offered, one
// "+CMGS: <ref>" per text; a PDU that does not decode or whose length is
// not the one given gets "+CMS ERROR: 304".
#include "support/scripted_gsm.h"

#include <cctype>
#include <cstdlib>

#include "support/pdu_decoder.h"

namespace testutil {

namespace {
std::string Quoted(const std::string& s) {
  // AT+CMGS="123" gives 123; with either quote missing the result is empty.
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
      if (pdu_) {
        const DecodedSubmit d = DecodeSubmit(text_);
        if (!d.error.empty() || d.tpdu_octets != length_) return Reply("+CMS ERROR: 304");
        texts_.push_back(d.text);
        numbers_.push_back(d.number);
      } else {
        std::string shown;
        for (char ch : text_) {
          shown += ch == 0x00 ? '@' : ch == 0x02 ? '$' : ch == 0x11 ? '_' : ch;
        }
        texts_.push_back(shown);
        numbers_.push_back(number_);
      }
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
  if (cmd == "AT+CMGF=0" || cmd == "AT+CMGF=1") pdu_ = cmd == "AT+CMGF=0";
  if (cmd.compare(0, 8, "AT+CMGS=") == 0) {
    if (locked) return Reply("+CMS ERROR: 311");
    number_ = Quoted(line);
    length_ = static_cast<size_t>(std::atoi(cmd.c_str() + 8));
    text_.clear();
    in_text_ = true;
    return "\r\n> ";
  }
  if (cmd == "AT+CGMI") return Reply("SIMCOM_Ltd") + Reply("OK");
  if (cmd == "AT+CGMM") return Reply("SIMCOM_SIM7600E-H") + Reply("OK");
  if (cmd.compare(0, 2, "AT") == 0) return Reply("OK");
  return Reply("ERROR");
}

}  // namespace testutil
