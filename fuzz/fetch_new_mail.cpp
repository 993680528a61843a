// Fuzzes a whole mailbox visit: the input is everything the server says
// (greeting, replies, listing, messages), served in receives of sizes taken
// from the input. The visit must end, stay inside its buffers, and leave no
// temporary file behind, whatever the server sends. The first byte also
// picks the TLS mode: plain, STLS or implicit TLS over a TLS service that
// passes the bytes through (or refuses the certificate), so the upgrade
// and the reads over a stream take the same inputs as the plain visit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "fuzz/served_bytes.h"
#include "intake/composer.h"
#include "intake/pop3_session.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/tls.h"

#include <unistd.h>

namespace {

// Short receives and long ones, so that replies are split anywhere.
size_t NextSize(uint8_t* seed) {
  *seed = static_cast<uint8_t>(*seed * 73 + 41);
  return (*seed & 1) ? 1 + *seed % 13 : 1 + *seed * 37u;
}

// A session "secured" without changing a byte.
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
  explicit PassThroughTls(bool refuse) : refuse_(refuse) {}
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

const std::string& DataDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tellurio-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

void Clean(const std::string& dir) {
  std::vector<std::string> names;
  plat::Files().Find(dir, ".sms", [&](const std::string& name) {
    names.push_back(name);
    return true;
  });
  for (const auto& n : names) plat::Files().Delete(dir + "/" + n);
}

// The same few identifiers seen before every run, so that matching against a
// stored list is fuzzed too.
void SeedIds(const std::string& dir) {
  std::string data;
  for (const char* id : {"a", "b", "1", "000000014f3c2a11", "x y"}) {
    char record[72] = {};
    std::memcpy(record + 8, id, std::strlen(id));
    data.append(record, sizeof record);
  }
  plat::WriteFileAtomically(dir + "/uidl", data.data(), data.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static core::Settings* s = [] {
    auto* settings = new core::Settings();
    std::snprintf(settings->config.DataDir, sizeof settings->config.DataDir, "%s",
                  DataDir().c_str());
    std::snprintf(settings->config.OperatorName, sizeof settings->config.OperatorName, "other");
    settings->config.CustomOperator.Type = 1;
    settings->config.CustomOperator.SmsLen = 160;
    settings->config.FwOptFrom = settings->config.FwOptSubj = settings->config.FwOptBody = 1;
    settings->config.FwOptSplit = 2;
    return settings;
  }();
  SeedIds(DataDir());
  fuzzing::ServedBytes server(data + 1, size - 1, data[0], NextSize);
  plat::Sockets* before = plat::SetSockets(&server);
  const int32_t modes[] = {core::kSecurityByPort, core::kSecurityStartTls, core::kSecurityImplicit,
                           core::kSecurityStartTls};
  s->config.Pop3Security = modes[(data[0] >> 5) & 3];
  PassThroughTls tls(((data[0] >> 5) & 3) == 3);
  plat::Tls* tls_before = plat::SetTls(&tls);
  intake::ResetSpoolCounter(0);
  intake::FetchNewMail(*s, "user", "password", "fuzz.example");
  plat::SetTls(tls_before);
  plat::SetSockets(before);
  if (server.closes != 1) std::abort();
  if (access((DataDir() + "/recv.tmp").c_str(), F_OK) == 0) std::abort();
  Clean(DataDir());
  return 0;
}
