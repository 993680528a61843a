// The GSM sender: per spool file the port is opened with the modem
// settings, the modem is woken with Esc and "AT" (on a port opened anew
// when it stays silent), the SIM is unlocked when it asks (one PIN try at
// most), a registration (GSM, GPRS/UMTS or LTE) is awaited, PDU mode is
// chosen (text mode when the modem refuses it or the user asks), and each
// part is written after the "> " prompt. Every modem line goes into the
// event log (the PIN starred); every wait has its time-out; a failure is
// one error line.
#include "delivery/gsm_sender.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/scramble.h"
#include "core/text.h"
#include "delivery/gsm_progress.h"
#include "delivery/gsm_reports.h"
#include "delivery/gsm_session.h"
#include "delivery/gsm_sim.h"
#include "delivery/modem_sender.h"
#include "delivery/sms_codec.h"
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

// --- registration -------------------------------------------------------------

// The three registrations a modem may report: circuit-switched (GSM),
// packet (GPRS, UMTS) and EPS (LTE, where an LTE-only stick or a data SIM
// is attached while AT+CREG still says 0,2 or 0,3).
struct Registration {
  const char* command;
  const char* prefix;
  bool known = true;  // the modem knows the command
  int stat = -1;
  std::string line;  // its last answer line
};

// <stat> of "+CxREG: <n>,<stat>[,...]"; the unsolicited form has <stat>
// first. -1 when there is none.
int RegistrationStat(const std::string& line, size_t prefix) {
  const std::string fields = line.substr(prefix);
  const size_t comma = fields.find(',');
  std::string value = comma == std::string::npos ? fields : fields.substr(comma + 1);
  value = value.substr(0, value.find(','));
  while (!value.empty() && value[0] == ' ') value.erase(0, 1);
  if (value.empty() || value.size() > 3 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::atoi(value.c_str());
}

// Home (1) and roaming (5), and the EPS forms that carry SMS too: "SMS
// only" (6, 7) and "CSFB not preferred" (9, 10) of TS 27.007.
bool Registered(int stat) {
  return stat == 1 || stat == 5 || stat == 6 || stat == 7 || stat == 9 || stat == 10;
}

// Waits for a registration; false (reported) without one. A modem that
// knows none of the commands is left to AT+CMGS's answer; one whose every
// answer is a refusal (3) gives up at once.
bool AwaitNetwork(GsmSession& m) {
  Registration regs[] = {{"AT+CREG?", "+CREG:", true, -1, std::string()},
                         {"AT+CGREG?", "+CGREG:", true, -1, std::string()},
                         {"AT+CEREG?", "+CEREG:", true, -1, std::string()}};
  const uint64_t start = plat::TickMs();
  for (;;) {
    bool any = false, all_denied = true;
    for (Registration& reg : regs) {
      if (!reg.known) continue;
      const Reply r = m.Command(reg.command, kGsmCommandSeconds);
      if (r.kind == Reply::Error || r.kind == Reply::MeError) {
        reg.known = false;
        continue;
      }
      if (r.kind != Reply::Ok) {
        core::EventLogError(core::kSeverityError, 0, "no network: %s",
                            m.Shown(ReplyText(r)).c_str());
        return false;
      }
      any = true;
      for (const std::string& line : r.lines) {
        if (!core::StartsWithNoCase(line.c_str(), reg.prefix)) continue;
        reg.line = line;
        reg.stat = RegistrationStat(line, std::strlen(reg.prefix));
      }
      if (Registered(reg.stat)) {
        core::EventLogLine("registered (%s)", m.Shown(reg.line).c_str());
        return true;
      }
      all_denied = all_denied && reg.stat == 3;
    }
    if (!any) return true;
    std::string last;
    for (const Registration& reg : regs) {
      if (reg.known && !reg.line.empty()) last += (last.empty() ? "" : ", ") + reg.line;
    }
    if (last.empty()) last = "no answer";
    if (all_denied) {
      core::EventLogError(core::kSeverityError, 0, "no network: registration denied (%s)",
                          m.Shown(last).c_str());
      return false;
    }
    if (plat::TickMs() - start >= static_cast<uint64_t>(kGsmNetworkSeconds) * 1000) {
      core::EventLogError(core::kSeverityError, 0, "no network: not registered (%s)",
                          m.Shown(last).c_str());
      return false;
    }
    plat::SleepMs(kRegistrationGapMs);
  }
}

// --- set-up -------------------------------------------------------------------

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

// Esc, then "AT" until "OK": true when the modem answers. A modem left
// waiting for a text (a run cut off after AT+CMGS) would take every command
// as text; Esc ends that, and before "AT" it is ignored like any character
// that precedes a command.
bool Wake(GsmSession& m) {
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
  return awake;
}

// How the texts go once the modem is set up.
struct Mode {
  bool pdu = true;
  GsmCharset set = GsmCharset::Gsm;
  bool reports = false;  // status reports asked for and routed here
};

// Delivery reports routed to the program as "+CDS:" (mode 2, no incoming
// SMS shown, reports on), asked for in each SMS (text mode: AT+CSMP's first
// octet 49, SMS-SUBMIT with a report, the default validity). A modem that
// refuses either sends without them.
bool AskForReports(GsmSession& m, bool pdu) {
  const char* const commands[] = {"AT+CNMI=2,0,0,1,0", pdu ? nullptr : "AT+CSMP=49,167,0,0"};
  for (const char* command : commands) {
    if (command == nullptr) continue;
    const Reply r = m.Command(command, kGsmCommandSeconds);
    if (r.kind != Reply::Ok) {
      core::EventLogError(core::kSeverityWarning, 0, "modem refused %s (%s); no delivery reports",
                          command, m.Shown(ReplyText(r)).c_str());
      return false;
    }
  }
  return true;
}

// From an awake modem to one ready for AT+CMGS; false (reported) when it is
// not. *silent tells that the modem stopped answering.
bool SetUp(GsmSession& m, const core::Config& c, const Numbers& n, Mode* mode, bool* silent) {
  // Echo off; a modem that keeps echoing is recognised by its echo.
  if (m.Command("ATE0", kGsmCommandSeconds).kind == Reply::Ok) m.set_echoes(false);
  // Numbered errors, so that a refusal can be told from a network failure;
  // a modem without it answers plain ERROR, which keeps the file waiting.
  m.Command("AT+CMEE=1", kGsmCommandSeconds);
  if (!UnlockSim(m, c) || !AwaitNetwork(m)) return false;
  if (c.GsmSmsService >= 1 && c.GsmSmsService <= 4) {
    const std::string command = "AT+CGSMS=" + std::to_string(c.GsmSmsService - 1);
    const Reply r = m.Command(command, kGsmCommandSeconds);
    if (r.kind != Reply::Ok) {
      core::EventLogError(core::kSeverityWarning, 0, "modem refused %s: %s", command.c_str(),
                          m.Shown(ReplyText(r)).c_str());
    }
  }
  mode->pdu = c.GsmTextMode != 1;
  if (mode->pdu) {
    const Reply r = m.Command("AT+CMGF=0", kGsmCommandSeconds);
    if (r.kind == Reply::Timeout) {
      *silent = true;
      core::EventLogError(core::kSeverityError, 0, "no answer from modem to AT+CMGF=0");
      return false;
    }
    if (r.kind == Reply::Failed) {
      core::EventLogError(core::kSeverityError, plat::LastError(), "failed to read from modem");
      return false;
    }
    if (r.kind != Reply::Ok) {
      core::EventLogLine("modem refused PDU mode (AT+CMGF=0: %s); text mode is used",
                         m.Shown(ReplyText(r)).c_str());
      mode->pdu = false;
    }
  }
  if (mode->pdu) {
    mode->reports = c.GsmReports == 1 && AskForReports(m, true);
    return true;
  }
  const Reply r = m.Command("AT+CMGF=1", kGsmCommandSeconds);
  if (r.kind != Reply::Ok) {
    *silent = r.kind == Reply::Timeout;
    core::EventLogError(core::kSeverityError, 0, "modem refused SMS text mode (AT+CMGF=1): %s",
                        m.Shown(ReplyText(r)).c_str());
    return false;
  }
  mode->set = ChooseCharset(m);
  mode->reports = c.GsmReports == 1 && AskForReports(m, false);
  if (!n.centre.empty()) {
    const Reply centre = m.Command("AT+CSCA=\"" + n.centre + "\"", kGsmCommandSeconds);
    if (centre.kind != Reply::Ok) {
      core::EventLogError(core::kSeverityError, 0, "modem refused the SMS centre %s: %s",
                          n.centre.c_str(), m.Shown(ReplyText(centre)).c_str());
      return false;
    }
  }
  return true;
}

// --- the parts of one file ------------------------------------------------------

// One AT+CMGS: the command and what goes after its prompt.
struct Part {
  std::string command;
  std::string body;
};

// The reference of the next message sent in parts; it starts from the clock
// so that a restart does not reuse the last one at once.
uint8_t NextReference() {
  static int next = -1;
  if (next < 0) next = static_cast<int>(static_cast<uint32_t>(plat::Now()) % 256);
  const int r = next;
  next = (next + 1) % 256;
  return static_cast<uint8_t>(r);
}

// The parts of text: PDUs (one concatenated message unless the user keeps
// separate ones), or in text mode one text of at most 160 characters per
// SMS, since text mode has no header to join them.
std::vector<Part> Parts(const Mode& mode, const core::Config& c, const Numbers& n,
                        const std::string& text, uint8_t reference) {
  std::vector<Part> parts;
  if (!mode.pdu) {
    const std::string wire = GsmText(text, mode.set);
    size_t from = 0;
    do {
      parts.push_back({"AT+CMGS=\"" + n.phone + "\"", wire.substr(from, kSmsSeptets)});
      from += kSmsSeptets;
    } while (from < wire.size());
    return parts;
  }
  const SmsMessage message = EncodeSms(text, c.GsmSeparate != 1, reference);
  for (const SmsUserData& data : message.parts) {
    SubmitPdu pdu;
    // Both numbers passed GsmNumber, which BuildSubmitPdu takes.
    if (!BuildSubmitPdu(n.centre, n.phone, message.coding, data, mode.reports, &pdu)) return {};
    parts.push_back({"AT+CMGS=" + std::to_string(pdu.tpdu_octets), pdu.hex});
  }
  return parts;
}

// The message reference of "+CMGS: <mr>[,...]", -1 without one.
int MessageReference(const Reply& r) {
  for (const std::string& line : r.lines) {
    if (!core::StartsWithNoCase(line.c_str(), "+CMGS:")) continue;
    std::string v = line.substr(
        6, line.find(',') == std::string::npos ? std::string::npos : line.find(',') - 6);
    while (!v.empty() && v[0] == ' ') v.erase(0, 1);
    if (!v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string::npos) {
      return std::atoi(v.c_str());
    }
  }
  return -1;
}

// AT+CMGS, the prompt, the body and Ctrl+Z, and the modem's verdict; *mr
// gets the message reference of an SMS taken.
SpoolResult SendPart(GsmSession& m, const Part& part, int* mr) {
  if (!m.Write(part.command + "\r")) {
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
  m.ExpectEcho(part.body, m.echoes());
  if (!m.Write(part.body + kCtrlZ)) {
    m.Write(std::string(1, kEsc));
    core::EventLogError(core::kSeverityError, plat::LastError(), "failed to write to modem");
    return SpoolOutcome::Stop;
  }
  const Reply sent = m.Result(std::string(), kGsmSendSeconds);
  bool reference = false;
  for (const std::string& line : sent.lines) {
    if (core::StartsWithNoCase(line.c_str(), "+CMGS:")) reference = true;
  }
  *mr = MessageReference(sent);
  return Judge(m, sent, reference);
}

// Reads (and so takes the reports among) what the modem says until every
// SMS of refs has its final report, kGsmReportSeconds at most.
void AwaitReports(GsmSession& m, const std::vector<int>& refs) {
  const uint64_t start = plat::TickMs();
  const uint64_t limit = static_cast<uint64_t>(kGsmReportSeconds) * 1000;
  for (;;) {
    bool open = false;
    for (int r : refs) open = open || ReportOpen(r);
    if (!open) return;
    const uint64_t spent = plat::TickMs() - start;
    std::string line;
    if (spent >= limit ||
        m.Next(&line, static_cast<int>((limit - spent + 999) / 1000), false) == Got::Failed) {
      core::EventLogLine("no delivery report yet; a later one is logged when it comes");
      return;
    }
  }
}

// The parts of one file from the first the modem has not taken; the file
// counts as delivered once the last is taken.
SpoolResult SendParts(GsmSession& m, const Mode& mode, const core::Config& c, const Numbers& n,
                      const SpoolItem& item) {
  const std::string text(item.text, item.size);
  GsmProgress progress;
  if (!LoadGsmProgress(c.DataDir, item.path, text, &progress)) {
    progress = GsmProgress{};
    progress.reference = NextReference();
  }
  const std::vector<Part> parts = Parts(mode, c, n, text, progress.reference);
  if (parts.empty()) {
    core::EventLogError(core::kSeverityError, 0, "the text cannot be put into an SMS");
    return SpoolOutcome::Failed;
  }
  if (progress.done >= parts.size()) progress.done = 0;  // a record of another form
  if (progress.done > 0) {
    core::EventLogLine("parts 1 to %d of %d were taken before; part %d follows",
                       static_cast<int>(progress.done), static_cast<int>(parts.size()),
                       static_cast<int>(progress.done + 1));
  }
  std::vector<int> refs;
  for (size_t i = progress.done; i < parts.size(); ++i) {
    int mr = -1;
    const SpoolResult r = SendPart(m, parts[i], &mr);
    if (mr >= 0 && mode.reports) {
      std::string what = "SMS " + std::to_string(mr) + " to " + n.phone;
      if (parts.size() > 1) {
        what += " (part " + std::to_string(i + 1) + " of " + std::to_string(parts.size()) + ")";
      }
      NoteSentSms(mr, what);
      refs.push_back(mr);
    }
    if (r.outcome != SpoolOutcome::Delivered) {
      if (r.outcome == SpoolOutcome::Failed) ClearGsmProgress(c.DataDir);
      return r;
    }
    if (i + 1 < parts.size()) {
      progress.done = i + 1;
      SaveGsmProgress(c.DataDir, item.path, text, progress);
    }
  }
  if (parts.size() > 1 || progress.done > 0) ClearGsmProgress(c.DataDir);
  // The file is delivered whatever the reports say; they only tell.
  if (!refs.empty()) AwaitReports(m, refs);
  return SpoolOutcome::Delivered;
}

// Opens and configures the port; kNoPort (reported) on failure.
plat::PortHandle OpenPort(const core::Config& c) {
  plat::SerialPorts& serial = plat::Serial();
  plat::PortHandle port = serial.Open(c.CommPort);
  if (port == plat::kNoPort) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to open port %s",
                        c.CommPort);
    return port;
  }
  plat::LineSettings line;
  if (!serial.GetLine(port, &line)) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to call GetCommState()");
    serial.Close(port);
    return plat::kNoPort;
  }
  line.baud = static_cast<uint32_t>(c.ModemBaudRate);
  line.byte_size = static_cast<uint32_t>(c.ModemByteSize);
  line.parity = static_cast<uint32_t>(c.ModemParity);
  line.stop_bits = static_cast<uint32_t>(c.ModemStopBits);
  if (!serial.SetLine(port, line)) {
    core::EventLogError(core::kSeverityWarning, plat::LastError(), "Failed to call SetCommState()");
  }
  // Some modems talk only with DTR up; a USB stick or a pty has no such
  // line, so a failure here means nothing.
  serial.RaiseDtr(port);
  if (!serial.SetReadTimeouts(port, kReadIntervalMs, kReadPerByteMs, kReadConstantMs)) {
    core::EventLogError(core::kSeverityError, plat::LastError(),
                        "failed to set the port's time-outs");
    serial.Close(port);
    return plat::kNoPort;
  }
  return port;
}

// One spool file: the port opened, the modem woken and set up, the parts
// sent. A modem that stops answering before any part went is woken once
// more on a port opened anew (a stick that reset itself comes back so).
SpoolResult SendOne(const core::Config& c, const Numbers& n, const SpoolItem& item) {
  for (int opening = 1;; ++opening) {
    const plat::PortHandle port = OpenPort(c);
    if (port == plat::kNoPort) return SpoolOutcome::Stop;
    GsmSession m(port, c.GsmPin);
    bool silent = false;
    SpoolResult result(SpoolOutcome::Stop);
    Mode mode;
    if (!Wake(m)) {
      silent = true;
      if (opening > 1) {
        core::EventLogError(core::kSeverityError, 0, "No response from modem on port %s",
                            c.CommPort);
      }
    } else if (SetUp(m, c, n, &mode, &silent)) {
      result = SendParts(m, mode, c, n, item);
    }
    plat::Serial().Close(port);
    if (!silent || opening > 1) return result;
    core::EventLogLine("modem on port %s does not answer; the port is opened anew", c.CommPort);
  }
}
}  // namespace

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
  // An SMS address holds at most 20 digits.
  const size_t digits = out->size() - (!out->empty() && (*out)[0] == '+' ? 1 : 0);
  if (!digit || digits > kSmsAddressDigits) {
    out->clear();
    return false;
  }
  return true;
}

bool GsmJoinsParts(const core::Config& c) {
  constexpr int32_t kSendGsm = 2;
  return c.SendType == kSendGsm && c.GsmTextMode != 1 && c.GsmSeparate != 1;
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
      const SpoolRun run = WorkThroughSpool(
          c.DataDir, list, [&c, &n](const SpoolItem& item) { return SendOne(c, n, item); });
      sent = run.sent;
    }
  }
  core::EventLogLine("messages sent: %d", sent);
  return true;
}

}  // namespace delivery
