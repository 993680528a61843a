// The two sign-in flows. The browser's redirect comes from outside (any
// local program can connect to the listener): its request is read with a
// bound on bytes and time, and its state must be the one this sign-in sent
// before its code is used. The tokens are stored and never shown.
#include "core/oauth_flow.h"

#include <cstring>
#include <vector>

#include "core/base64.h"
#include "core/line_reader.h"
#include "core/text.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace core {

namespace {

constexpr size_t kRequestBytesMax = 8192;
constexpr uint32_t kRequestMs = 10000;
constexpr uint32_t kWaitSliceMs = 200;
constexpr int64_t kSlowDownSeconds = 5;  // RFC 8628 section 3.5

bool RandomText(size_t bytes, std::string* out) {
  std::vector<unsigned char> raw(bytes);
  if (!plat::RandomBytes(raw.data(), raw.size())) return false;
  *out = Base64UrlEncode(std::string(raw.begin(), raw.end()));
  return true;
}

bool Https(const std::string& url) {
  return url.compare(0, 8, "https://") == 0;
}

// The value of name in a query text ("a=1&b=2"); false when absent.
bool QueryValue(const std::string& query, const char* name, std::string* value) {
  const std::string want = std::string(name) + "=";
  size_t at = 0;
  while (at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    if (query.compare(at, want.size(), want) == 0) {
      return UrlDecode(query.substr(at + want.size(), end - at - want.size()), value);
    }
    at = end + 1;
  }
  return false;
}

void SendText(plat::Socket s, const char* status, const char* page) {
  std::string reply = std::string("HTTP/1.1 ") + status +
                      "\r\nContent-Type: text/html; charset=us-ascii\r\nContent-Length: " +
                      std::to_string(std::strlen(page)) + "\r\nConnection: close\r\n\r\n" + page;
  SendAll(s, reply.data(), reply.size());
}

// Reads a request's head; its target ("/?code=...") in *target. False when
// it is not an HTTP GET or broke a bound.
bool ReadRequest(plat::Socket s, std::string* target) {
  plat::Net().SetTimeouts(s, kRequestMs, kRequestMs);
  LineReader reader(s);
  reader.SetReplyBudget(kRequestBytesMax, kRequestMs);
  char line[kRequestBytesMax];
  if (!reader.ReadLine(line, sizeof line)) return false;
  const std::string request = line;
  // The rest of the head is read and dropped, so the browser sees an answer
  // to a whole request.
  while (reader.ReadLine(line, sizeof line) && line[0] != '\0') {
  }
  if (request.compare(0, 4, "GET ") != 0) return false;
  size_t end = request.find(' ', 4);
  if (end == std::string::npos) return false;
  *target = request.substr(4, end - 4);
  return true;
}

SignInOutcome Failure(std::string text) {
  SignInOutcome o;
  o.failure = std::move(text);
  return o;
}

SignInOutcome Store(const Config& c, OAuthLink link, const TokenAnswer& a) {
  if (a.kind != TokenAnswer::Kind::kTokens) return Failure(a.detail);
  if (!SaveTokens(c, link, a.tokens)) {
    return Failure("the sign-in could not be stored in the data folder (error " +
                   std::to_string(plat::LastError()) + ")");
  }
  SignInOutcome o;
  o.ok = true;
  o.account = a.tokens.account;
  return o;
}

}  // namespace

bool UrlDecode(const std::string& text, std::string* out) {
  std::string r;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      r += ' ';
    } else if (c != '%') {
      r += c;
    } else {
      if (i + 2 >= text.size()) return false;
      int v = 0;
      for (int k = 1; k <= 2; ++k) {
        char h = text[i + static_cast<size_t>(k)];
        int d = (h >= '0' && h <= '9')   ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
        if (d < 0) return false;
        v = v * 16 + d;
      }
      r += static_cast<char>(v);
      i += 2;
    }
  }
  *out = std::move(r);
  return true;
}

bool MakeVerifier(std::string* verifier) {
  return RandomText(32, verifier);
}

std::string PkceChallenge(const std::string& verifier) {
  uint8_t digest[32];
  if (!plat::Sha256(verifier.data(), verifier.size(), digest)) return "";
  return Base64UrlEncode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

bool BrowserSignIn::Start(const Config& c, OAuthLink link, std::string* failure) {
  config_ = c;
  link_ = link;
  const OAuthSettings& o = OAuthOf(c, link);
  const OAuthEndpoints e = EndpointsOf(o, link);
  if (o.ClientId[0] == '\0') {
    *failure = "no client ID is set (the app registration's application ID)";
    return false;
  }
  if (!Https(e.authorize) || !Https(e.token)) {
    *failure = "the authorization and token endpoints must be https addresses";
    return false;
  }
  std::string challenge;
  if (!MakeVerifier(&verifier_) || !RandomText(16, &state_) ||
      (challenge = PkceChallenge(verifier_)).empty()) {
    *failure = "the system gave no random bytes";
    return false;
  }
  listener_ = plat::NewLoopbackListener();
  uint16_t port = 0;
  if (!listener_->Open(&port)) {
    *failure = "cannot listen on 127.0.0.1 (error " + std::to_string(listener_->LastError()) + ")";
    return false;
  }
  redirect_uri_ = "http://127.0.0.1:" + std::to_string(port) + "/";
  FormFields q = {{"response_type", "code"},
                  {"client_id", o.ClientId},
                  {"redirect_uri", redirect_uri_},
                  {"scope", e.scopes},
                  {"state", state_},
                  {"code_challenge", challenge},
                  {"code_challenge_method", "S256"}};
  // Google hands out a refresh token only when offline access is asked for,
  // and again only with a new consent.
  if (o.Provider == kProviderGoogle) {
    q.push_back({"access_type", "offline"});
    q.push_back({"prompt", "consent"});
  }
  address_ = e.authorize + (e.authorize.find('?') == std::string::npos ? "?" : "&") + FormEncode(q);
  return true;
}

SignInOutcome BrowserSignIn::Finish(const std::function<bool()>& cancelled, uint32_t timeout_ms) {
  if (listener_ == nullptr) return Failure("the sign-in was not started");
  const uint64_t start = plat::TickMs();
  for (;;) {
    if (cancelled()) return Failure("the sign-in was cancelled");
    if (plat::TickMs() - start >= timeout_ms) {
      return Failure("no answer came from the browser within " + std::to_string(timeout_ms / 1000) +
                     " seconds");
    }
    bool timed_out = false;
    plat::OwnedSocket s(listener_->Accept(kWaitSliceMs, &timed_out));
    if (!s.valid()) {
      if (timed_out) continue;
      return Failure("the listener on 127.0.0.1 failed (error " +
                     std::to_string(listener_->LastError()) + ")");
    }
    std::string target;
    if (!ReadRequest(s.get(), &target)) continue;
    const size_t q = target.find('?');
    if (target.substr(0, q) != "/") {
      // The browser's own requests (a site icon) are no answer.
      SendText(s.get(), "404 Not Found", "<html><body>Not found.</body></html>");
      continue;
    }
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    std::string state, code, error, description;
    QueryValue(query, "error_description", &description);
    const bool has_error = QueryValue(query, "error", &error);
    const bool has_code = QueryValue(query, "code", &code);
    if (!QueryValue(query, "state", &state) || state != state_) {
      SendText(s.get(), "400 Bad Request",
               "<html><body>This answer does not belong to the sign-in of Tellurio.</body></html>");
      return Failure("the browser's answer did not carry this sign-in's state");
    }
    if (has_error || !has_code) {
      SendText(s.get(), "200 OK",
               "<html><body>The sign-in was not completed. You can close this window.</body>"
               "</html>");
      std::vector<char> shown(200);
      CopyText(shown.data(), shown.size(),
               (error + (description.empty() ? "" : ": ") + description).c_str());
      MakePrintable(shown.data());
      return Failure(std::string("the provider refused the sign-in: ") + shown.data());
    }
    SendText(s.get(), "200 OK",
             "<html><body>Tellurio is signed in. You can close this window.</body></html>");
    s.Reset();
    listener_.reset();
    const OAuthSettings& o = OAuthOf(config_, link_);
    FormFields f = {{"grant_type", "authorization_code"},
                    {"code", code},
                    {"redirect_uri", redirect_uri_},
                    {"code_verifier", verifier_}};
    for (auto& field : ClientFields(o)) f.push_back(field);
    return Store(config_, link_, RequestTokens(EndpointsOf(o, link_).token, f, plat::Now()));
  }
}

SignInOutcome DeviceSignIn(const Config& c, OAuthLink link, ShowDeviceCode show, void* context,
                           const std::function<bool()>& cancelled) {
  const OAuthSettings& o = OAuthOf(c, link);
  const OAuthEndpoints e = EndpointsOf(o, link);
  if (o.ClientId[0] == '\0') {
    return Failure("no client ID is set (the app registration's application ID)");
  }
  if (!Https(e.device) || !Https(e.token)) {
    return Failure("the device authorization and token endpoints must be https addresses");
  }
  DeviceAuthorization d;
  std::string failure;
  if (!RequestDeviceCode(e.device, ClientFields(o), e.scopes, &d, &failure)) {
    return Failure("no device code: " + failure);
  }
  show(d, context);
  int64_t interval = d.interval;
  const uint64_t end = plat::TickMs() + static_cast<uint64_t>(d.expires_in) * 1000;
  FormFields f = {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                  {"device_code", d.device_code}};
  for (auto& field : ClientFields(o)) f.push_back(field);
  for (;;) {
    for (uint64_t waited = 0; waited < static_cast<uint64_t>(interval) * 1000;
         waited += kWaitSliceMs) {
      if (cancelled()) return Failure("the sign-in was cancelled");
      plat::SleepMs(kWaitSliceMs);
    }
    if (plat::TickMs() >= end) return Failure("the code expired before it was approved");
    TokenAnswer a = RequestTokens(e.token, f, plat::Now());
    if (a.kind == TokenAnswer::Kind::kRefused && a.error == "authorization_pending") continue;
    if (a.kind == TokenAnswer::Kind::kRefused && a.error == "slow_down") {
      interval += kSlowDownSeconds;
      continue;
    }
    if (a.kind == TokenAnswer::Kind::kRefused && a.error == "access_denied") {
      return Failure("the sign-in was refused");
    }
    if (a.kind == TokenAnswer::Kind::kRefused && a.error == "expired_token") {
      return Failure("the code expired before it was approved");
    }
    return Store(c, link, a);
  }
}

}  // namespace core
