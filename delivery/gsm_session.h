// The GSM sender's line to the modem: commands out, lines and the "> "
// prompt in, each wait bounded by its time-out, every line logged as it
// arrives with the SIM PIN starred wherever it shows. What the modem repeats
// of the program's own bytes (its echo) never counts as its answer; a
// delivery report ("+CDS:") is taken wherever it comes and is no answer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace delivery {

enum class Got { Line, Prompt, Timeout, Failed };

struct Reply {
  enum Kind { Ok, Error, MeError, SmsError, Timeout, Failed } kind = Timeout;
  int code = -1;  // +CME/+CMS ERROR number; -1 when the modem gave text
  std::string final_line;
  std::vector<std::string> lines;  // information lines, echo left out
};

// What the log says of a reply: its final line, "no answer" or "port failed".
const char* ReplyText(const Reply& r);

// True when line ends a command, with its kind in r.
bool FinalResult(const std::string& line, Reply* r);

class GsmSession {
 public:
  GsmSession(plat::PortHandle port, const std::string& pin) : port_(port), pin_(pin) {}

  bool Write(const std::string& bytes);

  // The next line (or the "> " prompt when prompt is set) before seconds
  // have passed. Empty lines and lines of the text being sent are skipped.
  Got Next(std::string* line, int seconds, bool prompt);

  // Reads and logs whatever the modem still has to say until it has been
  // quiet for quiet_ms (at most limit_ms): answers that came too late for
  // their command must not pass for the next one's.
  void Drain(uint32_t quiet_ms, uint32_t limit_ms);

  // Writes command and a carriage return and reads up to its final result.
  Reply Command(const std::string& command, int seconds);

  // Reads lines up to a final result; a line that repeats command is the
  // modem's echo.
  Reply Result(const std::string& command, int seconds);

  // The bytes written next (the SMS text or PDU) come back before the
  // modem's answer. Their exact echo is passed over byte by byte; and since
  // an echo may differ from what was sent (a byte lost, a character set's
  // codes, a prompt after each line), any line that is a line of the text
  // stays no answer until the modem's own "+CMGS:" shows the echo is over.
  // exact: the modem echoes commands, so the exact echo is expected too.
  void ExpectEcho(const std::string& bytes, bool exact);
  // The modem gave its own reference: what follows is its answer.
  void EchoOver() { text_lines_.clear(); }

  bool echoes() const { return echoes_; }
  void set_echoes(bool on) { echoes_ = on; }

  // A text from the modem as the log may show it: the PIN starred.
  std::string Shown(const std::string& text) const;

 private:
  // One byte into the line being read: Got::Line or Got::Prompt when it
  // ends one, Got::Timeout (nothing yet) otherwise.
  Got Take(uint8_t byte, std::string* line, bool prompt);
  bool IsTextLine(const std::string& line) const;

  plat::PortHandle port_;
  std::string pin_;
  std::string partial_;
  std::string echo_;
  size_t echo_at_ = 0;
  std::vector<std::string> text_lines_;
  bool echoes_ = false;           // the last commands came back as lines
  bool report_pdu_next_ = false;  // "+CDS: <length>" came: its PDU follows
};

}  // namespace delivery
