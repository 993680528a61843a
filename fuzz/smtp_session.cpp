// Fuzzes a whole delivery run through the gateway: the input is everything
// the server says (greeting, EHLO capabilities, the STARTTLS and AUTH
// replies, the replies to each text), served in receives of sizes taken
// from the input. The first byte also picks the TLS mode and whether a
// login is configured, over a TLS service that passes the bytes through, so
// the upgrade, the capability parsing and the login take the same inputs as
// the plain run. The run must end, stay inside its buffers, give the socket
// back once, and never write the password or its Base64 form to the log
// unless the server itself sent those bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/event_log.h"
#include "delivery/smtp_sender.h"
#include "fuzz/pass_through.h"
#include "fuzz/served_bytes.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/tls.h"

#include <unistd.h>

namespace {

size_t NextSize(uint8_t* seed) {
  *seed = static_cast<uint8_t>(*seed * 73 + 41);
  return (*seed & 1) ? 1 + *seed % 13 : 1 + *seed * 37u;
}

using fuzzing::Clean;
using fuzzing::DataDir;
using fuzzing::PassThroughTls;

// Distinct enough that no reply of ours can hold it by chance; its Base64
// forms (alone, and as the PLAIN credentials) are what a leak would show.
constexpr char kUser[] = "fuzzuser";
constexpr char kPassword[] = "Pw-3f9Q!zz";
constexpr const char* kSecrets[] = {kPassword, "UHctM2Y5USF6eg==", "AGZ1enp1c2VyAFB3LTNmOVEheno="};

std::string g_log;

void Listen(int, const char* text, void*) {
  g_log += text;
  g_log += '\n';
}

bool Holds(const uint8_t* data, size_t size, const char* text) {
  const std::string served(reinterpret_cast<const char*>(data), size);
  return served.find(text) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static core::Settings* s = [] {
    auto* settings = new core::Settings();
    std::snprintf(settings->config.DataDir, sizeof settings->config.DataDir, "%s",
                  DataDir().c_str());
    std::snprintf(settings->config.OperatorName, sizeof settings->config.OperatorName, "other");
    std::snprintf(settings->config.CustomOperator.Domain,
                  sizeof settings->config.CustomOperator.Domain, "sms.example");
    settings->config.CustomOperator.SmsLen = 160;
    std::snprintf(settings->config.Nr, sizeof settings->config.Nr, "0170123456");
    std::snprintf(settings->config.Email, sizeof settings->config.Email, "me@example.org");
    std::snprintf(settings->config.SmtpPassword, sizeof settings->config.SmtpPassword, "%s",
                  kPassword);
    return settings;
  }();
  Clean(DataDir());
  for (const char* name : {"000.sms", "001.sms"}) {
    const std::string text = std::string("text of ") + name;
    plat::WriteFileAtomically(DataDir() + "/" + name, text.data(), text.size());
  }
  const int32_t modes[] = {core::kSecurityByPort, core::kSecurityNone, core::kSecurityStartTls,
                           core::kSecurityImplicit};
  s->config.SmtpSecurity = modes[(data[0] >> 5) & 3];
  std::snprintf(s->config.SmtpUsername, sizeof s->config.SmtpUsername, "%s",
                (data[0] & 0x10) ? kUser : "");
  s->config.CustomOperator.Type = data[0] & 1;

  fuzzing::ServedBytes server(data + 1, size - 1, data[0], NextSize);
  plat::Sockets* before = plat::SetSockets(&server);
  PassThroughTls tls;
  plat::Tls* tls_before = plat::SetTls(&tls);
  g_log.clear();
  core::EventLogClear();
  core::EventLogSetListener(Listen, nullptr);
  delivery::SmtpSendSpool(*s, "fuzz.example:587");
  core::EventLogSetListener(nullptr, nullptr);
  plat::SetTls(tls_before);
  plat::SetSockets(before);
  // No connection at all is right only where a login would go without TLS.
  if (server.closes > 1) std::abort();
  for (const char* secret : kSecrets) {
    if (g_log.find(secret) != std::string::npos && !Holds(data + 1, size - 1, secret)) {
      std::abort();
    }
  }
  return 0;
}
