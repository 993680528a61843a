// Fuzzes a whole IMAP visit: the input is everything the server says
// (greeting, capabilities, the folder, listings, fetches with their
// literals, IDLE), served in receives of sizes taken from the input. The
// visit must end, stay inside its buffers and give the socket back once,
// whatever the server sends. The first byte also picks the TLS mode over a
// TLS service that passes the bytes through (or refuses the certificate).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/config.h"
#include "fuzz/pass_through.h"
#include "fuzz/served_bytes.h"
#include "intake/composer.h"
#include "intake/imap_session.h"
#include "intake/imap_state.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace {

size_t NextSize(uint8_t* seed) {
  *seed = static_cast<uint8_t>(*seed * 73 + 41);
  return (*seed & 1) ? 1 + *seed % 13 : 1 + *seed * 37u;
}

// A folder read before (UIDVALIDITY 5, next UID 3, one to try again), so
// that the changed-UIDVALIDITY path and the retries are fuzzed too.
void SeedState(const std::string& dir) {
  intake::imap::FolderState st;
  st.server = "fuzz.example";
  st.user = "user";
  st.folder = "INBOX";
  st.uidvalidity = 5;
  st.next_uid = 3;
  st.retry = {1};
  st.newest_date = 1700000000;
  st.newest_ids = {"<a@b>"};
  intake::imap::SaveFolderState(dir, st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static core::Settings* s = [] {
    auto* settings = new core::Settings();
    std::snprintf(settings->config.DataDir, sizeof settings->config.DataDir, "%s",
                  fuzzing::DataDir().c_str());
    std::snprintf(settings->config.OperatorName, sizeof settings->config.OperatorName, "other");
    settings->config.CustomOperator.Type = 1;
    settings->config.CustomOperator.SmsLen = 160;
    settings->config.FwOptFrom = settings->config.FwOptSubj = settings->config.FwOptBody = 1;
    settings->config.FwOptSplit = 2;
    settings->config.MailProtocol = core::kProtocolImap;
    return settings;
  }();
  if (data[0] & 0x10) SeedState(fuzzing::DataDir());
  fuzzing::ServedBytes server(data + 1, size - 1, data[0], NextSize);
  plat::Sockets* before = plat::SetSockets(&server);
  const int32_t modes[] = {core::kSecurityNone, core::kSecurityStartTls, core::kSecurityImplicit,
                           core::kSecurityStartTls};
  s->config.Pop3Security = modes[(data[0] >> 5) & 3];
  fuzzing::PassThroughTls tls(((data[0] >> 5) & 3) == 3);
  plat::Tls* tls_before = plat::SetTls(&tls);
  intake::ResetSpoolCounter(0);
  intake::FetchNewMailImap(*s, "user", "password", "fuzz.example");
  // What the worker does between visits, until the input runs out.
  for (int i = 0; i < 4 && intake::ImapIdling(); ++i) intake::ImapIdleWait(0);
  intake::ImapClose();
  plat::SetTls(tls_before);
  plat::SetSockets(before);
  if (server.closes != 1) std::abort();
  fuzzing::Clean(fuzzing::DataDir());
  return 0;
}
