// The far end of a real serial line for the GSM tests: a scripted modem that
// answers the SMS AT commands of text mode byte by byte as they arrive (with
// a SIM PIN when given one) and keeps every text it took. It knows no port:
// the test feeds it what it read from its end and writes back the answer.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace testutil {

class ScriptedGsm {
 public:
  explicit ScriptedGsm(std::string pin = std::string()) : pin_(std::move(pin)) {}
  // One byte from the line; returns what the modem answers to it.
  std::string Feed(char c);
  // The texts taken as a phone shows them (a PDU decoded, text mode's GSM
  // codes read back) and their numbers.
  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<std::string>& numbers() const { return numbers_; }
  const std::vector<std::string>& commands() const { return commands_; }
  int pin_tries() const { return pin_tries_; }
  // The lock the SIM reports instead of "SIM PIN" ("SIM PIN2"); whether a
  // PIN try goes unanswered.
  void set_asks(const std::string& asks) { asks_ = asks; }
  void set_silent_pin(bool silent) { silent_pin_ = silent; }

 private:
  std::string Command(const std::string& line);
  std::string pin_;
  bool unlocked_ = false;
  bool echo_ = true;
  bool in_text_ = false;
  bool pdu_ = false;   // AT+CMGF=0
  size_t length_ = 0;  // AT+CMGS=<length> in PDU mode
  std::string line_, text_, number_;
  std::vector<std::string> texts_, numbers_, commands_;
  int pin_tries_ = 0;
  std::string asks_ = "SIM PIN";
  bool silent_pin_ = false;
};

}  // namespace testutil
