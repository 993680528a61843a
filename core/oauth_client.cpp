// Form posts to an authorization server and the reading of its JSON
// answers (RFC 6749 section 5). Whatever the server says reaches an error
// line only as its error code and description, cut and made printable.
#include "core/oauth_client.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "platform/http.h"

namespace core {

namespace {

constexpr size_t kDetailChars = 200;
// A token response larger than this is no token response.
constexpr size_t kAnswerBytesMax = 64 * 1024;
// Longer than any real token, short enough for any line a server takes.
constexpr size_t kTokenCharsMax = 16 * 1024;

std::string Printable(const std::string& text) {
  std::vector<char> buf(kDetailChars + 1);
  CopyText(buf.data(), buf.size(), text.c_str());
  MakePrintable(buf.data());
  return buf.data();
}

// The platform's HTTP service as the transport: one session per post, the
// service's own certificate checks, no redirect followed (a token endpoint
// that redirects is answered as what it is).
HttpAnswer PlatformPost(const std::string& url, const std::string& form) {
  HttpAnswer a;
  std::unique_ptr<plat::HttpSession> session = plat::Web().Open();
  if (session == nullptr) {
    a.failure = "the system's HTTP library could not be set up";
    return a;
  }
  plat::HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
               {"Accept", "application/json"}};
  r.body = form;
  r.max_answer = kAnswerBytesMax;
  plat::HttpAnswer answer;
  bool sent = session->Send(r, &answer);
  std::fill(r.body.begin(), r.body.end(), '\0');
  if (!sent || answer.result != plat::HttpResult::kOk) {
    a.failure =
        "the server " + Printable(url) + " was not reached: " + plat::HttpResultText(answer.result);
    if (!answer.detail.empty()) a.failure += " (" + Printable(answer.detail) + ")";
    return a;
  }
  a.reached = true;
  a.status = answer.status;
  a.body = std::move(answer.body);
  return a;
}

std::atomic<FormPoster> g_poster{PlatformPost};

// An answer that is neither tokens nor an OAuth error: its status and, when
// it is short text, its words.
std::string OddAnswer(const HttpAnswer& a) {
  return "the server answered HTTP " + std::to_string(a.status) + " without a usable reply";
}

}  // namespace

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FormEncode(const FormFields& fields) {
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += '&';
    out += UrlEncode(f.first) + "=" + UrlEncode(f.second);
  }
  return out;
}

FormPoster SetFormPoster(FormPoster poster) {
  return g_poster.exchange(poster != nullptr ? poster : PlatformPost);
}

HttpAnswer PostForm(const std::string& url, const FormFields& fields) {
  if (url.compare(0, 8, "https://") != 0) {
    HttpAnswer a;
    a.failure = "the endpoint " + Printable(url) + " is not an https address";
    return a;
  }
  std::string form = FormEncode(fields);
  HttpAnswer a = g_poster.load()(url, form);
  std::fill(form.begin(), form.end(), '\0');
  return a;
}

TokenAnswer RequestTokens(const std::string& token_url, const FormFields& fields, int64_t now) {
  TokenAnswer t;
  HttpAnswer a = PostForm(token_url, fields);
  if (!a.reached) {
    t.detail = a.failure;
    return t;
  }
  JsonObject o;
  bool json = a.body.size() <= kAnswerBytesMax && ParseJsonObject(a.body, &o);
  std::fill(a.body.begin(), a.body.end(), '\0');
  if (!json) {
    t.detail = OddAnswer(a);
    return t;
  }
  if (a.status == 200) {
    const std::string type = JsonString(o, "token_type");
    t.tokens.access_token = JsonString(o, "access_token");
    t.tokens.refresh_token = JsonString(o, "refresh_token");
    int64_t expires_in = 0;
    // RFC 6749 leaves expires_in optional; without it the token is taken
    // for an hour, the usual life, and refreshed after.
    if (!JsonInteger(o, "expires_in", &expires_in) || expires_in <= 0) expires_in = 3600;
    t.tokens.expires_at = now + expires_in;
    t.tokens.account = AccountOfIdToken(JsonString(o, "id_token"));
    if (t.tokens.access_token.empty() || t.tokens.access_token.size() > kTokenCharsMax ||
        t.tokens.refresh_token.size() > kTokenCharsMax || !EqualNoCase(type.c_str(), "bearer")) {
      t.tokens = OAuthTokens{};
      t.detail = "the token endpoint sent no bearer token";
      return t;
    }
    t.kind = TokenAnswer::Kind::kTokens;
    for (auto& member : o) std::fill(member.second.text.begin(), member.second.text.end(), '\0');
    return t;
  }
  t.error = Printable(JsonString(o, "error"));
  if (t.error.empty()) {
    t.detail = OddAnswer(a);
    return t;
  }
  t.kind = TokenAnswer::Kind::kRefused;
  const std::string description = Printable(JsonString(o, "error_description"));
  t.detail = description.empty() ? t.error : t.error + ": " + description;
  return t;
}

FormFields ClientFields(const OAuthSettings& o) {
  FormFields f = {{"client_id", o.ClientId}};
  if (o.ClientSecret[0] != '\0') f.push_back({"client_secret", o.ClientSecret});
  return f;
}

bool RequestDeviceCode(const std::string& url, const FormFields& client, const std::string& scopes,
                       DeviceAuthorization* out, std::string* failure) {
  FormFields fields = client;
  fields.push_back({"scope", scopes});
  HttpAnswer a = PostForm(url, fields);
  if (!a.reached) {
    *failure = a.failure;
    return false;
  }
  JsonObject o;
  if (a.body.size() > kAnswerBytesMax || !ParseJsonObject(a.body, &o)) {
    *failure = OddAnswer(a);
    return false;
  }
  if (a.status != 200) {
    const std::string error = Printable(JsonString(o, "error"));
    const std::string description = Printable(JsonString(o, "error_description"));
    *failure = error.empty()         ? OddAnswer(a)
               : description.empty() ? error
                                     : error + ": " + description;
    return false;
  }
  DeviceAuthorization d;
  d.device_code = JsonString(o, "device_code");
  d.user_code = Printable(JsonString(o, "user_code"));
  // Google names it verification_url, as the draft of RFC 8628 did.
  d.verification_uri = JsonString(o, "verification_uri");
  if (d.verification_uri.empty()) d.verification_uri = JsonString(o, "verification_url");
  d.verification_uri = Printable(d.verification_uri);
  d.verification_uri_complete = Printable(JsonString(o, "verification_uri_complete"));
  if (!JsonInteger(o, "expires_in", &d.expires_in) || d.expires_in <= 0) d.expires_in = 600;
  if (!JsonInteger(o, "interval", &d.interval) || d.interval <= 0) d.interval = 5;
  if (d.device_code.empty() || d.user_code.empty() || d.verification_uri.empty() ||
      d.device_code.size() > kTokenCharsMax) {
    *failure = "the device authorization endpoint sent no code";
    return false;
  }
  *out = std::move(d);
  return true;
}

}  // namespace core
