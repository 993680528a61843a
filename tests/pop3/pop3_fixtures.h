// Fixtures of the mailbox tests: settings for a data folder, a fixed clock,
// file and socket layers that fail chosen calls, and the "uidl" file read
// back as records. Everything else is the real thing.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/config.h"
#include "intake/uidl_store.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "support/fault_files.h"
#include "support/test_util.h"

namespace pop3test {

// Settings that forward every message as "S:subject\nB:body" in one SMS of
// at most 160 bytes, spooled into data_dir.
inline void PrepareSettings(core::Settings& s, const std::string& data_dir) {
  s.config = core::Config{};
  std::snprintf(s.config.DataDir, sizeof s.config.DataDir, "%s", data_dir.c_str());
  std::snprintf(s.config.OperatorName, sizeof s.config.OperatorName, "%s", "other");
  s.config.CustomOperator.Type = 1;
  s.config.CustomOperator.SmsLen = 160;
  s.config.FwOptSubj = 1;
  s.config.FwOptBody = 1;
  s.config.FwOptSplit = 1;
  s.config.FormatFilterType = 0;
}

// Local time always 09:05:07; the tick counter moves on by tick_step at
// every reading (0: it stands still) after the first still ones, so that
// time bounds run out after a known number of readings without a test
// waiting for them.
class FixedClock : public plat::Clock {
 public:
  explicit FixedClock(uint64_t tick_step = 0, int still = 0) : step_(tick_step), still_(still) {}
  int32_t Now() override { return 1700000000; }
  plat::TimeOfDay LocalTime() override {
    plat::TimeOfDay t;
    t.hour = 9;
    t.minute = 5;
    t.second = 7;
    return t;
  }
  uint64_t TickMs() override {
    if (still_ > 0) {
      --still_;
      return ticks_;
    }
    return ticks_ += step_;
  }
  void SleepMs(uint32_t) override {}

 private:
  uint64_t step_;
  int still_;
  uint64_t ticks_ = 0;
};

class ClockScope {
 public:
  explicit ClockScope(uint64_t tick_step = 0, int still = 0)
      : clock_(tick_step, still), before_(plat::SetClock(&clock_)) {}
  ~ClockScope() { plat::SetClock(before_ == &clock_ ? nullptr : before_); }

 private:
  FixedClock clock_;
  plat::Clock* before_;
};

using FaultFiles = testutil::FaultFiles;
using FilesScope = testutil::FilesScope;

// The real sockets; the named operation ("create", "resolve", "connect",
// "timeouts") fails with code 10061.
class FaultSockets : public plat::Sockets {
 public:
  explicit FaultSockets(std::string fail) : real_(plat::RealSockets()), fail_(std::move(fail)) {}
  bool Startup(uint32_t* e) override { return real_.Startup(e); }
  plat::Socket Create() override {
    return fail_ == "create" ? Failed(plat::kNoSocket) : real_.Create();
  }
  bool Resolve(const std::string& h, uint32_t* a) override {
    return fail_ == "resolve" ? Failed(false) : real_.Resolve(h, a);
  }
  bool Connect(plat::Socket s, uint32_t a, uint16_t p) override {
    return fail_ == "connect" ? Failed(false) : real_.Connect(s, a, p);
  }
  bool SetTimeouts(plat::Socket s, uint32_t a, uint32_t b) override {
    timeouts.push_back(a);
    timeouts.push_back(b);
    return fail_ == "timeouts" ? Failed(false) : real_.SetTimeouts(s, a, b);
  }
  int Send(plat::Socket s, const void* d, int n) override { return real_.Send(s, d, n); }
  int Receive(plat::Socket s, void* b, int n) override { return real_.Receive(s, b, n); }
  void Close(plat::Socket s) override {
    ++closes;
    real_.Close(s);
  }
  uint32_t LastError() override { return failed_ ? 10061 : real_.LastError(); }
  std::vector<uint32_t> timeouts;
  int closes = 0;

 private:
  template <typename T>
  T Failed(T value) {
    failed_ = true;
    return value;
  }
  plat::Sockets& real_;
  std::string fail_;
  bool failed_ = false;
};

class SocketsScope {
 public:
  explicit SocketsScope(plat::Sockets* sockets) : before_(plat::SetSockets(sockets)) {}
  ~SocketsScope() { plat::SetSockets(before_); }

 private:
  plat::Sockets* before_;
};

struct StoredId {
  int32_t is_new;
  int32_t number;
  std::string id;
  bool operator==(const StoredId& o) const {
    return is_new == o.is_new && number == o.number && id == o.id;
  }
};

inline std::ostream& operator<<(std::ostream& os, const StoredId& r) {
  return os << "{" << r.is_new << ", " << r.number << ", \"" << r.id << "\"}";
}

// The records of an identifier file (whole records only).
inline std::vector<StoredId> ReadIds(const std::string& path) {
  std::string data = testutil::ReadFile(path);
  std::vector<StoredId> out;
  for (size_t at = 0; at + sizeof(intake::UidlRecord) <= data.size();
       at += sizeof(intake::UidlRecord)) {
    intake::UidlRecord r;
    std::memcpy(&r, data.data() + at, sizeof r);
    out.push_back({r.New, r.Number, std::string(r.Id, strnlen(r.Id, sizeof r.Id))});
  }
  return out;
}

inline intake::UidlRecord Record(const std::string& id, int32_t number = 0, int32_t is_new = 0) {
  intake::UidlRecord r;
  std::memset(&r, 0, sizeof r);
  r.New = is_new;
  r.Number = number;
  std::memcpy(r.Id, id.data(), id.size() < sizeof r.Id ? id.size() : sizeof r.Id);
  return r;
}

// An identifier file holding ids (flag 0, numbers from 1).
inline std::string IdFile(const std::vector<std::string>& ids) {
  std::string data;
  int32_t n = 0;
  for (const auto& id : ids) {
    intake::UidlRecord r = Record(id, ++n);
    data.append(reinterpret_cast<const char*>(&r), sizeof r);
  }
  return data;
}

// Compares log lines; an expected "code *:" stands for any error code (the
// numbers of socket and system errors differ between systems), and a last
// "*" for any ending.
inline bool SameLog(const std::vector<std::string>& expected,
                    const std::vector<std::string>& actual) {
  if (expected.size() != actual.size()) return false;
  static const std::regex code("^(Error|Warning), code [0-9]+:");
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& e = expected[i];
    std::string a = e.find("code *:") != std::string::npos
                        ? std::regex_replace(actual[i], code, "$1, code *:")
                        : actual[i];
    // A line that ends in "*" stands for every line it begins.
    if (e.size() > 1 && e.back() == '*') {
      if (a.compare(0, e.size() - 1, e, 0, e.size() - 1) != 0) return false;
    } else if (a != e) {
      return false;
    }
  }
  return true;
}

inline std::string Show(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

}  // namespace pop3test
