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
#include "delivery/gsm_session.h"
#include "delivery/gsm_sim.h"
#include "delivery/modem_sender.h"
#include "delivery/spool.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/thread.h"

namespace delivery {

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

// --- one file -----------------------------------------------------------------

struct Numbers {
  std::string phone;   // AT+CMGS
  std::string centre;  // AT+CSCA, empty: the SIM's own
};

// The final result of AT+CMGS as the queue takes it.
SpoolResult Judge(GsmSession& m, const Reply& r, bool reference) {
  if (r.kind == Reply::Ok && reference) return SpoolOutcome::Delivered;
  if (r.kind == Reply::SmsError && r.code >= 0) {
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
                        "modem did not send the text: %s", m.Shown(r.final_line).c_str());
  }
  return SpoolOutcome::Stop;
}

// Waits for the network registration; false (reported) without one. A
// modem that does not know AT+CREG is left to AT+CMGS's answer.
bool AwaitNetwork(GsmSession& m) {
  const uint64_t start = plat::TickMs();
  std::string last = "no answer";
  for (;;) {
    const Reply r = m.Command("AT+CREG?", kGsmCommandSeconds);
    if (r.kind == Reply::Error || r.kind == Reply::MeError) return true;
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
        if (!value.empty() && value.size() < 4 &&
            value.find_first_not_of("0123456789") == std::string::npos) {
          stat = std::atoi(value.c_str());
        }
      }
      if (stat == 1 || stat == 5) return true;  // home network, roaming
      if (stat == 3) {
        core::EventLogError(core::kSeverityError, 0, "no network: registration denied (%s)",
                            m.Shown(last).c_str());
        return false;
      }
    } else {
      core::EventLogError(core::kSeverityError, 0, "no network: %s", m.Shown(ReplyText(r)).c_str());
      return false;
    }
    if (plat::TickMs() - start >= static_cast<uint64_t>(kGsmNetworkSeconds) * 1000) break;
    plat::SleepMs(kRegistrationGapMs);
  }
  core::EventLogError(core::kSeverityError, 0, "no network: not registered (%s)",
                      m.Shown(last).c_str());
  return false;
}

GsmCharset ChooseCharset(GsmSession& m) {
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
SpoolResult Dialogue(GsmSession& m, const core::Config& c, const Numbers& n,
                     const std::string& text) {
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
                        m.Shown(ReplyText(mode)).c_str());
    return SpoolOutcome::Stop;
  }
  const GsmCharset set = ChooseCharset(m);
  if (!n.centre.empty()) {
    const Reply centre = m.Command("AT+CSCA=\"" + n.centre + "\"", kGsmCommandSeconds);
    if (centre.kind != Reply::Ok) {
      core::EventLogError(core::kSeverityError, 0, "modem refused the SMS centre %s: %s",
                          n.centre.c_str(), m.Shown(ReplyText(centre)).c_str());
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
      if (FinalResult(line, &r)) return Judge(m, r, false);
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
  return Judge(m, sent, reference);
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
      GsmSession m(port, c.GsmPin);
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
