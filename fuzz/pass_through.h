// What the fuzz targets of whole sessions share: a TLS service that
// "secures" a connection without changing a byte (or refuses every
// certificate), so an upgrade takes the same input as a plain session, and
// one scratch data folder for the run whose SMS files are cleared between
// inputs. Nothing here fails in a way a target must handle.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace fuzzing {

class PassThrough final : public plat::TlsStream {
 public:
  explicit PassThrough(plat::Socket s) : s_(s) {}
  int Send(const void* data, int size) override { return plat::Net().Send(s_, data, size); }
  int Receive(void* buffer, int size) override { return plat::Net().Receive(s_, buffer, size); }
  uint32_t LastError() override { return plat::Net().LastError(); }
  void Shutdown() override {}

 private:
  plat::Socket s_;
};

class PassThroughTls final : public plat::Tls {
 public:
  explicit PassThroughTls(bool refuse = false) : refuse_(refuse) {}
  std::unique_ptr<plat::TlsStream> Connect(plat::Socket s, const plat::TlsCheck&,
                                           plat::TlsOutcome* outcome) override {
    *outcome = plat::TlsOutcome{};
    if (refuse_) {
      outcome->result = plat::TlsResult::kExpired;
      outcome->fingerprint = "AB:CD";
      return nullptr;
    }
    return std::make_unique<PassThrough>(s);
  }

 private:
  bool refuse_;
};

// The run's data folder, made once.
inline const std::string& DataDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tellurio-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// Deletes the SMS files an input left in dir.
inline void Clean(const std::string& dir) {
  std::vector<std::string> names;
  plat::Files().Find(dir, ".sms", [&](const std::string& name) {
    names.push_back(name);
    return true;
  });
  for (const auto& n : names) plat::Files().Delete(dir + "/" + n);
}

}  // namespace fuzzing
