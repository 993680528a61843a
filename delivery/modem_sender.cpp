// The modem sender: per spool file one call to the SMS centre, with the
// port opened and set up, the modem's readiness and the carrier checked and
// the dial script run to its end before the file is deleted. Every failure
// is one error line; it closes what was opened and ends the run.
#include "delivery/modem_sender.h"

#include <cstring>
#include <string>

#include "core/app_state.h"
#include "core/event_log.h"
#include "core/message_table.h"
#include "delivery/dial_script.h"
#include "delivery/spool.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace delivery {

const char kScriptName[] = "script.mo";

namespace {

constexpr int kReadyReadings = 35;    // clear-to-send, 200 ms apart: 7 s
constexpr int kCarrierReadings = 50;  // carrier after CONNECT: 10 s
constexpr uint32_t kReadingGapMs = 200;
constexpr uint32_t kSettleMs = 1000;       // after clear-to-send came on
constexpr uint32_t kCommandPauseMs = 200;  // after "AT\r" and the dial command
constexpr uint32_t kRecvPauseMs = 20;      // after each recv line
constexpr uint32_t kHangUpPauseMs = 3000;  // after the port is closed, whatever happened
constexpr int kAtWaitSeconds = 5;
constexpr int kDialWaitSeconds = 60;

// Lines of the script as a text-mode read gives them: CR LF reads as LF, and
// one read takes at most kScriptReadChars characters, so a longer line comes
// as several.
class ScriptReader {
 public:
  explicit ScriptReader(plat::FileHandle file) : file_(file) {}

  // 1 with a line, 0 at the end of the file, -1 when reading failed.
  int Next(std::string* line) {
    line->clear();
    while (line->size() < static_cast<size_t>(kScriptReadChars)) {
      int c = Get();
      if (c == kFailed) return -1;
      if (c == kEnd) break;
      if (c == '\r') {
        int next = Peek();
        if (next == kFailed) return -1;
        if (next == '\n') c = Get();
      }
      *line += static_cast<char>(c);
      if (c == '\n') break;
    }
    return line->empty() ? 0 : 1;
  }

 private:
  static constexpr int kEnd = -1;
  static constexpr int kFailed = -2;

  int Peek() {
    if (pos_ == size_ && !Fill()) return failed_ ? kFailed : kEnd;
    return static_cast<unsigned char>(buffer_[pos_]);
  }

  int Get() {
    int c = Peek();
    if (c >= 0) ++pos_;
    return c;
  }

  bool Fill() {
    if (ended_ || failed_) return false;
    uint32_t got = 0;
    if (!plat::Files().Read(file_, buffer_, sizeof buffer_, &got)) {
      failed_ = true;
      return false;
    }
    if (got == 0) {
      ended_ = true;
      return false;
    }
    pos_ = 0;
    size_ = got;
    return true;
  }

  plat::FileHandle file_;
  char buffer_[4096];
  uint32_t pos_ = 0, size_ = 0;
  bool ended_ = false, failed_ = false;
};

// Whether the echo of the modem's output has left a line unfinished. An
// error report would otherwise be glued behind it and lose its colour.
bool g_echo_open = false;

void EndEcho() {
  if (!g_echo_open) return;
  const uint32_t code = plat::LastError();  // the report that follows carries it
  core::EventLogLine("%s", "");
  plat::SetLastError(code);
  g_echo_open = false;
}

// Reads the modem status lines up to readings times, kReadingGapMs apart,
// until the wanted line is on. 1 on, 0 still off, -1 status unreadable.
int AwaitLine(plat::PortHandle port, bool carrier, int readings) {
  for (int i = 0; i < readings; ++i) {
    plat::ModemLines lines;
    if (!plat::Serial().GetModemLines(port, &lines)) return -1;
    if (carrier ? lines.carrier : lines.clear_to_send) return 1;
    plat::SleepMs(kReadingGapMs);
  }
  return 0;
}

// From an opened port and script to the end of the script. The caller
// closes both.
bool RunSession(const core::Config& c, plat::PortHandle port, plat::FileHandle script,
                const std::string& script_path, const ScriptVars& vars) {
  plat::SerialPorts& serial = plat::Serial();
  plat::LineSettings line;
  if (!serial.GetLine(port, &line)) {
    EndEcho();
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to call GetCommState()");
    return false;
  }
  line.baud = static_cast<uint32_t>(c.ModemBaudRate);
  line.byte_size = static_cast<uint32_t>(c.ModemByteSize);
  line.parity = static_cast<uint32_t>(c.ModemParity);
  line.stop_bits = static_cast<uint32_t>(c.ModemStopBits);
  // The dialogue is still tried on the settings the port has, but a value
  // the port refuses (a bad registry value, say) must not go unmentioned.
  if (!serial.SetLine(port, line)) {
    EndEcho();
    core::EventLogError(core::kSeverityWarning, plat::LastError(), "Failed to call SetCommState()");
  }
  serial.RaiseDtr(port);

  if (AwaitLine(port, false, kReadyReadings) != 1) {
    EndEcho();
    core::EventLogError(core::kSeverityError, 0, "No response from modem on port %s", c.CommPort);
    return false;
  }
  plat::SleepMs(kSettleMs);

  ModemWrite(port, "AT\r");
  const char* const ok[] = {"OK", nullptr};
  WaitForText(port, ok, kAtWaitSeconds);
  plat::SleepMs(kCommandPauseMs);

  if (!ModemDial(port, c.SmsGwNr)) return false;

  ScriptReader reader(script);
  std::string text;
  for (int number = 1;; ++number) {
    int r = reader.Next(&text);
    if (r < 0) {
      EndEcho();
      core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to read file %s",
                          script_path.c_str());
      return false;
    }
    if (r == 0) {
      core::EventLogLine("%s", "");  // ends the echo of the modem's last line
      g_echo_open = false;
      return true;
    }
    const ScriptLine cmd = ParseScriptLine(text, vars);
    switch (cmd.op) {
      case ScriptOp::Skip:
        break;
      case ScriptOp::Send:
        ModemWrite(port, cmd.argument.c_str());
        break;
      case ScriptOp::Recv: {
        const char* const wanted[] = {cmd.argument.c_str(), nullptr};
        if (WaitForText(port, wanted, cmd.seconds) < 0 && !cmd.argument.empty()) {
          EndEcho();
          core::EventLogError(core::kSeverityError, plat::LastError(),
                              "script: wait timeout for string \"%s\"", cmd.argument.c_str());
          return false;
        }
        plat::SleepMs(kRecvPauseMs);
        break;
      }
      case ScriptOp::SyntaxError:
        EndEcho();
        core::EventLogError(core::kSeverityError, plat::LastError(),
                            "script: syntax error, line %d", number);
        return false;
      case ScriptOp::TooLong:
        EndEcho();
        core::EventLogError(core::kSeverityError, 0, "script: argument too long, line %d", number);
        return false;
    }
  }
}

}  // namespace

bool ModemWrite(plat::PortHandle port, const char* text) {
  const size_t n = std::strlen(text);
  uint32_t written = 0;
  bool ok = plat::Serial().Write(port, text, static_cast<uint32_t>(n), &written);
  return ok && written == n;
}

int WaitForText(plat::PortHandle port, const char* const* texts, int seconds) {
  plat::SerialPorts& serial = plat::Serial();
  // Without its time-outs a read could wait for ever.
  if (!serial.SetReadTimeouts(port, kReadIntervalMs, kReadPerByteMs, kReadConstantMs)) return -1;
  const uint64_t start = plat::TickMs();
  const uint64_t limit = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
  char window[kWaitWindowBytes + 1] = {};
  int filled = 0;
  for (;;) {
    uint8_t byte = 0;
    bool got = false;
    if (!serial.ReadByte(port, &byte, &got)) return -1;
    if (plat::TickMs() - start > limit) return -1;
    if (!got) continue;
    if (byte != '\r') {
      const char one[2] = {static_cast<char>(byte), '\0'};
      core::EventLogWrite("%s", one);
      g_echo_open = byte != '\n';
    }
    if (filled == kWaitWindowBytes) {
      std::memmove(window, window + 1, kWaitWindowBytes - 1);
      --filled;
    }
    // A zero byte would end the window's text and hide what came before it.
    window[filled++] = byte == 0 ? ' ' : static_cast<char>(byte);
    window[filled] = '\0';
    for (int i = 0; texts[i] != nullptr && texts[i][0] != '\0'; ++i) {
      if (core::ContainsText(window, texts[i]) != nullptr) return i;
    }
  }
}

bool ModemDial(plat::PortHandle port, const char* number) {
  const std::string command = std::string("ATDT") + number + "\r";
  ModemWrite(port, command.c_str());
  plat::SleepMs(kCommandPauseMs);
  const char* const words[] = {"CONNECT", "BUSY", "NO CARRIER", "NO DIALTONE", "ERROR", nullptr};
  int word = WaitForText(port, words, kDialWaitSeconds);
  if (word < 0) return false;  // the modem's own output is in the log
  if (word != 0) {
    EndEcho();
    core::EventLogError(core::kSeverityError, 0, "Failed to dial: %s", words[word]);
    return false;
  }
  int carrier = AwaitLine(port, true, kCarrierReadings);
  if (carrier < 0) {
    EndEcho();
    core::EventLogError(core::kSeverityError, plat::LastError(),
                        "failed to call GetCommModemStatus()");
    return false;
  }
  if (carrier == 0) {
    EndEcho();
    core::EventLogError(core::kSeverityError, 0, "timeout waiting for carrier");
    return false;
  }
  return true;
}

bool RunDialScript(core::Settings& s, const char* script_name, const char* phone,
                   const char* text) {
  const core::Config& c = s.config;
  plat::SerialPorts& serial = plat::Serial();
  g_echo_open = false;
  if (!serial.CreateCompletionEvent()) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "can't create recv event");
    return false;
  }
  const std::string path = std::string(core::App().ProgramFolder) + plat::kPathSep + script_name;
  plat::FileHandle script =
      plat::Files().Open(path, plat::kRead, plat::Share::Read, plat::Disposition::OpenExisting);
  if (script == plat::kNoFile) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "%s %s",
                        core::Msg(core::kMsgOpenFileFailed), path.c_str());
    plat::SleepMs(kHangUpPauseMs);
    return false;
  }
  plat::PortHandle port = serial.Open(c.CommPort);
  if (port == plat::kNoPort) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to open port %s",
                        c.CommPort);
    plat::Files().Close(script);
    plat::SleepMs(kHangUpPauseMs);
    return false;
  }

  ScriptVars vars;
  vars.text = SafeModemText(text);
  vars.phone = phone;
  const bool ran = RunSession(c, port, script, path, vars);
  // A call that ended without a report (no answer to the dial command) may
  // leave the modem's echo mid-line; the next line of the log is not its.
  EndEcho();

  // No hang-up command: closing the port ends the call (a script that wants
  // an orderly hang-up sends it itself).
  plat::Files().Close(script);
  serial.Close(port);
  plat::SleepMs(kHangUpPauseMs);
  return ran;
}

bool ModemSendSpool(core::Settings& s) {
  SpoolList list;
  ListSpoolFiles(s.config.DataDir, list);
  int sent = 0;
  if (list.slots[0][0] != '\0') {
    core::EventLogLine("%s", core::Msg(core::kMsgSendingThroughModem));
    const SpoolRun run = WorkThroughSpool(s.config.DataDir, list, [&s](const SpoolItem& item) {
      return RunDialScript(s, kScriptName, s.config.Nr, item.text)
                 ? SpoolResult(SpoolOutcome::Delivered)
                 : SpoolResult(SpoolOutcome::Stop);
    });
    sent = run.sent;
  }
  core::EventLogLine("%s", core::MsgCount(core::kMsgMessagesSent, sent).c_str());
  return true;
}

}  // namespace delivery
