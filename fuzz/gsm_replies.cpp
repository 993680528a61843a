// Fuzz target for the GSM sender's reading of modem output: any bytes as
// everything the modem says during one run over one spool file, with a SIM
// PIN set; each "|" holds the rest back until the program writes again. The run must end (every
// wait has its time-out), the file may go only after the modem said "+CMGS:" and then "OK", the
// text written after the prompt holds no Ctrl+Z before its end and no Esc, and the PIN is never
// offered again while an earlier try stands unanswered or refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/event_log.h"
#include "delivery/gsm_sender.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/thread.h"

namespace {

class Clock final : public plat::Clock {
 public:
  int32_t Now() override { return 1000000000 + static_cast<int32_t>(ms / 1000); }
  plat::TimeOfDay LocalTime() override { return {}; }
  uint64_t TickMs() override { return ms; }
  void SleepMs(uint32_t n) override { ms += n; }
  uint64_t ms = 0;
};

// A modem whose every byte comes from the input, one piece per write.
class Modem final : public plat::SerialPorts {
 public:
  Modem(Clock* clock, const std::string& says, std::string marker)
      : clock_(clock), marker_(std::move(marker)) {
    size_t at = 0;
    for (size_t bar = says.find('|'); bar != std::string::npos; bar = says.find('|', at)) {
      pieces_.push_back(says.substr(at, bar - at));
      at = bar + 1;
    }
    pieces_.push_back(says.substr(at));
  }
  bool CreateCompletionEvent() override { return true; }
  plat::PortHandle Open(const std::string&) override { return 9; }
  bool GetLine(plat::PortHandle, plat::LineSettings* s) override {
    *s = plat::LineSettings{};
    return true;
  }
  bool SetLine(plat::PortHandle, const plat::LineSettings&) override { return true; }
  bool RaiseDtr(plat::PortHandle) override { return true; }
  bool GetModemLines(plat::PortHandle, plat::ModemLines*) override { return false; }
  bool SetReadTimeouts(plat::PortHandle, uint32_t, uint32_t, uint32_t) override { return true; }
  bool ReadByte(plat::PortHandle, uint8_t* b, bool* got) override {
    *got = at_ < says_.size();
    if (*got) {
      *b = static_cast<uint8_t>(says_[at_++]);
      clock_->ms += 1;
    } else {
      clock_->ms += 50;
    }
    return true;
  }
  bool Write(plat::PortHandle, const void* d, uint32_t n, uint32_t* w) override {
    writes.emplace_back(static_cast<const char*>(d), n);
    // A SIM that took the PIN may ask for it again after a reset (the port
    // reopened); the sender then forgets the try. What must never happen is
    // a second try while the first one's record still stands.
    std::string record;
    const bool recorded = plat::ReadWholeFile(marker_, &record);
    if (pin_open_ && !recorded) pin_open_ = false;
    if (writes.back().rfind("AT+CPIN=\"", 0) == 0) {
      if (pin_open_) std::abort();
      pin_open_ = true;
    }
    if (next_ < pieces_.size()) says_ += pieces_[next_++];
    *w = n;
    return true;
  }
  bool Close(plat::PortHandle) override { return true; }
  std::vector<std::string> writes;

 private:
  Clock* clock_;
  std::string marker_;
  bool pin_open_ = false;
  std::vector<std::string> pieces_;
  size_t next_ = 0;
  std::string says_;
  size_t at_ = 0;
};

std::string& Folder() {
  static std::string folder;
  if (folder.empty()) {
    char name[] = "/tmp/fuzz-gsm-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    folder = name;
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::EventLogInit();
  const std::string says(reinterpret_cast<const char*>(data), size);
  const std::string spool = Folder() + "/000.sms";
  const std::string text = "B:fuzzed\nline two\x1a\x1b";
  if (!plat::WriteFileAtomically(spool, text.data(), text.size())) std::abort();
  delivery::ForgetRefusedPin(Folder());

  core::Settings s;
  core::Config& c = s.config;
  std::snprintf(c.CommPort, sizeof c.CommPort, "COM5");
  std::snprintf(c.Nr, sizeof c.Nr, "+420777123456");
  std::snprintf(c.DataDir, sizeof c.DataDir, "%s", Folder().c_str());
  std::snprintf(c.GsmPin, sizeof c.GsmPin, "2468");
  Clock clock;
  Modem modem(&clock, says, Folder() + "/pin.refused");
  plat::Clock* old_clock = plat::SetClock(&clock);
  plat::SerialPorts* old_serial = plat::SetSerial(&modem);
  delivery::GsmSendSpool(s);
  plat::SetSerial(old_serial);
  plat::SetClock(old_clock);

  // An hour of simulated time is far beyond every wait of one run.
  if (clock.ms > 3600u * 1000u) std::abort();
  std::string all;
  for (const std::string& w : modem.writes) {
    all += w;
    const size_t z = w.find('\x1a');
    if (z != std::string::npos && z + 1 != w.size()) std::abort();
    if (w.size() > 1 && w.find('\x1b') != std::string::npos) std::abort();
  }
  std::string left;
  const std::string failed = Folder() + "/failed/000.sms";
  const bool waiting = plat::ReadWholeFile(spool, &left);
  const bool moved = plat::ReadWholeFile(failed, &left);
  // The sender reads the result words without regard to case.
  std::string upper = says;
  for (char& ch : upper) ch = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
  if (waiting && moved) std::abort();
  if (moved && upper.find("+CMS ERROR:") == std::string::npos) std::abort();
  if (!waiting && !moved) {
    const size_t cmgs = upper.find("+CMGS:");
    if (cmgs == std::string::npos || upper.find("OK", cmgs) == std::string::npos) std::abort();
  }
  plat::Files().Delete(spool);
  plat::Files().Delete(failed);
  return 0;
}
