// A simulated Hayes modem behind the serial port interface, and a clock the
// tests control. The modem answers "AT" and dial commands, raises its status
// lines on cue, plays the SMS centre's side of a dialogue from rules, and
// records every byte the program sent; time passes only as the port would
// spend it (read time-outs, bytes on the line) and as the program sleeps.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/thread.h"
#include "support/sim_port.h"

namespace modemtest {

class FakeClock final : public plat::Clock {
 public:
  int32_t Now() override { return 1000000000 + static_cast<int32_t>(ms_ / 1000); }
  plat::TimeOfDay LocalTime() override { return {}; }
  uint64_t TickMs() override { return ms_; }
  void SleepMs(uint32_t ms) override {
    sleeps.push_back(ms);
    ms_ += ms;
  }
  void Advance(uint64_t ms) { ms_ += ms; }

  std::vector<uint32_t> sleeps;  // every pause the program asked for, in order

 private:
  uint64_t ms_ = 5000;
};

// Installs a clock and a serial service for one scope.
class Install {
 public:
  Install(plat::Clock* clock, plat::SerialPorts* serial)
      : clock_(plat::SetClock(clock)), serial_(plat::SetSerial(serial)) {}
  ~Install() {
    plat::SetSerial(serial_);
    plat::SetClock(clock_);
  }
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;

 private:
  plat::Clock* clock_;
  plat::SerialPorts* serial_;
};

// Real time for the waits, but the program's fixed pauses are skipped: for
// tests on a real line.
class NoPauseClock final : public plat::Clock {
 public:
  int32_t Now() override { return plat::SystemClock().Now(); }
  plat::TimeOfDay LocalTime() override { return {}; }
  uint64_t TickMs() override { return plat::SystemClock().TickMs(); }
  void SleepMs(uint32_t) override {}
};

// The real serial service with DTR and the status lines answered here:
// ptys carry data but have no modem lines.
class LineSeam final : public plat::SerialPorts {
 public:
  bool CreateCompletionEvent() override { return real_.CreateCompletionEvent(); }
  plat::PortHandle Open(const std::string& n) override { return real_.Open(n); }
  bool GetLine(plat::PortHandle p, plat::LineSettings* s) override { return real_.GetLine(p, s); }
  bool SetLine(plat::PortHandle p, const plat::LineSettings& s) override {
    return real_.SetLine(p, s);
  }
  bool RaiseDtr(plat::PortHandle) override { return true; }
  bool GetModemLines(plat::PortHandle, plat::ModemLines* lines) override {
    lines->clear_to_send = true;
    lines->carrier = carrier_.load();
    return true;
  }
  bool SetReadTimeouts(plat::PortHandle p, uint32_t a, uint32_t b, uint32_t c) override {
    return real_.SetReadTimeouts(p, a, b, c);
  }
  bool ReadByte(plat::PortHandle p, uint8_t* byte, bool* got) override {
    return real_.ReadByte(p, byte, got);
  }
  bool Write(plat::PortHandle p, const void* d, uint32_t n, uint32_t* w) override {
    return real_.Write(p, d, n, w);
  }
  bool Close(plat::PortHandle p) override { return real_.Close(p); }
  // The far end answered CONNECT.
  void RaiseCarrier() { carrier_ = true; }

 private:
  plat::SerialPorts& real_ = plat::RealSerial();
  std::atomic<bool> carrier_{false};
};

// The modem and the SMS centre on the far end of a real line, for a whole
// dialogue: "AT..." gets OK, a dial gets "CONNECT 9600" and raises the
// seam's carrier, and once connected every line the centre hears gets
// "ACK". Fed the bytes the program sent, one at a time.
class FarModem {
 public:
  explicit FarModem(LineSeam* seam) : seam_(seam) {}

  // What to send back after byte c ("" nothing).
  std::string Feed(char c) {
    heard += c;
    if (c != '\r') {
      line_ += c;
      return std::string();
    }
    std::string reply;
    if (connected_) {
      reply = "ACK\r\n";
    } else if (line_.rfind("ATDT", 0) == 0) {
      reply = "\r\nCONNECT 9600\r\n";
      connected_ = true;
      seam_->RaiseCarrier();
    } else if (line_.rfind("AT", 0) == 0) {
      reply = "\r\nOK\r\n";
    }
    line_.clear();
    return reply;
  }

  std::string heard;  // every byte the program sent

 private:
  LineSeam* seam_;
  std::string line_;
  bool connected_ = false;
};

class SimModem final : public testutil::SimPort {
 public:
  explicit SimModem(FakeClock* clock) : SimPort("COM3", kHandle), clock_(clock) {}

  // What the SMS centre answers once the bytes sent since the previous
  // rule fired contain `when` (compared exactly).
  struct Rule {
    std::string when;
    std::string reply;
  };

  // --- the test's cues
  bool event_fails = false;
  bool get_state_fails = false;
  bool set_state_fails = false;
  int cts_after = 0;                        // status readings before CTS comes on; -1 never
  bool status_fails = false;                // every status reading fails
  bool status_fails_connected = false;      // status readings fail after CONNECT
  std::string ok_reply = "OK";              // the answer to "AT..." commands
  std::string dial_reply = "CONNECT 9600";  // empty: the modem says nothing
  int carrier_after = 0;                    // readings after CONNECT before carrier; -1 never
  bool read_fails = false;
  std::vector<Rule> rules;   // played again from the start on every call
  uint32_t ms_per_byte = 4;  // about 2400 bits per second
  int busy_from_call = 0;    // from this call on (1-based), dialling answers BUSY
  bool echo = false;         // repeats command characters, as with ATE1

  // --- what happened
  std::string sent;                // every byte written, all calls
  std::vector<std::string> calls;  // the bytes written during each opening
  int closes = 0;
  bool dtr = false;
  plat::LineSettings applied;        // the last settings applied
  uint32_t timeouts[3] = {0, 0, 0};  // the last read time-outs set
  int reads = 0;

  bool CreateCompletionEvent() override;
  plat::PortHandle Open(const std::string& port) override;
  bool GetLine(plat::PortHandle port, plat::LineSettings* settings) override;
  bool SetLine(plat::PortHandle port, const plat::LineSettings& settings) override;
  bool RaiseDtr(plat::PortHandle port) override;
  bool GetModemLines(plat::PortHandle port, plat::ModemLines* lines) override;
  bool SetReadTimeouts(plat::PortHandle port, uint32_t interval_ms, uint32_t per_byte_ms,
                       uint32_t constant_ms) override;
  bool ReadByte(plat::PortHandle port, uint8_t* byte, bool* got) override;
  bool Write(plat::PortHandle port, const void* data, uint32_t size, uint32_t* written) override;
  bool Close(plat::PortHandle port) override;

 private:
  static constexpr plat::PortHandle kHandle = 77;
  void Take(char c);
  void Command(const std::string& line);

  FakeClock* clock_;
  std::string command_;
  std::string data_;
  bool connected_ = false;
  int carrier_readings_ = 0;
  int cts_readings_ = 0;
  size_t next_rule_ = 0;
};

}  // namespace modemtest
