// The simulated GSM modem: command lines end in CR; after "AT+CMGS" and the
// prompt the bytes up to Ctrl+Z are the text (Esc cancels it). It never
// blocks: a read with nothing to give lets its time-out pass on the clock.
#include "sim_gsm.h"

#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/process.h"

namespace gsmtest {

namespace {
// The text between the first two double quotes.
std::string Quoted(const std::string& s) {
  size_t a = s.find('"');
  if (a == std::string::npos) return std::string();
  size_t b = s.find('"', a + 1);
  return b == std::string::npos ? std::string() : s.substr(a + 1, b - a - 1);
}

// The next <stat> of a registration list (the last one stays).
int NextStat(const std::vector<int>& stats, size_t* at) {
  // The index stops at the last entry: {2, 1} gives 2, 1, 1 and so on. The list must not be empty,
  // because size() - 1 would wrap.
  const int stat = stats[*at < stats.size() ? *at : stats.size() - 1];
  if (*at < stats.size()) ++*at;
  return stat;
}
}  // namespace

plat::PortHandle SimGsm::Open(const std::string& port) {
  if (gone) {
    plat::SetLastError(plat::kErrFileNotFound);
    return plat::kNoPort;
  }
  // Ends only the silence that silent_cmgf began; a dead set by the test itself outlasts the
  // opening.
  if (revive_) {
    dead = false;
    revive_ = false;
  }
  const plat::PortHandle handle = OpenPort(port);
  if (handle == plat::kNoPort) return handle;
  // An unfinished command line does not survive a new opening. left_in_text is used up here, so
  // only this opening starts inside a text, and a failed one above leaves it for the next try.
  line_.clear();
  in_text_ = left_in_text;
  left_in_text = false;
  return handle;
}

bool SimGsm::GetLine(plat::PortHandle port, plat::LineSettings* settings) {
  if (!Valid(port)) return false;
  *settings = plat::LineSettings{};
  settings->baud = 115200;
  settings->byte_size = 8;
  return true;
}

bool SimGsm::SetLine(plat::PortHandle port, const plat::LineSettings&) {
  return Valid(port);
}

// A USB modem has no modem lines to speak of.
bool SimGsm::RaiseDtr(plat::PortHandle port) {
  // The result is not used: the call fails with kErrGeneral whatever the handle.
  Valid(port);
  plat::SetLastError(kErrGeneral);
  return false;
}

bool SimGsm::GetModemLines(plat::PortHandle port, plat::ModemLines*) {
  Valid(port);
  plat::SetLastError(kErrGeneral);
  return false;
}

bool SimGsm::SetReadTimeouts(plat::PortHandle port, uint32_t, uint32_t per_byte_ms,
                             uint32_t constant_ms) {
  if (!Valid(port)) return false;
  // What a one-byte read waits in all: one per-byte share plus the constant. The interval time-out
  // plays no part.
  per_byte_ = per_byte_ms + constant_ms;
  return true;
}

bool SimGsm::ReadByte(plat::PortHandle port, uint8_t* byte, bool* got) {
  *got = false;
  if (!Valid(port)) return false;
  if (gone) {
    plat::SetLastError(kErrGeneral);
    return false;
  }
  // An empty read happens when nothing is queued, or as a pause after split bytes: with split = 3,
  // three bytes arrive, one read gives nothing, then the next three follow.
  if (out_.empty() || (split > 0 && since_pause_ >= split)) {
    since_pause_ = 0;
    clock_->Advance(per_byte_);
    // Only real silence adds up; a pause between pieces sets it back to 0. At 50 ms a read, the
    // 40th empty read reaches 2000 ms and queues the report, whose bytes come from the next read
    // on, as this one still returns without a byte.
    quiet_ms_ = out_.empty() ? quiet_ms_ + per_byte_ : 0;
    if (!report.empty() && report_times > 0 && quiet_ms_ >= 2000) {
      --report_times;
      quiet_ms_ = 0;
      Reply(report);
    }
    return true;
  }
  quiet_ms_ = 0;
  *byte = static_cast<uint8_t>(out_.front());
  out_.pop_front();
  *got = true;
  ++since_pause_;
  clock_->Advance(1);
  return true;
}

bool SimGsm::Write(plat::PortHandle port, const void* data, uint32_t size, uint32_t* written) {
  *written = 0;
  if (!Valid(port)) return false;
  // Counts every text recorded, refused ones included, and looks only when a write begins, so the
  // answer to the last text can still be read. With 1, the first write after the first text fails.
  // The reset to -1 keeps the modem from vanishing again once the test clears gone.
  if (vanish_after >= 0 && texts.size() >= static_cast<size_t>(vanish_after)) {
    vanish_after = -1;
    gone = true;
  }
  if (gone) {
    plat::SetLastError(kErrGeneral);
    return false;
  }
  const auto* p = static_cast<const char*>(data);
  // The state is checked per byte, because one write may hold both a command and its text: the CR
  // of AT+CMGS sets in_text_ through Command, and the bytes after it already belong to the text.
  for (uint32_t i = 0; i < size; ++i) {
    const char c = p[i];
    sent += c;
    if (in_text_) {
      if (c == 0x1a) {
        in_text_ = false;
        Submit();
      } else if (c == 0x1b) {
        in_text_ = false;
        ++cancels;
        Reply("OK");
      } else {
        if (sticky_echo || !echo_fault.empty()) Echo(c);
        text_ += c;
      }
      continue;
    }
    // An echo_fault keeps the echo going even after ATE0 has cleared echo.
    if ((echo || !echo_fault.empty()) && !dead) Echo(c);
    if (c == '\r') {
      // What precedes the "AT" prefix is no part of the command.
      size_t at = Upper(line_).find("AT");
      const std::string line = at == std::string::npos ? line_ : line_.substr(at);
      line_.clear();
      if (!line.empty()) {
        // Recorded even while dead, so a test can see what was asked of a silent modem. A bare CR
        // leaves no entry and gets no answer.
        commands.push_back(line);
        if (!dead) Command(line);
      }
    } else if (c != '\n') {
      line_ += c;
    }
  }
  *written = size;
  return true;
}

// The SMS-STATUS-REPORT of TS 23.040 9.2.2.3 for the last SMS taken.
void SimGsm::Report(const Text& t) {
  // In PDU mode the request is a flag inside the PDU itself; in text mode it is the last AT+CSMP
  // that counts.
  const bool asked = t.pdu ? t.decoded.status_report : csmp_report_;
  if (!cnmi_ || !asked || report_status < 0) return;
  char st[4];
  std::snprintf(st, sizeof st, "%02X", report_status & 0xff);
  if (!t.pdu) {
    Reply("+CDS: 6," + std::to_string(ref_) + ",\"" + t.number +
          "\",145,\"27/01/03,10:00:00+04\",\"27/01/03,10:00:05+04\"," +
          std::to_string(report_status));
    return;
  }
  char mr[4];
  std::snprintf(mr, sizeof mr, "%02X", ref_ & 0xff);
  // No centre field; first octet 06; the recipient +420777123456; two
  // time stamps; the status.
  const std::string tpdu =
      std::string("06") + mr + "0C91247077214365" + "72103001000040" + "72103001000540" + st;
  // The length leaves out the "00" of the centre field sent before the TPDU: 1 + 1 + 8 + 7 + 7 + 1
  // = 25 octets, followed by 52 hex digits.
  Reply("+CDS: " + std::to_string(tpdu.size() / 2));
  Reply("00" + tpdu);
}

void SimGsm::Echo(char c) {
  // echo_start_ is updated before the early return, so only one byte per line is lost: "AT\r"
  // comes back as "T\r", or with "noise" as "\x7fAT\r".
  const bool first = echo_start_;
  echo_start_ = c == '\r' || c == '\n';
  if (first && echo_fault == "lost") return;
  if (first && echo_fault == "noise") Say("\x7f");
  Say(std::string(1, c));
}

bool SimGsm::Close(plat::PortHandle port) {
  return ClosePort(port);
}

void SimGsm::Command(const std::string& line) {
  const std::string cmd = Upper(line);
  const bool locked = !unlocked_ && (!pin.empty() || !sim_asks.empty());
  // Held-back answers go out before anything this command causes, so the caller sees an old OK
  // first.
  Say(late_);
  late_.clear();
  if (!report.empty() && report_times > 0) {
    --report_times;
    Reply(report);
  }
  if (cmd == "AT") {
    // ats_ counts every "AT", late ones too. With late_ats = 1 and silent_ats = 2 the first is
    // answered late, the second not at all, the third at once.
    if (ats_ < late_ats) {
      late_ += "\r\nOK\r\n";
    } else if (ats_ >= silent_ats) {
      Reply("OK");
    }
    ++ats_;
  } else if (cmd == "ATE0") {
    if (ate0_refused) {
      Reply("ERROR");
      return;
    }
    if (!sticky_echo) echo = false;
    Reply("OK");
  } else if (cmd == "AT+CPIN?") {
    if (no_sim) {
      Reply("+CME ERROR: 10");
      return;
    }
    const std::string state = !locked ? "READY" : !sim_asks.empty() ? sim_asks : "SIM PIN";
    Reply("+CPIN: " + state);
    Reply("OK");
  } else if (cmd.compare(0, 8, "AT+CPIN=") == 0) {
    ++pin_tries;
    // While sim_asks names another lock, even the right PIN is refused and the SIM stays locked.
    if (sim_asks.empty() && Quoted(line) == pin) {
      unlocked_ = true;
      Reply("OK");
    } else {
      Reply("+CME ERROR: 16");
    }
  } else if (cmd == "AT+CREG?") {
    // A locked SIM reports 0 without using up an entry of the list.
    const int stat = locked ? 0 : NextStat(creg, &creg_at_);
    Reply("+CREG: 0," + std::to_string(stat));
    Reply("OK");
  } else if ((cmd == "AT+CGREG?" && !cgreg.empty()) || (cmd == "AT+CEREG?" && !cereg.empty())) {
    const bool eps = cmd == "AT+CEREG?";
    const int stat = locked ? 0 : eps ? NextStat(cereg, &cereg_at_) : NextStat(cgreg, &cgreg_at_);
    Reply((eps ? "+CEREG: 0," : "+CGREG: 0,") + std::to_string(stat));
    Reply("OK");
  } else if (cmd == "AT+CMGF=0") {
    if (silent_cmgf) {
      silent_cmgf = false;
      dead = true;
      revive_ = true;
    } else if (pdu_refused) {
      Reply("+CMS ERROR: 303");
    } else {
      mode = "0";
      Reply("OK");
    }
  } else if (cmd == "AT+CMGF=1") {
    mode = "1";
    Reply("OK");
  } else if (cmd == "AT+CSCS=?") {
    Reply("+CSCS: " + sets);
    Reply("OK");
  } else if (cmd.compare(0, 8, "AT+CSCS=") == 0) {
    const std::string set = Quoted(line);
    if (!set.empty() && sets.find("\"" + set + "\"") != std::string::npos) {
      charset = set;
      Reply("OK");
    } else {
      Reply("+CME ERROR: 4");
    }
  } else if (cmd.compare(0, 8, "AT+CSCA=") == 0) {
    centre = Quoted(line);
    Reply("OK");
  } else if (cmd.compare(0, 8, "AT+CMGS=") == 0) {
    if (locked) {
      Reply("+CMS ERROR: 311");
      return;
    }
    number_ = Quoted(line);
    // Fixes the mode for this text: the number after the eight characters of "AT+CMGS=" in PDU
    // mode, -1 in text mode, which Submit tells apart by the sign.
    pdu_length_ = mode == "0" ? std::atoi(line.c_str() + 8) : -1;
    text_.clear();
    in_text_ = true;
    echo_start_ = true;
    if (prompt) Say("\r\n> ");
  } else if (cmd == "AT+CNMI=2,0,0,1,0") {
    cnmi_ = !cnmi_refused;
    Reply(cnmi_refused ? "+CMS ERROR: 303" : "OK");
  } else if (cmd.compare(0, 8, "AT+CSMP=") == 0) {
    // Any other first parameter turns the reports off again.
    csmp_report_ = cmd.compare(8, 3, "49,") == 0;
    Reply("OK");
  } else if (cmd == "AT+CGMI" || cmd == "AT+CGMM") {
    Reply(cmd == "AT+CGMI" ? maker : model);
    Reply("OK");
  } else if (cmd == "AT+CMEE=1") {
    Reply("OK");
  } else {
    Reply("ERROR");
  }
}

void SimGsm::Submit() {
  int r = results[result_at_ < results.size() ? result_at_ : results.size() - 1];
  ++result_at_;
  Text t{number_, text_, false, pdu_length_ >= 0, std::string(), {}};
  if (t.pdu) {
    t.decoded = testutil::DecodeSubmit(text_);
    t.number = t.decoded.number;
    t.text = t.decoded.text;
    // A PDU that does not decode, or whose length is not the one given.
    if (!t.decoded.error.empty() || t.decoded.tpdu_octets != static_cast<size_t>(pdu_length_)) {
      // Overrides the planned result, even a silent -1; the refuse check below in turn overrides
      // this one.
      r = 304;
    }
  } else {
    for (char c : text_) {
      t.text += charset != "GSM" ? std::string(1, c)
                : c == 0x00      ? std::string("@")
                : c == 0x02      ? std::string("$")
                : c == 0x11      ? std::string("_")
                                 : std::string(1, c);
    }
  }
  if (!refuse.empty() && t.text.find(refuse) != std::string::npos) r = 305;
  t.accepted = r == 0;
  texts.push_back(t);
  if (r == 0) {
    // The reference is raised before Report runs, since the report must carry the number just
    // given. The first SMS gets 1.
    Reply("+CMGS: " + std::to_string(++ref_));
    Reply("OK");
    Report(t);
  } else if (r > 0) {
    // -1 matches no branch and so stays silent. -2 gets a bare OK, but the text is recorded as not
    // accepted and no report follows.
    Reply("+CMS ERROR: " + std::to_string(r));
  } else if (r == -2) {
    Reply("OK");
  }
}

}  // namespace gsmtest
