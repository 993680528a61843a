// The stored tokens of a connection and their refresh before a visit. The
// record lives in the data folder as a secret; its text never reaches the
// log: error lines name the connection and the server's error code only.
#include "core/oauth_token.h"

#include <vector>

#include "core/base64.h"
#include "core/event_log.h"
#include "core/json.h"
#include "core/oauth_client.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "platform/thread.h"

namespace core {

namespace {

constexpr char kMicrosoftAuthorize[] =
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
constexpr char kMicrosoftToken[] = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
constexpr char kMicrosoftDevice[] =
    "https://login.microsoftonline.com/common/oauth2/v2.0/devicecode";
// "openid email" let the token response name the signed-in account.
constexpr char kMicrosoftPopScopes[] =
    "https://outlook.office.com/POP.AccessAsUser.All offline_access openid email";
constexpr char kMicrosoftSmtpScopes[] =
    "https://outlook.office.com/SMTP.Send offline_access openid email";
constexpr char kGoogleAuthorize[] = "https://accounts.google.com/o/oauth2/v2/auth";
constexpr char kGoogleToken[] = "https://oauth2.googleapis.com/token";
constexpr char kGoogleDevice[] = "https://oauth2.googleapis.com/device/code";
constexpr char kGoogleScopes[] = "https://mail.google.com/ openid email";

bool TokenText(const std::string& s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

const OAuthSettings& OAuthOf(const Config& c, OAuthLink link) {
  return link == OAuthLink::kMailbox ? c.Pop3OAuth : c.SmtpOAuth;
}

OAuthSettings& OAuthOf(Config& c, OAuthLink link) {
  return link == OAuthLink::kMailbox ? c.Pop3OAuth : c.SmtpOAuth;
}

const char* OAuthSecretName(OAuthLink link) {
  return link == OAuthLink::kMailbox ? "pop3-oauth" : "smtp-oauth";
}

const char* OAuthLinkName(OAuthLink link) {
  return link == OAuthLink::kMailbox ? "mailbox" : "gateway";
}

std::string FormatTokens(const OAuthTokens& t) {
  return "refresh_token=" + t.refresh_token + "\naccess_token=" + t.access_token +
         "\nexpires_at=" + std::to_string(t.expires_at) + "\naccount=" + t.account + "\n";
}

bool ParseTokens(const std::string& text, OAuthTokens* t) {
  OAuthTokens r;
  bool any = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (!TokenText(value)) return false;
    if (name == "refresh_token") {
      r.refresh_token = value;
    } else if (name == "access_token") {
      r.access_token = value;
    } else if (name == "account") {
      r.account = value;
    } else if (name == "expires_at") {
      JsonObject o;
      o["v"] = {JsonKind::kNumber, value};
      if (!JsonInteger(o, "v", &r.expires_at)) return false;
    } else {
      continue;  // a later version's field
    }
    any = true;
  }
  if (!any) return false;
  *t = std::move(r);
  return true;
}

TokenLoad LoadTokens(const Config& c, OAuthLink link, OAuthTokens* t) {
  std::string text;
  if (!plat::Secrets().Load(c.DataDir, OAuthSecretName(link), &text)) {
    return plat::LastError() == plat::kErrFileNotFound ? TokenLoad::kNone : TokenLoad::kUnreadable;
  }
  bool ok = ParseTokens(text, t);
  std::fill(text.begin(), text.end(), '\0');
  return ok ? TokenLoad::kOk : TokenLoad::kUnreadable;
}

bool SaveTokens(const Config& c, OAuthLink link, const OAuthTokens& t) {
  if (!TokenText(t.refresh_token) || !TokenText(t.access_token) || !TokenText(t.account)) {
    plat::SetLastError(0);
    return false;
  }
  std::string text = FormatTokens(t);
  bool ok = plat::Secrets().Save(c.DataDir, OAuthSecretName(link), text);
  std::fill(text.begin(), text.end(), '\0');
  return ok;
}

void ForgetAccessToken(const Config& c, OAuthLink link) {
  OAuthTokens t;
  if (LoadTokens(c, link, &t) != TokenLoad::kOk) return;
  t.access_token.clear();
  t.expires_at = 0;
  SaveTokens(c, link, t);
  std::fill(t.refresh_token.begin(), t.refresh_token.end(), '\0');
}

bool SignOut(const Config& c, OAuthLink link) {
  return plat::Secrets().Remove(c.DataDir, OAuthSecretName(link));
}

OAuthEndpoints EndpointsOf(const OAuthSettings& o, OAuthLink link) {
  OAuthEndpoints e;
  switch (o.Provider) {
    case kProviderMicrosoft:
      e = {kMicrosoftAuthorize, kMicrosoftToken, kMicrosoftDevice,
           link == OAuthLink::kMailbox ? kMicrosoftPopScopes : kMicrosoftSmtpScopes};
      break;
    case kProviderGoogle:
      e = {kGoogleAuthorize, kGoogleToken, kGoogleDevice, kGoogleScopes};
      break;
    default:
      e = {o.AuthorizeUrl, o.TokenUrl, o.DeviceUrl, ""};
      break;
  }
  if (o.Scopes[0] != '\0') e.scopes = o.Scopes;
  return e;
}

std::string AccountOfIdToken(const std::string& id_token) {
  size_t first = id_token.find('.');
  if (first == std::string::npos) return "";
  size_t second = id_token.find('.', first + 1);
  if (second == std::string::npos) return "";
  std::string payload;
  JsonObject claims;
  if (!Base64UrlDecode(id_token.substr(first + 1, second - first - 1), &payload) ||
      !ParseJsonObject(payload, &claims)) {
    return "";
  }
  for (const char* claim : {"email", "preferred_username", "upn"}) {
    std::string v = JsonString(claims, claim);
    if (!v.empty() && TokenText(v) && v.size() <= static_cast<size_t>(kLimitServer - 1)) return v;
  }
  return "";
}

bool TokenForVisit(const Config& c, OAuthLink link, const char* configured_user, std::string* user,
                   std::string* token) {
  const char* what = OAuthLinkName(link);
  OAuthTokens t;
  switch (LoadTokens(c, link, &t)) {
    case TokenLoad::kOk:
      break;
    case TokenLoad::kNone:
      EventLogError(kSeverityError, 0,
                    "The %s is not signed in: sign in (Sign in... in its settings, or "
                    "tellurio-cli sign-in%s)",
                    what, link == OAuthLink::kGateway ? " --smtp" : "");
      return false;
    case TokenLoad::kUnreadable:
      EventLogError(kSeverityError, plat::LastError(),
                    "The sign-in of the %s cannot be read: sign in again", what);
      return false;
  }
  const int64_t now = plat::Now();
  if (t.access_token.empty() || t.expires_at - kTokenMarginSeconds <= now) {
    if (t.refresh_token.empty()) {
      EventLogError(kSeverityError, 0, "The sign-in of the %s has expired: sign in again", what);
      return false;
    }
    const OAuthSettings& o = OAuthOf(c, link);
    const OAuthEndpoints e = EndpointsOf(o, link);
    FormFields f = {{"grant_type", "refresh_token"}, {"refresh_token", t.refresh_token}};
    for (auto& field : ClientFields(o)) f.push_back(field);
    TokenAnswer a = RequestTokens(e.token, f, now);
    std::fill(f[1].second.begin(), f[1].second.end(), '\0');
    if (a.kind == TokenAnswer::Kind::kRefused && a.error == "invalid_grant") {
      EventLogError(kSeverityError, 0,
                    "The sign-in of the %s is no longer valid (%s): sign in again", what,
                    a.detail.c_str());
      return false;
    }
    if (a.kind != TokenAnswer::Kind::kTokens) {
      EventLogError(kSeverityError, 0, "The sign-in of the %s could not be renewed: %s", what,
                    a.detail.c_str());
      return false;
    }
    // A server that does not rotate refresh tokens sends none back.
    if (a.tokens.refresh_token.empty()) a.tokens.refresh_token = t.refresh_token;
    if (a.tokens.account.empty()) a.tokens.account = t.account;
    t = std::move(a.tokens);
    if (!SaveTokens(c, link, t)) {
      // The visit can still use the new token; the next one refreshes again.
      EventLogError(kSeverityWarning, plat::LastError(),
                    "The renewed sign-in of the %s could not be stored", what);
    }
  }
  *user = configured_user != nullptr && configured_user[0] != '\0' ? configured_user : t.account;
  *token = t.access_token;
  std::fill(t.refresh_token.begin(), t.refresh_token.end(), '\0');
  std::fill(t.access_token.begin(), t.access_token.end(), '\0');
  return true;
}

}  // namespace core
