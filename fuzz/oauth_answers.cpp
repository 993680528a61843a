// Fuzz target: what an authorization server or a mail server sends back to
// a sign-in: a token endpoint's answer (JSON, read for tokens or an OAuth
// error), the error challenge of a refused bearer token, an ID token's
// claims, a redirect's query value, and the stored token record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/base64.h"
#include "core/json.h"
#include "core/oauth_client.h"
#include "core/oauth_flow.h"
#include "core/oauth_token.h"
#include "core/sasl.h"

namespace {

std::string g_body;
int g_status = 200;

core::HttpAnswer Served(const std::string&, const std::string&) {
  core::HttpAnswer a;
  a.reached = true;
  a.status = g_status;
  a.body = g_body;
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool installed = (core::SetFormPoster(Served), true);
  (void)installed;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  g_status = (data[0] & 1) != 0 ? 200 : 400;
  g_body = text;
  core::JsonObject object;
  core::ParseJsonObject(text, &object);
  core::BearerErrorText(text);
  core::BearerErrorText(core::Base64Encode(text));
  core::AccountOfIdToken(text);
  core::AccountOfIdToken("h." + core::Base64UrlEncode(text) + ".s");
  std::string decoded;
  core::UrlDecode(text, &decoded);
  core::OAuthTokens tokens;
  core::ParseTokens(text, &tokens);
  core::RequestTokens("https://127.0.0.1/token", {{"grant_type", "refresh_token"}}, 0);
  core::DeviceAuthorization device;
  std::string failure;
  core::RequestDeviceCode("https://127.0.0.1/device", {{"client_id", "c"}}, "s", &device, &failure);
  return 0;
}
