// The calls the program makes to an OAuth 2.0 authorization server: the
// token endpoint (authorization code with PKCE, RFC 7636; refresh, RFC 6749
// section 6; device code, RFC 8628 section 3.4) and the device
// authorization endpoint (RFC 8628 section 3.1), each a form post over
// https. Answers are read as JSON with bounds; tokens go only into the
// returned record, never into a failure text.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/oauth_token.h"

namespace core {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Percent-encoding of RFC 3986 (everything but letters, digits and "-._~"),
// and a form of such pairs joined by "&".
std::string UrlEncode(const std::string& text);
std::string FormEncode(const FormFields& fields);

// What a form post brought back.
struct HttpAnswer {
  bool reached = false;  // a reply arrived (any status)
  int status = 0;
  std::string body;
  std::string failure;  // why none arrived, printable
};

// The transport of the form posts: the platform's HTTP service
// (platform/http.h) unless a test installs another; SetFormPoster(nullptr) restores it and returns
// the one in use before.
using FormPoster = HttpAnswer (*)(const std::string& url, const std::string& form);
FormPoster SetFormPoster(FormPoster poster);
HttpAnswer PostForm(const std::string& url, const FormFields& fields);

struct TokenAnswer {
  enum class Kind { kTokens, kRefused, kFailed };
  Kind kind = Kind::kFailed;
  OAuthTokens tokens;  // kTokens: refresh_token empty when none was sent
  std::string error;   // kRefused: the OAuth error code ("invalid_grant", "slow_down", ...)
  std::string detail;  // printable words for an error line
};

// Posts fields to the token endpoint; now (seconds since 1970) turns
// "expires_in" into the record's end time.
TokenAnswer RequestTokens(const std::string& token_url, const FormFields& fields, int64_t now);

struct DeviceAuthorization {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;  // may be empty
  int64_t expires_in = 0;
  int64_t interval = 5;  // seconds between polls (RFC 8628: 5 when not given)
};

// The form fields that name the client: its ID, and the client secret
// where the user's registration has one.
FormFields ClientFields(const OAuthSettings& o);

// Asks the device authorization endpoint for a code for the client
// (ClientFields); false with *failure set (printable) when it could not be
// had.
bool RequestDeviceCode(const std::string& url, const FormFields& client, const std::string& scopes,
                       DeviceAuthorization* out, std::string* failure);

}  // namespace core
