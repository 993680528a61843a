// The OAuth 2.0 tokens of one connection (the mailbox or the gateway): kept
// as a secret of the data folder (platform/secrets.h), never in the
// configuration, the log or on screen; refreshed before a visit when the
// access token has expired. A refused refresh is one error line saying to
// sign in again, and the visit does not happen.
#pragma once
#include <cstdint>
#include <string>

#include "core/config.h"

namespace core {

enum class OAuthLink { kMailbox, kGateway };

const OAuthSettings& OAuthOf(const Config& c, OAuthLink link);
OAuthSettings& OAuthOf(Config& c, OAuthLink link);
// The secret's name in the data folder: "pop3-oauth", "smtp-oauth".
const char* OAuthSecretName(OAuthLink link);
// "mailbox", "gateway": how error lines name the connection.
const char* OAuthLinkName(OAuthLink link);

struct OAuthTokens {
  std::string refresh_token;
  std::string access_token;
  int64_t expires_at = 0;  // seconds since 1970 when the access token ends; 0 unknown
  std::string account;     // the signed-in account as the provider named it
};

// An access token this close to its end is refreshed first, so that it
// does not run out during the visit.
constexpr int64_t kTokenMarginSeconds = 60;

// The record as stored ("name=value" lines) and back; false when text is
// no such record or a token holds a byte a token may not (RFC 6749 allows
// printable ASCII only).
std::string FormatTokens(const OAuthTokens& t);
bool ParseTokens(const std::string& text, OAuthTokens* t);

enum class TokenLoad { kOk, kNone, kUnreadable };
TokenLoad LoadTokens(const Config& c, OAuthLink link, OAuthTokens* t);
bool SaveTokens(const Config& c, OAuthLink link, const OAuthTokens& t);
// After a server refused the access token (it ended early, or was
// revoked): the stored one is forgotten, so the next visit renews it with
// the refresh token first.
void ForgetAccessToken(const Config& c, OAuthLink link);
// Signs out: the stored tokens are removed. True when none is left.
bool SignOut(const Config& c, OAuthLink link);

// The endpoints and scopes a connection signs in with: Microsoft's and
// Google's own, or the configured ones (kProviderOther); the configured
// scopes replace the provider's when given.
struct OAuthEndpoints {
  std::string authorize;
  std::string token;
  std::string device;
  std::string scopes;
};
OAuthEndpoints EndpointsOf(const OAuthSettings& o, OAuthLink link);

// Before a visit: the user name and access token to log in with, after a
// refresh when the stored one has expired (the new tokens are stored).
// The name is the configured user name, or the signed-in account when that
// is empty. False after one error line (not signed in, refresh refused:
// "sign in again", the token endpoint not reached).
bool TokenForVisit(const Config& c, OAuthLink link, const char* configured_user, std::string* user,
                   std::string* token);

// The account a token response names in its ID token (the "email" claim,
// else "preferred_username", else "upn"); "" when there is none. The ID
// token came straight from the token endpoint over TLS, so its signature
// is not checked (OpenID Connect Core 3.1.3.7): it only names the account
// for the user to see.
std::string AccountOfIdToken(const std::string& id_token);

}  // namespace core
