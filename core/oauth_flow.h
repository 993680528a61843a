// Signing in: the two ways a connection gets its first tokens. In the
// browser: the authorization code grant with PKCE (RFC 7636) and a
// redirect to a listener on 127.0.0.1 (RFC 8252). Without a browser: the
// device authorization grant (RFC 8628), for tellurio-cli. Either ends with
// the tokens stored as the connection's secret, or with a failure text
// that names no token.
#pragma once
#include <functional>
#include <cstdint>
#include <memory>
#include <string>

#include "core/oauth_client.h"
#include "core/oauth_token.h"
#include "platform/listener.h"

namespace core {

struct SignInOutcome {
  bool ok = false;
  std::string account;  // the signed-in account, "" when the provider named none
  std::string failure;  // printable, when !ok
};

// A PKCE verifier of 43 characters from 32 random bytes (false when the
// system's generator fails), and the S256 challenge of a verifier.
bool MakeVerifier(std::string* verifier);
std::string PkceChallenge(const std::string& verifier);

// How long a browser sign-in waits for the redirect before it gives up.
constexpr uint32_t kBrowserSignInMs = 5 * 60 * 1000;

class BrowserSignIn {
 public:
  // The listener, the verifier, the state and the authorization address;
  // false with *failure (no client ID or endpoint, no listener, no random
  // bytes).
  bool Start(const Config& c, OAuthLink link, std::string* failure);
  // The address to open in the browser; its redirect_uri is
  // "http://127.0.0.1:PORT/".
  const std::string& address() const { return address_; }
  // Waits for the redirect (at most timeout_ms; cancelled() answering true
  // gives up within a fraction of a second), answers the browser with a
  // short page, checks the state, exchanges the code with its verifier and
  // stores the tokens.
  SignInOutcome Finish(const std::function<bool()>& cancelled,
                       uint32_t timeout_ms = kBrowserSignInMs);

 private:
  Config config_{};
  OAuthLink link_ = OAuthLink::kMailbox;
  std::unique_ptr<plat::Listener> listener_;
  std::string redirect_uri_;
  std::string verifier_;
  std::string state_;
  std::string address_;
};

// The device flow: asks for a code, hands it to show (to print or display),
// polls the token endpoint at the interval the server asks for (5 s more at
// each slow_down) until the user has approved, refused or the code expired,
// and stores the tokens. cancelled() answering true gives up.
using ShowDeviceCode = void (*)(const DeviceAuthorization& d, void* context);
SignInOutcome DeviceSignIn(const Config& c, OAuthLink link, ShowDeviceCode show, void* context,
                           const std::function<bool()>& cancelled);

// Percent-decoding of a query value ("+" as a blank); false on a bad escape.
bool UrlDecode(const std::string& text, std::string* out);

}  // namespace core
