// The GSM sender: per spool file the port is opened with the modem
// settings, the modem is woken with "AT", the SIM is unlocked when it asks
// (one PIN try at most), the network registration is awaited, text mode and
// a character set are chosen, and the text is written after the "> "
// prompt. Every modem line goes into the event log (a PIN starred out);
// every wait has its time-out; a failure is one error line.
#include "delivery/gsm_sender.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/scramble.h"
#include "core/text.h"
#include "delivery/modem_sender.h"
#include "delivery/spool.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/thread.h"

namespace delivery {

const char kRefusedPinFile[] = "pin.refused";

namespace {

// The read time-outs are the modem sender's: a read of one byte comes back
// after about 50 ms with or without a byte.
constexpr uint32_t kRegistrationGapMs = 1000;
// Late answers are read away until the modem has been quiet this long.
constexpr uint32_t kQuietMs = 300;
constexpr uint32_t kDrainMs = 3000;
constexpr char kCtrlZ = 0x1a;
constexpr char kEsc = 0x1b;
// The example the configuration page fills into an empty SMS-centre field:
// not a centre the user gave, and writing it into the SIM would stop the
// SIM from sending anywhere.
constexpr char kExampleCentre[] = "0261730452";

// --- the GSM 7-bit default alphabet (3GPP TS 23.038 6.2.1) ---------------

// The ASCII characters the GSM alphabet holds at another code.
char GsmCode(char c) {
  switch (c) {
    case '@':
      return 0x00;
    case '$':
      return 0x02;
    case '_':
      return 0x11;
    default:
      return c;
  }
}

// Characters that exist in the GSM alphabet only behind its Esc code, and
// "`", which it lacks: the replacement each gets.
char Replacement(char c) {
  switch (c) {
    case '[':
    case '{':
      return '(';
    case ']':
    case '}':
      return ')';
    case '\\':
    case '|':
      return '/';
    case '~':
      return '-';
    case '^':
    case '`':
      return '\'';
    default:
      return 0;
  }
}

// --- lines from the modem -------------------------------------------------

enum class Got { Line, Prompt, Timeout, Failed };

struct Reply {
  enum Kind { Ok, Error, CmeError, CmsError, Timeout, Failed } kind = Timeout;
  int code = -1;  // +CME/+CMS ERROR number; -1 when the modem gave text
  std::string final_line;
  std::vector<std::string> lines;  // information lines, echo left out
};

bool IsDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The error number after "+CMS ERROR:" or "+CME ERROR:", -1 for a text.
int ErrorNumber(const std::string& line, size_t from) {
  std::string rest = line.substr(from);
  while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (!IsDigits(rest) || rest.size() > 6) return -1;
  return std::atoi(rest.c_str());
}

class Session {
 public:
  Session(plat::PortHandle port, const std::string& pin) : port_(port), pin_(pin) {}

  bool Write(const std::string& bytes) {
    uint32_t written = 0;
    const bool ok =
        plat::Serial().Write(port_, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
    return ok && written == bytes.size();
  }

  // The next line (or the "> " prompt when prompt is set) before seconds
  // have passed. Empty lines are skipped.
  Got Next(std::string* line, int seconds, bool prompt) {
    plat::SerialPorts& serial = plat::Serial();
    const uint64_t start = plat::TickMs();
    const uint64_t limit = static_cast<uint64_t>(seconds) * 1000;
    for (;;) {
      uint8_t byte = 0;
      bool got = false;
      if (!serial.ReadByte(port_, &byte, &got)) return Got::Failed;
      if (plat::TickMs() - start > limit) return Got::Timeout;
      if (!got) continue;
      const Got g = Take(byte, line, prompt);
      if (g != Got::Timeout) return g;
    }
  }

  // Reads and logs whatever the modem still has to say until it has been
  // quiet for quiet_ms (at most limit_ms): answers that came too late for
  // their command must not pass for the next one's.
  void Drain(uint32_t quiet_ms, uint32_t limit_ms) {
    plat::SerialPorts& serial = plat::Serial();
    const uint64_t start = plat::TickMs();
    uint64_t last = start;
    for (;;) {
      uint8_t byte = 0;
      bool got = false;
      if (!serial.ReadByte(port_, &byte, &got)) return;
      const uint64_t now = plat::TickMs();
      if (got) {
        last = now;
        std::string line;
        Take(byte, &line, false);
      }
      if (now - last >= quiet_ms || now - start >= limit_ms) return;
    }
  }

  // Writes command and a carriage return and reads up to its final result.
  Reply Command(const std::string& command, int seconds) {
    Reply r;
    if (!Write(command + "\r")) {
      r.kind = Reply::Failed;
      return r;
    }
    return Result(command, seconds);
  }

  // Reads lines up to a final result; a line that repeats command is the
  // modem's echo.
  Reply Result(const std::string& command, int seconds) {
    Reply r;
    const uint64_t start = plat::TickMs();
    for (;;) {
      const uint64_t spent = plat::TickMs() - start;
      const uint64_t limit = static_cast<uint64_t>(seconds) * 1000;
      if (spent > limit) {
        r.kind = Reply::Timeout;
        return r;
      }
      std::string line;
      const int left = static_cast<int>((limit - spent + 999) / 1000);
      const Got got = Next(&line, left, false);
      if (got == Got::Failed) {
        r.kind = Reply::Failed;
        return r;
      }
      if (got == Got::Timeout) {
        r.kind = Reply::Timeout;
        return r;
      }
      if (Final(line, &r)) return r;
      if (!command.empty() && core::EqualNoCase(line.c_str(), command.c_str())) {
        echoes_ = true;
        continue;
      }
      // A modem that keeps talking is still bounded by the time-out; what
      // an answer needs comes in its first few lines.
      if (r.lines.size() < kGsmReplyLines) r.lines.push_back(line);
    }
  }

  // True when line ends a command, with its kind in r.
  static bool Final(const std::string& line, Reply* r) {
    r->final_line = line;
    if (line == "OK") {
      r->kind = Reply::Ok;
    } else if (line == "ERROR") {
      r->kind = Reply::Error;
    } else if (core::StartsWithNoCase(line.c_str(), "+CME ERROR:")) {
      r->kind = Reply::CmeError;
      r->code = ErrorNumber(line, 11);
    } else if (core::StartsWithNoCase(line.c_str(), "+CMS ERROR:")) {
      r->kind = Reply::CmsError;
      r->code = ErrorNumber(line, 11);
    } else {
      r->final_line.clear();
      return false;
    }
    return true;
  }

  // The bytes written next come back before the modem's answer.
  void ExpectEcho(const std::string& bytes) {
    echo_ = bytes;
    echo_at_ = 0;
  }

  bool echoes() const { return echoes_; }
  void set_echoes(bool on) { echoes_ = on; }

 private:
  // One byte into the line being read: Got::Line or Got::Prompt when it
  // ends one, Got::Timeout (nothing yet) otherwise.
  Got Take(uint8_t byte, std::string* line, bool prompt) {
    const char c = static_cast<char>(byte);
    if (echo_at_ < echo_.size()) {
      // The modem repeats the text it was given; what it repeats is not
      // its answer, whatever the text says.
      if (c == echo_[echo_at_]) {
        ++echo_at_;
        return Got::Timeout;
      }
      if (c == '\r' || c == '\n' || c == '>' || c == ' ' || c == kCtrlZ) return Got::Timeout;
      echo_.clear();
      echo_at_ = 0;
    }
    if (c == '\r' || c == '\n') {
      if (partial_.empty()) return Got::Timeout;
      *line = partial_;
      partial_.clear();
      Log(*line);
      return Got::Line;
    }
    if (byte < 0x20 || byte == 0x7f) {
      // Noise before a line is dropped; inside one it stays visible, so
      // that "O", a stray byte and "K" never read as "OK".
      if (!partial_.empty() && partial_.size() < kGsmLineChars) partial_ += '?';
      return Got::Timeout;
    }
    if (partial_.empty() && c == ' ') return Got::Timeout;
    if (partial_.size() < kGsmLineChars) partial_ += c;
    if (prompt && partial_ == ">") {
      partial_.clear();
      Log("> ");
      return Got::Prompt;
    }
    return Got::Timeout;
  }

  // Each line as the modem sent it; a repeated PIN command is starred out.
  void Log(const std::string& line) {
    if (!pin_.empty() && core::StartsWithNoCase(line.c_str(), "AT+CPIN=")) {
      core::EventLogLine("%s", "AT+CPIN=\"****\"");
      return;
    }
    core::EventLogLine("%s", line.c_str());
  }

  plat::PortHandle port_;
  std::string pin_;
  std::string partial_;
  std::string echo_;
  size_t echo_at_ = 0;
  bool echoes_ = false;  // the last commands came back as lines
};

// --- the refused PIN --------------------------------------------------------

std::string RefusedPinPath(const std::string& data_dir) {
  return data_dir + plat::kPathSep + kRefusedPinFile;
}

// The refused PIN of this process, scrambled, kept also when the file
// cannot be written.
std::string& RefusedInMemory() {
  static std::string refused;
  return refused;
}

// True when the SIM refused pin before, or when that cannot be known: a
// record that exists but cannot be read counts as a refusal (reported).
bool PinRefusedBefore(const std::string& data_dir, const std::string& pin) {
  const std::string scrambled = core::ScramblePassword(pin);
  if (RefusedInMemory() == scrambled) return true;
  std::string stored;
  const std::string path = RefusedPinPath(data_dir);
  if (!plat::ReadWholeFile(path, &stored, 256)) {
    const uint32_t error = plat::LastError();
    if (error == plat::kErrFileNotFound) return false;
    core::EventLogError(core::kSeverityError, error, "failed to read file %s", path.c_str());
    return true;
  }
  return stored == scrambled;
}

void RememberRefusedPin(const std::string& data_dir, const std::string& pin) {
  const std::string scrambled = core::ScramblePassword(pin);
  RefusedInMemory() = scrambled;
  if (!plat::WriteFileAtomically(RefusedPinPath(data_dir), scrambled.data(), scrambled.size())) {
    core::EventLogError(core::kSeverityWarning, plat::LastError(),
                        "failed to write file %s; the refused PIN is remembered until exit",
                        RefusedPinPath(data_dir).c_str());
  }
}

bool ValidPin(const std::string& pin) {
  return IsDigits(pin) && pin.size() >= kGsmPinMinDigits && pin.size() <= kGsmPinMaxDigits;
}

// --- one file -----------------------------------------------------------------

struct Numbers {
  std::string phone;   // AT+CMGS
  std::string centre;  // AT+CSCA, empty: the SIM's own
};

const char* ReplyText(const Reply& r) {
  switch (r.kind) {
    case Reply::Timeout:
      return "no answer";
    case Reply::Failed:
      return "port failed";
    default:
      return r.final_line.c_str();
  }
}

// The final result of AT+CMGS as the queue takes it.
SpoolResult Judge(const Reply& r, bool reference) {
  if (r.kind == Reply::Ok && reference) return SpoolOutcome::Delivered;
  if (r.kind == Reply::CmsError && r.code >= 0) {
    const CmsErrorInfo info = CmsError(r.code);
    core::EventLogError(core::kSeverityError, static_cast<uint32_t>(r.code), "+CMS ERROR: %d (%s)",
                        r.code, info.meaning);
    return info.message_fault ? SpoolOutcome::Failed : SpoolOutcome::Stop;
  }
  if (r.kind == Reply::Ok) {
    core::EventLogError(core::kSeverityError, 0, "modem answered OK without +CMGS; the text waits");
  } else if (r.kind == Reply::Timeout) {
    core::EventLogError(core::kSeverityError, 0, "no answer from modem to the text; it waits");
  } else if (r.kind == Reply::Failed) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "failed to read from modem");
  } else {
    core::EventLogError(core::kSeverityError, r.code < 0 ? 0 : static_cast<uint32_t>(r.code),
                        "modem did not send the text: %s", r.final_line.c_str());
  }
  return SpoolOutcome::Stop;
}

// Unlocks the SIM when it asks for its PIN; false (reported) when it stays
// locked.
bool UnlockSim(Session& m, const core::Config& c) {
  const Reply state = m.Command("AT+CPIN?", kGsmCommandSeconds);
  if (state.kind != Reply::Ok) {
    core::EventLogError(core::kSeverityError,
                        state.code < 0 ? 0 : static_cast<uint32_t>(state.code), "SIM error: %s",
                        ReplyText(state));
    return false;
  }
  std::string asks;
  for (const std::string& line : state.lines) {
    if (core::StartsWithNoCase(line.c_str(), "+CPIN:")) {
      asks = line.substr(6);
      while (!asks.empty() && asks[0] == ' ') asks.erase(0, 1);
    }
  }
  if (asks.empty() || core::EqualNoCase(asks.c_str(), "READY")) return true;
  if (!core::EqualNoCase(asks.c_str(), "SIM PIN")) {
    // A PUK, a second PIN or a phone lock is for the user to enter in a
    // phone, never guessed here.
    core::EventLogError(core::kSeverityError, 0,
                        "SIM asks for %s; only the SIM PIN is entered here", asks.c_str());
    return false;
  }
  const std::string pin = c.GsmPin;
  if (pin.empty()) {
    core::EventLogError(core::kSeverityError, 0, "SIM asks for its PIN and no PIN is set");
    return false;
  }
  if (!ValidPin(pin)) {
    core::EventLogError(core::kSeverityError, 0,
                        "the PIN set is not 4 to 8 digits; it is not offered");
    return false;
  }
  if (PinRefusedBefore(c.DataDir, pin)) {
    core::EventLogError(core::kSeverityError, 0,
                        "SIM refused this PIN before; it is not tried again until the PIN is "
                        "set anew");
    return false;
  }
  const Reply r = m.Command("AT+CPIN=\"" + pin + "\"", kGsmPinSeconds);
  if (r.kind == Reply::Ok) return true;
  // Whatever else came back, the try may have counted: never again.
  RememberRefusedPin(c.DataDir, pin);
  core::EventLogError(core::kSeverityError, r.code < 0 ? 0 : static_cast<uint32_t>(r.code),
                      "SIM refused the PIN (%s); it is not tried again", ReplyText(r));
  return false;
}

// Waits for the network registration; false (reported) without one. A
// modem that does not know AT+CREG is left to AT+CMGS's answer.
bool AwaitNetwork(Session& m) {
  const uint64_t start = plat::TickMs();
  std::string last = "no answer";
  for (;;) {
    const Reply r = m.Command("AT+CREG?", kGsmCommandSeconds);
    if (r.kind == Reply::Error || r.kind == Reply::CmeError) return true;
    if (r.kind == Reply::Ok) {
      int stat = -1;
      for (const std::string& line : r.lines) {
        if (!core::StartsWithNoCase(line.c_str(), "+CREG:")) continue;
        last = line;
        // "+CREG: <n>,<stat>[,...]"; the unsolicited form has <stat> alone.
        const std::string fields = line.substr(6);
        const size_t comma = fields.find(',');
        std::string value = comma == std::string::npos ? fields : fields.substr(comma + 1);
        value = value.substr(0, value.find(','));
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (IsDigits(value) && value.size() < 4) stat = std::atoi(value.c_str());
      }
      if (stat == 1 || stat == 5) return true;  // home network, roaming
      if (stat == 3) {
        core::EventLogError(core::kSeverityError, 0, "no network: registration denied (%s)",
                            last.c_str());
        return false;
      }
    } else {
      core::EventLogError(core::kSeverityError, 0, "no network: %s", ReplyText(r));
      return false;
    }
    if (plat::TickMs() - start >= static_cast<uint64_t>(kGsmNetworkSeconds) * 1000) break;
    plat::SleepMs(kRegistrationGapMs);
  }
  core::EventLogError(core::kSeverityError, 0, "no network: not registered (%s)", last.c_str());
  return false;
}

GsmCharset ChooseCharset(Session& m) {
  const Reply offered = m.Command("AT+CSCS=?", kGsmCommandSeconds);
  if (offered.kind != Reply::Ok) return GsmCharset::Common;
  std::string sets;
  for (const std::string& line : offered.lines) sets += line;
  if (sets.find("\"GSM\"") != std::string::npos &&
      m.Command("AT+CSCS=\"GSM\"", kGsmCommandSeconds).kind == Reply::Ok) {
    return GsmCharset::Gsm;
  }
  if (sets.find("\"IRA\"") != std::string::npos &&
      m.Command("AT+CSCS=\"IRA\"", kGsmCommandSeconds).kind == Reply::Ok) {
    return GsmCharset::Ira;
  }
  return GsmCharset::Common;
}

// From an opened port to the modem's answer for the text. Stop for every
// failure that is not the message's own.
SpoolResult Dialogue(Session& m, const core::Config& c, const Numbers& n, const std::string& text) {
  // A modem left waiting for a text (a run cut off after AT+CMGS) would
  // take every command as text; Esc ends that, and before "AT" it is
  // ignored like any character that precedes a command.
  m.Write(std::string(1, kEsc));
  m.Drain(kQuietMs, kDrainMs);
  bool awake = false;
  int tries = 0;
  while (tries < kGsmAtTries && !awake) {
    ++tries;
    const Reply r = m.Command("AT", kGsmAtSeconds);
    if (r.kind == Reply::Failed) break;
    awake = r.kind == Reply::Ok;
  }
  // A slow stick may still answer the tries it let pass.
  if (awake && tries > 1) m.Drain(kQuietMs, kDrainMs);
  if (!awake) {
    core::EventLogError(core::kSeverityError, 0, "No response from modem on port %s", c.CommPort);
    return SpoolOutcome::Stop;
  }
  // Echo off; a modem that keeps echoing is recognised by its echo.
  if (m.Command("ATE0", kGsmCommandSeconds).kind == Reply::Ok) m.set_echoes(false);
  // Numbered errors, so that a refusal can be told from a network failure;
  // a modem without it answers plain ERROR, which keeps the file waiting.
  m.Command("AT+CMEE=1", kGsmCommandSeconds);
  if (!UnlockSim(m, c)) return SpoolOutcome::Stop;
  if (!AwaitNetwork(m)) return SpoolOutcome::Stop;
  const Reply mode = m.Command("AT+CMGF=1", kGsmCommandSeconds);
  if (mode.kind != Reply::Ok) {
    core::EventLogError(core::kSeverityError, 0, "modem refused SMS text mode (AT+CMGF=1): %s",
                        ReplyText(mode));
    return SpoolOutcome::Stop;
  }
  const GsmCharset set = ChooseCharset(m);
  if (!n.centre.empty()) {
    const Reply centre = m.Command("AT+CSCA=\"" + n.centre + "\"", kGsmCommandSeconds);
    if (centre.kind != Reply::Ok) {
      core::EventLogError(core::kSeverityError, 0, "modem refused the SMS centre %s: %s",
                          n.centre.c_str(), ReplyText(centre));
      return SpoolOutcome::Stop;
    }
  }

  const std::string command = "AT+CMGS=\"" + n.phone + "\"";
  if (!m.Write(command + "\r")) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "failed to write to modem");
    return SpoolOutcome::Stop;
  }
  // One time-out for the whole wait: a stick that keeps reporting its
  // signal or an incoming call must not keep it open.
  const uint64_t asked = plat::TickMs();
  const uint64_t prompt_limit = static_cast<uint64_t>(kGsmPromptSeconds) * 1000;
  for (;;) {
    std::string line;
    const uint64_t spent = plat::TickMs() - asked;
    Got got = Got::Timeout;
    if (spent <= prompt_limit) {
      got = m.Next(&line, static_cast<int>((prompt_limit - spent + 999) / 1000), true);
    }
    if (got == Got::Prompt) break;
    if (got == Got::Line) {
      Reply r;
      if (Session::Final(line, &r)) return Judge(r, false);
      continue;  // the echo of the command
    }
    // Without the prompt the modem may still be in command mode, where the
    // text would be taken as commands: it is not written. Esc ends a text
    // entry the modem may have opened silently.
    m.Write(std::string(1, kEsc));
    if (got == Got::Failed) {
      core::EventLogError(core::kSeverityError, plat::LastError(), "failed to read from modem");
    } else {
      core::EventLogError(core::kSeverityError, 0, "no \"> \" prompt from modem after AT+CMGS");
    }
    return SpoolOutcome::Stop;
  }

  const std::string wire = GsmText(text, set);
  if (m.echoes()) m.ExpectEcho(wire);
  if (!m.Write(wire + kCtrlZ)) {
    m.Write(std::string(1, kEsc));
    core::EventLogError(core::kSeverityError, plat::LastError(), "failed to write to modem");
    return SpoolOutcome::Stop;
  }
  const Reply sent = m.Result(std::string(), kGsmSendSeconds);
  bool reference = false;
  for (const std::string& line : sent.lines) {
    if (core::StartsWithNoCase(line.c_str(), "+CMGS:")) reference = true;
  }
  return Judge(sent, reference);
}

SpoolResult SendOne(const core::Config& c, const Numbers& n, const std::string& text) {
  plat::SerialPorts& serial = plat::Serial();
  plat::PortHandle port = serial.Open(c.CommPort);
  if (port == plat::kNoPort) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to open port %s",
                        c.CommPort);
    return SpoolOutcome::Stop;
  }
  SpoolResult result(SpoolOutcome::Stop);
  plat::LineSettings line;
  if (!serial.GetLine(port, &line)) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to call GetCommState()");
  } else {
    line.baud = static_cast<uint32_t>(c.ModemBaudRate);
    line.byte_size = static_cast<uint32_t>(c.ModemByteSize);
    line.parity = static_cast<uint32_t>(c.ModemParity);
    line.stop_bits = static_cast<uint32_t>(c.ModemStopBits);
    if (!serial.SetLine(port, line)) {
      core::EventLogError(core::kSeverityWarning, plat::LastError(),
                          "Failed to call SetCommState()");
    }
    // Some modems talk only with DTR up; a USB stick or a pty has no such
    // line, so a failure here means nothing.
    serial.RaiseDtr(port);
    if (!serial.SetReadTimeouts(port, kReadIntervalMs, kReadPerByteMs, kReadConstantMs)) {
      core::EventLogError(core::kSeverityError, plat::LastError(),
                          "failed to set the port's time-outs");
    } else {
      Session m(port, c.GsmPin);
      result = Dialogue(m, c, n, text);
    }
  }
  serial.Close(port);
  return result;
}

}  // namespace

std::string GsmText(const std::string& text, GsmCharset set) {
  const std::string in = text.substr(0, text.find('\0'));
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      if (i + 1 < in.size() && in[i + 1] == '\n') continue;
      out += '\n';
    } else if (c == '\n') {
      out += '\n';
    } else if (u < 0x20 || u == 0x7f) {
      out += ' ';
    } else if (u >= 0x80) {
      out += '?';
    } else if (set == GsmCharset::Ira) {
      out += c == '`' ? '\'' : c;
    } else if (Replacement(c) != 0) {
      out += Replacement(c);
    } else if (set == GsmCharset::Gsm) {
      out += GsmCode(c);
    } else if (c == '@' || c == '$') {
      out += '?';
    } else {
      out += c == '_' ? '-' : c;
    }
  }
  return out;
}

std::string GsmTextBack(const std::string& wire, GsmCharset set) {
  if (set != GsmCharset::Gsm) return wire;
  std::string out;
  for (char c : wire) {
    switch (c) {
      case 0x00:
        out += '@';
        break;
      case 0x02:
        out += '$';
        break;
      case 0x11:
        out += '_';
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool GsmNumber(const char* number, std::string* out) {
  out->clear();
  bool digit = false;
  for (const char* p = number; *p != '\0'; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      *out += c;
      digit = true;
    } else if (c == '+' && out->empty()) {
      *out += c;
    } else if (c == ' ' || c == '-' || c == '/' || c == '.' || c == '(' || c == ')') {
      continue;
    } else {
      out->clear();
      return false;
    }
  }
  if (!digit) out->clear();
  return digit;
}

CmsErrorInfo CmsError(int code) {
  struct Entry {
    int code;
    const char* meaning;
    bool message_fault;
  };
  static const Entry kTable[] = {
      // TS 24.011 E.2: causes from the network
      {1, "unassigned number", false},
      {8, "operator determined barring", false},
      {10, "call barred", false},
      {21, "short message transfer rejected", true},
      {27, "destination out of service", false},
      {28, "unidentified subscriber", false},
      {29, "facility rejected", false},
      {30, "unknown subscriber", false},
      {38, "network out of order", false},
      {41, "temporary failure", false},
      {42, "congestion", false},
      {47, "resources unavailable", false},
      {50, "requested facility not subscribed", false},
      {69, "requested facility not implemented", false},
      {81, "invalid short message transfer reference value", false},
      {95, "invalid message", true},
      {96, "invalid mandatory information", true},
      {97, "message type non-existent or not implemented", true},
      {98, "message not compatible with short message protocol state", true},
      {99, "information element non-existent or not implemented", true},
      {111, "protocol error", true},
      {127, "interworking, unspecified", false},
      // TS 23.040 9.2.3.22: causes from the SMS centre
      {128, "telematic interworking not supported", true},
      {129, "short message type 0 not supported", true},
      {130, "cannot replace short message", true},
      {143, "unspecified protocol identifier error", true},
      {144, "data coding scheme not supported", true},
      {145, "message class not supported", true},
      {159, "unspecified data coding scheme error", true},
      {160, "command cannot be actioned", true},
      {161, "command unsupported", true},
      {175, "unspecified command error", true},
      {176, "message format not supported", true},
      {192, "SMS centre busy", false},
      {193, "no SMS centre subscription", false},
      {194, "SMS centre system failure", false},
      {195, "invalid destination address", false},
      {196, "destination barred", false},
      {197, "rejected as a duplicate", true},
      {198, "validity period format not supported", true},
      {199, "validity period not supported", true},
      {208, "SIM SMS storage full", false},
      {209, "no SMS storage capability in SIM", false},
      {210, "error in mobile station", false},
      {211, "memory capacity exceeded", false},
      {212, "SIM application toolkit busy", false},
      {213, "SIM data download error", false},
      {255, "unspecified error cause", false},
      // TS 27.005 3.2.5: errors of the modem
      {300, "ME failure", false},
      {301, "SMS service of ME reserved", false},
      {302, "operation not allowed", false},
      {303, "operation not supported", false},
      {304, "invalid PDU mode parameter", true},
      {305, "invalid text mode parameter", true},
      {310, "SIM not inserted", false},
      {311, "SIM PIN required", false},
      {312, "PH-SIM PIN required", false},
      {313, "SIM failure", false},
      {314, "SIM busy", false},
      {315, "SIM wrong", false},
      {316, "SIM PUK required", false},
      {317, "SIM PIN2 required", false},
      {318, "SIM PUK2 required", false},
      {320, "memory failure", false},
      {321, "invalid memory index", false},
      {322, "memory full", false},
      {330, "SMS centre address unknown", false},
      {331, "no network service", false},
      {332, "network timeout", false},
      {340, "no +CNMA acknowledgement expected", false},
      {500, "unknown error", false},
  };
  for (const Entry& e : kTable) {
    if (e.code == code) return {e.meaning, e.message_fault};
  }
  // Ranges of TS 23.040 whose other values are reserved: a fault of the
  // message's own fields all the same.
  if (code >= 128 && code <= 143) return {"protocol identifier error", true};
  if (code >= 144 && code <= 159) return {"data coding scheme error", true};
  if (code >= 160 && code <= 175) return {"command error", true};
  if (code >= 224 && code <= 254) return {"SMS centre application error", false};
  if (code >= 512) return {"manufacturer specific error", false};
  return {"unknown cause", false};
}

void ForgetRefusedPin(const std::string& data_dir) {
  RefusedInMemory().clear();
  plat::Files().Delete(RefusedPinPath(data_dir));
}

bool GsmSendSpool(core::Settings& s) {
  const core::Config& c = s.config;
  SpoolList list;
  ListSpoolFiles(c.DataDir, list);
  int sent = 0;
  if (list.slots[0][0] != '\0') {
    core::EventLogLine("sending SMS through GSM modem ...");
    Numbers n;
    const bool phone_ok = GsmNumber(c.Nr, &n.phone);
    bool centre_ok = true;
    if (c.SmsGwNr[0] != '\0' && std::strcmp(c.SmsGwNr, kExampleCentre) != 0) {
      centre_ok = GsmNumber(c.SmsGwNr, &n.centre);
    }
    if (!phone_ok) {
      core::EventLogError(core::kSeverityError, 0, "phone number \"%s\" is not a number to send to",
                          c.Nr);
    } else if (!centre_ok) {
      core::EventLogError(core::kSeverityError, 0, "SMS centre \"%s\" is not a phone number",
                          c.SmsGwNr);
    } else {
      const SpoolRun run = WorkThroughSpool(c.DataDir, list, [&c, &n](const SpoolItem& item) {
        return SendOne(c, n, std::string(item.text, item.size));
      });
      sent = run.sent;
    }
  }
  core::EventLogLine("messages sent: %d", sent);
  return true;
}

}  // namespace delivery
