// A TLS service that "secures" a connection without changing a byte (or
// refuses every certificate), so that a dialogue over TLS can be played by
// a plain scripted server: the session takes the same steps as over real
// TLS. Used by the tests of TLS-only logins and by the fuzz targets.
#pragma once
#include <memory>

#include "platform/socket.h"
#include "platform/tls.h"

namespace testutil {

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

// Installs a pass-through service for its lifetime.
class PassThroughScope {
 public:
  PassThroughScope() : before_(plat::SetTls(&tls_)) {}
  ~PassThroughScope() { plat::SetTls(before_ == &tls_ ? nullptr : before_); }
  PassThroughScope(const PassThroughScope&) = delete;
  PassThroughScope& operator=(const PassThroughScope&) = delete;

 private:
  PassThroughTls tls_;
  plat::Tls* before_;
};

}  // namespace testutil
