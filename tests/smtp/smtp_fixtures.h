// Fixtures of the delivery tests: a data folder with spool files, a clock
// that records pauses instead of sleeping, a file layer that fails chosen
// calls, and settings for a gateway operator. Everything else is real.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "support/fault_files.h"
#include "support/test_util.h"

namespace smtptest {

// Records every pause; never sleeps.
class PauseClock : public plat::Clock {
 public:
  PauseClock() : before_(plat::SetClock(this)) {}
  ~PauseClock() override { plat::SetClock(before_ == this ? nullptr : before_); }
  int32_t Now() override { return 1700000000; }
  plat::TimeOfDay LocalTime() override { return plat::TimeOfDay{}; }
  uint64_t TickMs() override { return ticks_; }
  void SleepMs(uint32_t ms) override {
    pauses.push_back(ms);
    ticks_ += ms;
  }
  std::vector<uint32_t> pauses;

 private:
  plat::Clock* before_;
  uint64_t ticks_ = 0;
};

// A data folder; names are spool file names ("000.sms").
class SpoolDir {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  std::string Failed(const std::string& name) const {
    return dir_.File(std::string("failed") + plat::kPathSep + name);
  }
  void Put(const std::string& name, const std::string& data) const {
    testutil::WriteFile(File(name), data);
  }
  // The names in the folder (the "failed" folder shows as "failed").
  std::vector<std::string> Names() const { return testutil::ListDir(path()); }
  // Empty when the folder does not exist.
  std::vector<std::string> FailedNames() const { return testutil::ListDir(File("failed")); }

 private:
  testutil::TempDir dir_;
};

// The shared failing file layer, installed for the life of the object.
class FaultFiles : public testutil::FaultFiles {
 public:
  explicit FaultFiles(Rule fail, Calls calls = kDataCalls)
      : testutil::FaultFiles(std::move(fail), calls), scope_(this) {}

 private:
  testutil::FilesScope scope_;
};

// Settings for the operator "other": placement type, gateway domain and
// number prefix as given; the phone number and sender as given.
inline void GatewaySettings(core::Settings& s, const std::string& data_dir, int type,
                            const char* domain, const char* nr, const char* prefix,
                            const char* email) {
  s.config = core::Config{};
  std::snprintf(s.config.DataDir, sizeof s.config.DataDir, "%s", data_dir.c_str());
  std::snprintf(s.config.OperatorName, sizeof s.config.OperatorName, "%s", "other");
  s.config.CustomOperator.Type = type;
  s.config.CustomOperator.SmsLen = 160;
  std::snprintf(s.config.CustomOperator.Domain, sizeof s.config.CustomOperator.Domain, "%s",
                domain);
  std::snprintf(s.config.CustomOperator.NrPrefix, sizeof s.config.CustomOperator.NrPrefix, "%s",
                prefix);
  std::snprintf(s.config.Nr, sizeof s.config.Nr, "%s", nr);
  std::snprintf(s.config.Email, sizeof s.config.Email, "%s", email);
}

}  // namespace smtptest
