// The simulated modem: a Hayes command mode ("AT...", "ATDT...", "+++"
// back from a call) and a data mode that plays the test's rules. It never
// blocks: a read with nothing to give lets its time-out pass on the clock.
#include "sim_modem.h"

#include "platform/process.h"

namespace modemtest {

// Plays the modem's end in memory: Write passes each byte to Take, which gathers a command line
// for Command or matches call data against the rules, and ReadByte hands out the bytes waiting in
// out_. connected_ decides which of the two modes a byte meets. Open must succeed before anything
// is written, since it starts the record in calls that Write appends to. Only reads move the
// clock.
bool SimModem::CreateCompletionEvent() {
  if (event_fails) {
    plat::SetLastError(kErrGeneral);
    return false;
  }
  return true;
}

plat::PortHandle SimModem::Open(const std::string& port) {
  const plat::PortHandle handle = OpenPort(port);
  if (handle == plat::kNoPort) return handle;
  calls.emplace_back();
  command_.clear();
  data_.clear();
  connected_ = false;
  dtr = false;
  // The status and rule counters restart with each opening, while sent and closes run on across
  // all of them.
  carrier_readings_ = 0;
  cts_readings_ = 0;
  next_rule_ = 0;
  return handle;
}

bool SimModem::GetLine(plat::PortHandle port, plat::LineSettings* settings) {
  if (!Valid(port)) return false;
  if (get_state_fails) {
    plat::SetLastError(kErrGeneral);
    return false;
  }
  *settings = plat::LineSettings{};
  settings->baud = 9600;
  settings->byte_size = 8;
  settings->system[0] = 0x5a;  // stands for the flow-control settings the system keeps
  return true;
}

bool SimModem::SetLine(plat::PortHandle port, const plat::LineSettings& settings) {
  if (!Valid(port)) return false;
  // Recorded before the failure cue is looked at, so a refused setting still shows in applied.
  applied = settings;
  if (set_state_fails) {
    plat::SetLastError(87);
    return false;
  }
  return true;
}

bool SimModem::RaiseDtr(plat::PortHandle port) {
  if (!Valid(port)) return false;
  dtr = true;
  return true;
}

bool SimModem::GetModemLines(plat::PortHandle port, plat::ModemLines* lines) {
  if (!Valid(port)) return false;
  if (status_fails || (connected_ && status_fails_connected)) {
    plat::SetLastError(kErrGeneral);
    return false;
  }
  // The count moves only once DTR is up, because && stops at the first false term. With cts_after
  // 2, readings 0 and 1 are off and the third is on.
  lines->clear_to_send = dtr && cts_after >= 0 && cts_readings_++ >= cts_after;
  lines->carrier = connected_ && carrier_after >= 0 && carrier_readings_++ >= carrier_after;
  return true;
}

bool SimModem::SetReadTimeouts(plat::PortHandle port, uint32_t interval_ms, uint32_t per_byte_ms,
                               uint32_t constant_ms) {
  if (!Valid(port)) return false;
  timeouts[0] = interval_ms;
  timeouts[1] = per_byte_ms;
  timeouts[2] = constant_ms;
  return true;
}

bool SimModem::ReadByte(plat::PortHandle port, uint8_t* byte, bool* got) {
  *got = false;
  if (!Valid(port)) return false;
  ++reads;
  if (read_fails) {
    plat::SetLastError(kErrGeneral);
    return false;
  }
  if (out_.empty()) {
    // The wait for one byte is the per-byte time plus the constant, so 50 and 0 cost 50 ms. A
    // time-out is a success with got false.
    clock_->Advance(timeouts[1] + timeouts[2]);
    return true;
  }
  *byte = static_cast<uint8_t>(out_.front());
  out_.pop_front();
  *got = true;
  clock_->Advance(ms_per_byte);
  return true;
}

bool SimModem::Write(plat::PortHandle port, const void* data, uint32_t size, uint32_t* written) {
  *written = 0;
  if (!Valid(port)) return false;
  const auto* p = static_cast<const char*>(data);
  for (uint32_t i = 0; i < size; ++i) {
    sent += p[i];
    calls.back() += p[i];
    Take(p[i]);
  }
  *written = size;
  return true;
}

bool SimModem::Close(plat::PortHandle port) {
  if (!ClosePort(port)) return false;
  ++closes;
  return true;
}

void SimModem::Take(char c) {
  if (!connected_) {
    if (echo) Say(std::string(1, c));
    if (c == '\r') {
      Command(command_);
      command_.clear();
    } else {
      command_ += c;
    }
    return;
  }
  data_ += c;
  // Only the next rule in order is tried, and bytes up to the end of its match are dropped. With
  // "A" then "B", sending "BA" fires the first alone, and "B" must come again. An empty when fires
  // straight after its predecessor.
  while (next_rule_ < rules.size()) {
    size_t at = data_.find(rules[next_rule_].when);
    if (at == std::string::npos) break;
    Say(rules[next_rule_].reply);
    data_.erase(0, at + rules[next_rule_].when.size());
    ++next_rule_;
  }
  // The escape back to command mode; the call stays up until "ATH".
  if (data_.size() >= 3 && data_.compare(data_.size() - 3, 3, "+++") == 0) {
    connected_ = false;
    data_.clear();
    Say("\r\n" + ok_reply + "\r\n");
  }
}

void SimModem::Command(const std::string& line) {
  const std::string cmd = Upper(line);
  // Tested before the plain "AT" branch, which would also match a dial command and answer it with
  // OK.
  if (cmd.compare(0, 4, "ATDT") == 0) {
    std::string reply = dial_reply;
    // calls holds one entry for each opening, so 2 here lets the first opening dial normally and
    // gives BUSY from the second, whatever dial_reply says.
    if (busy_from_call > 0 && static_cast<int>(calls.size()) >= busy_from_call) reply = "BUSY";
    if (reply.empty()) return;
    Say("\r\n" + reply + "\r\n");
    if (reply.compare(0, 7, "CONNECT") == 0) {
      connected_ = true;
      carrier_readings_ = 0;
    }
  } else if (cmd.compare(0, 2, "AT") == 0) {
    Say("\r\n" + ok_reply + "\r\n");
  } else if (!cmd.empty()) {
    Say("\r\nERROR\r\n");
  }
}

}  // namespace modemtest
