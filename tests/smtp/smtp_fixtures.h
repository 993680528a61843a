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

// The real file layer; a call for which fail(op, path) says true fails with
// an I/O error instead ("open", "read", "delete", "mkdir", "replace").
class FaultFiles : public plat::FileSystem {
 public:
  using Rule = std::function<bool(const std::string& op, const std::string& path)>;
  explicit FaultFiles(Rule fail) : real_(plat::RealFiles()), fail_(std::move(fail)) {
    before_ = plat::SetFiles(this);
  }
  ~FaultFiles() override { plat::SetFiles(before_ == this ? nullptr : before_); }

  plat::FileHandle Open(const std::string& path, uint32_t access, plat::Share share,
                        plat::Disposition disposition, bool delete_on_close) override {
    if (Fails("open", path)) return plat::kNoFile;
    plat::FileHandle h = real_.Open(path, access, share, disposition, delete_on_close);
    if (h != plat::kNoFile) open_.emplace_back(h, path);
    return h;
  }
  bool Read(plat::FileHandle f, void* b, uint32_t n, uint32_t* got) override {
    return !Fails("read", PathOf(f)) && real_.Read(f, b, n, got);
  }
  bool Write(plat::FileHandle f, const void* d, uint32_t n) override {
    return !Fails("write", PathOf(f)) && real_.Write(f, d, n);
  }
  bool Seek(plat::FileHandle f, int64_t p) override { return real_.Seek(f, p); }
  bool SetEnd(plat::FileHandle f) override { return real_.SetEnd(f); }
  bool Size(plat::FileHandle f, int64_t* s) override { return real_.Size(f, s); }
  bool Flush(plat::FileHandle f) override { return real_.Flush(f); }
  bool Close(plat::FileHandle f) override {
    for (size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].first == f) {
        open_.erase(open_.begin() + static_cast<long>(i));
        break;
      }
    }
    return real_.Close(f);
  }
  bool Delete(const std::string& p) override { return !Fails("delete", p) && real_.Delete(p); }
  bool CreateFolder(const std::string& p) override {
    return !Fails("mkdir", p) && real_.CreateFolder(p);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    return !Fails("replace", from) && real_.Replace(from, to);
  }
  bool Find(const std::string& folder, const std::string& ext,
            const std::function<bool(const std::string&)>& each) override {
    return real_.Find(folder, ext, each);
  }
  int failures = 0;

 private:
  std::string PathOf(plat::FileHandle f) const {
    for (const auto& o : open_) {
      if (o.first == f) return o.second;
    }
    return std::string();
  }
  bool Fails(const char* op, const std::string& path) {
    if (!fail_(op, path)) return false;
    ++failures;
    plat::SetLastError(5);
    return true;
  }

  plat::FileSystem& real_;
  Rule fail_;
  plat::FileSystem* before_;
  std::vector<std::pair<plat::FileHandle, std::string>> open_;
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
