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
#include "fuzz/pass_through.h"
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

using fuzzing::Clean;
using fuzzing::DataDir;
using fuzzing::PassThroughTls;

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
