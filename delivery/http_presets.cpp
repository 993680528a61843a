// The providers' requests and the verdicts on their answers. Every value
// from the settings or the text is escaped for the place it goes (form,
// JSON, query, path); a value that cannot be put there safely is refused
// as a settings fault, never sent half-escaped.
#include "delivery/http_presets.h"

#include <cstring>
#include <string>

#include "core/base64.h"
#include "core/json_text.h"
#include "core/utf8.h"
#include "core/text.h"
#include "delivery/sms_codec.h"

namespace delivery {

namespace {

const HttpProviderInfo kProviders[kHttpProviderCount] = {
    {HttpProvider::kTwilio, "twilio", "Twilio", "https://api.twilio.com",
     "Messaging REST API 2010-04-01", "Account SID", "Auth token", "From or service SID"},
    {HttpProvider::kVonage, "vonage", "Vonage (Nexmo) SMS API", "https://rest.nexmo.com",
     "SMS API (rest.nexmo.com/sms/json)", "API key", "API secret", "From (number or name)"},
    {HttpProvider::kClickSend, "clicksend", "ClickSend", "https://rest.clicksend.com",
     "REST API v3", "User name", "API key", "From (optional)"},
    {HttpProvider::kBulkSms, "bulksms", "BulkSMS", "https://api.bulksms.com", "JSON REST API v1",
     "Token ID or user name", "Token secret or password", "From (optional)"},
    {HttpProvider::kSmsGateLocal, "smsgate-local", "SMS Gateway for Android (phone)", "",
     "local server API (POST /message)", "User name", "Password", nullptr},
    {HttpProvider::kSmsGateCloud, "smsgate-cloud", "SMS Gateway for Android (cloud)",
     "https://api.sms-gate.app", "3rd-party API v1", "User name", "Password", nullptr},
    {HttpProvider::kNtfy, "ntfy", "ntfy push", "https://ntfy.sh", "publish API (POST /<topic>)",
     "Topic", "Access token (optional)", "Title (optional)"},
    {HttpProvider::kGotify, "gotify", "Gotify push", "", "REST API (POST /message)", nullptr,
     "Application token", "Title (optional)"},
    {HttpProvider::kGeneric, "generic", "Other (URL and template)", "", "as configured",
     "User name (optional)", "Token or password", "Sender"},
};

constexpr char kDefaultTitle[] = "Tellurio";
constexpr int kPushPriority = 5;
// The separator of the generic form's header lines in one registry value
// (a bar is not allowed in a header's name).
constexpr char kHeaderSeparator = '|';

std::string Field(const char* text) {
  return std::string(text != nullptr ? text : "");
}

// The base URL without a trailing "/": the user's when given, else the
// provider's own.
std::string Base(const core::Config& c, HttpProvider id) {
  std::string base = c.HttpUrl[0] != '\0' ? c.HttpUrl : ProviderInfo(id).url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

bool OnlyChars(const std::string& text, const char* allowed_extra) {
  if (text.empty()) return false;
  for (unsigned char ch : text) {
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
          std::strchr(allowed_extra, ch) != nullptr)) {
      return false;
    }
  }
  return true;
}

void Header(plat::HttpRequest* r, const char* name, const std::string& value) {
  r->headers.emplace_back(name, value);
}

void Basic(plat::HttpRequest* r, const std::string& user, const std::string& secret) {
  Header(r, "Authorization", "Basic " + BasicCredentials(user, secret));
}

// A header value from the settings or the text that may hold anything: as
// is when it is printable ASCII, else as an RFC 2047 encoded word (which
// ntfy decodes), so no byte can end the header.
std::string HeaderText(const std::string& text) {
  bool plain = true;
  for (unsigned char ch : text) plain = plain && ch >= 0x20 && ch < 0x7F;
  if (plain) return text;
  return "=?UTF-8?B?" + core::Base64Encode(text) + "?=";
}

// The number as typed, without the separators people write in it.
std::string CleanNumber(const std::string& number) {
  std::string out;
  for (char ch : number) {
    if (ch != ' ' && ch != '-' && ch != '/' && ch != '.' && ch != '(' && ch != ')') out += ch;
  }
  return out;
}

enum class Escaping { kNone, kForm, kJson, kQuery };

Escaping BodyEscaping(const plat::HttpHeaders& headers) {
  for (const auto& h : headers) {
    if (!core::EqualNoCase(h.first.c_str(), "Content-Type")) continue;
    if (core::ContainsText(h.second.c_str(), "json") != nullptr) return Escaping::kJson;
    if (core::ContainsText(h.second.c_str(), "x-www-form-urlencoded") != nullptr) {
      return Escaping::kForm;
    }
  }
  return Escaping::kNone;
}

std::string Escaped(const std::string& value, Escaping how) {
  switch (how) {
    case Escaping::kForm:
      return core::FormEscape(value);
    case Escaping::kQuery:
      return core::QueryEscape(value);
    case Escaping::kJson: {
      const std::string quoted = core::JsonQuote(value);
      return quoted.substr(1, quoted.size() - 2);
    }
    case Escaping::kNone:
      break;
  }
  return value;
}

// The template with {number}, {text}, {sender}, {account} and {token}
// replaced by their values escaped as how says. One pass: a value that
// holds a placeholder's name is never expanded again.
std::string Expand(const std::string& tmpl, const std::string& number, const std::string& text,
                   const core::Config& c, Escaping how) {
  const std::pair<const char*, std::string> values[] = {
      {"{number}", number},
      {"{text}", text},
      {"{sender}", Field(c.HttpSender)},
      {"{account}", Field(c.HttpAccount)},
      {"{token}", Field(c.HttpToken)},
  };
  std::string out;
  size_t at = 0;
  while (at < tmpl.size()) {
    bool replaced = false;
    if (tmpl[at] == '{') {
      for (const auto& v : values) {
        const size_t n = std::strlen(v.first);
        if (tmpl.compare(at, n, v.first) == 0) {
          out += Escaped(v.second, how);
          at += n;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += tmpl[at++];
  }
  return out;
}

bool Generic(const core::Config& c, const std::string& number, const std::string& text,
             plat::HttpRequest* r, std::string* error) {
  if (c.HttpUrl[0] == '\0') {
    *error = "no URL is set for the provider (HttpUrl)";
    return false;
  }
  r->method = c.HttpMethod[0] != '\0' ? c.HttpMethod : "POST";
  const std::string lines = c.HttpHeaders;
  size_t at = 0;
  while (at < lines.size()) {
    size_t end = lines.find(kHeaderSeparator, at);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Headers take the settings' values as they are: a line break in one
    // is refused by the service before anything is sent.
    r->headers.emplace_back(name, Expand(value, number, text, c, Escaping::kNone));
  }
  if (c.HttpAccount[0] != '\0') Basic(r, c.HttpAccount, c.HttpToken);
  r->url = Expand(c.HttpUrl, number, text, c, Escaping::kQuery);
  r->body = Expand(c.HttpBody, number, text, c, BodyEscaping(r->headers));
  return true;
}

std::string Printable(std::string text) {
  for (char& ch : text) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7F) ch = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  text.resize(core::CharBoundaryAtOrBefore(text, kHttpErrorTextChars));
  return text;
}

// The provider's words for a refusal, from the fields it documents for
// them; the start of the body when none is there.
std::string ErrorText(HttpProvider id, const plat::HttpAnswer& a) {
  static const char* const kTwilio[] = {"message", nullptr};
  static const char* const kVonage[] = {"error-text", nullptr};
  static const char* const kClickSend[] = {"response_msg", nullptr};
  static const char* const kBulkSms[] = {"detail", "title", nullptr};
  static const char* const kSmsGate[] = {"message", "error", nullptr};
  static const char* const kNtfy[] = {"error", nullptr};
  static const char* const kGotify[] = {"errorDescription", "error", nullptr};
  static const char* const kAny[] = {"message",     "error_text", "error-text", "detail",
                                     "description", "error",      "title",      nullptr};
  const char* const* fields = kAny;
  switch (id) {
    case HttpProvider::kTwilio:
      fields = kTwilio;
      break;
    case HttpProvider::kVonage:
      fields = kVonage;
      break;
    case HttpProvider::kClickSend:
      fields = kClickSend;
      break;
    case HttpProvider::kBulkSms:
      fields = kBulkSms;
      break;
    case HttpProvider::kSmsGateLocal:
    case HttpProvider::kSmsGateCloud:
      fields = kSmsGate;
      break;
    case HttpProvider::kNtfy:
      fields = kNtfy;
      break;
    case HttpProvider::kGotify:
      fields = kGotify;
      break;
    case HttpProvider::kGeneric:
      break;
  }
  std::string value;
  for (const char* const* f = fields; *f != nullptr; ++f) {
    if (core::JsonField(a.body, *f, &value) && !value.empty() && value != "null") {
      std::string code;
      if (id == HttpProvider::kTwilio && core::JsonField(a.body, "code", &code)) {
        value = code + " " + value;
      }
      return Printable(value);
    }
  }
  value = Printable(a.body);
  return value.empty() ? "HTTP status " + std::to_string(a.status) : value;
}

HttpJudgement Judged(HttpVerdict verdict, std::string text) {
  HttpJudgement j;
  j.verdict = verdict;
  j.text = Printable(std::move(text));
  return j;
}

// Vonage answers 200 to every request it read and gives each part's
// verdict as "status" (its SMS API error codes).
HttpJudgement JudgeVonage(const plat::HttpAnswer& a) {
  std::string status;
  if (!core::JsonField(a.body, "status", &status)) {
    return Judged(HttpVerdict::kRetry, "answer without a status");
  }
  std::string words;
  core::JsonField(a.body, "error-text", &words);
  const std::string text = "status " + status + (words.empty() ? "" : " " + words);
  if (status == "0") return Judged(HttpVerdict::kDelivered, "");
  if (status == "1" || status == "5") return Judged(HttpVerdict::kRetry, text);
  // Key or secret, a barred account, no credit, too many binds, no HTTP
  // access, a signature: none of these is the text's fault.
  static const char* const kAccount[] = {"4", "8", "9", "10", "11", "14", "32"};
  for (const char* code : kAccount) {
    if (status == code) return Judged(HttpVerdict::kCredentials, text);
  }
  return Judged(HttpVerdict::kRefused, text);
}

// ClickSend takes the request and gives each message's verdict inside it.
HttpJudgement JudgeClickSend(const plat::HttpAnswer& a) {
  std::string status;
  if (!core::JsonField(a.body, "status", &status)) {
    std::string code;
    if (core::JsonField(a.body, "response_code", &code) && code == "SUCCESS") {
      return Judged(HttpVerdict::kDelivered, "");
    }
    return Judged(HttpVerdict::kRetry, "answer without a message status");
  }
  if (status == "SUCCESS") return Judged(HttpVerdict::kDelivered, "");
  if (status == "INSUFFICIENT_CREDIT") return Judged(HttpVerdict::kCredentials, status);
  return Judged(HttpVerdict::kRefused, status);
}

HttpJudgement JudgeGenericSuccess(const core::Config& c, const plat::HttpAnswer& a) {
  const std::string rule = c.HttpSuccess;
  if (rule.empty()) return Judged(HttpVerdict::kDelivered, "");
  const size_t eq = rule.find('=');
  const std::string name = rule.substr(0, eq);
  std::string value;
  if (!core::JsonField(a.body, name, &value)) {
    return Judged(HttpVerdict::kRefused, "answer without \"" + name + "\"");
  }
  if (eq == std::string::npos || value == rule.substr(eq + 1)) {
    return Judged(HttpVerdict::kDelivered, "");
  }
  HttpJudgement j = Judged(HttpVerdict::kRefused, name + " " + value);
  const std::string words = ErrorText(HttpProvider::kGeneric, a);
  if (!words.empty()) j.text = Printable(j.text + ": " + words);
  return j;
}

}  // namespace

const HttpProviderInfo& ProviderInfo(HttpProvider id) {
  return kProviders[static_cast<int>(id)];
}

const HttpProviderInfo& ProviderInfoAt(int index) {
  if (index < 0 || index >= kHttpProviderCount) index = 0;
  return kProviders[index];
}

bool FindProvider(const char* key, HttpProvider* id) {
  for (const auto& p : kProviders) {
    if (core::EqualNoCase(key, p.key)) {
      *id = p.id;
      return true;
    }
  }
  return false;
}

std::string BasicCredentials(const std::string& user, const std::string& secret) {
  return core::Base64Encode(user + ":" + secret);
}

bool E164(const char* number, std::string* out) {
  std::string n = CleanNumber(Field(number));
  if (n.compare(0, 2, "00") == 0) n.replace(0, 2, "+");
  if (n.size() < 2 || n[0] != '+' || n[1] == '0') return false;
  const size_t digits = n.size() - 1;
  if (digits < 6 || digits > 15 || n.find_first_not_of("0123456789", 1) != std::string::npos) {
    return false;
  }
  *out = n;
  return true;
}

bool BuildHttpSms(const core::Config& c, HttpProvider id, const std::string& number,
                  const std::string& text, plat::HttpRequest* r, std::string* error) {
  *r = plat::HttpRequest();
  r->timeout_ms = kHttpSmsTimeoutMs;
  r->max_answer = kHttpSmsAnswerBytes;
  r->method = "POST";
  const HttpProviderInfo& info = ProviderInfo(id);
  const std::string base = Base(c, id);
  const std::string account = c.HttpAccount;
  const std::string token = c.HttpToken;
  const std::string sender = c.HttpSender;
  // The SMS codec's own test: a text it would send in the 7-bit alphabet
  // needs no Unicode flag.
  const bool gsm = IsGsm7Text(text);
  std::string e164;
  const bool international = E164(number.c_str(), &e164);
  const auto need = [&](bool ok, const std::string& what) {
    if (!ok) *error = what + " (" + info.name + ")";
    return ok;
  };
  if (id != HttpProvider::kGeneric && !need(!base.empty(), "no URL is set for the provider")) {
    return false;
  }
  const bool wants_e164 = id == HttpProvider::kTwilio || id == HttpProvider::kVonage ||
                          id == HttpProvider::kClickSend || id == HttpProvider::kBulkSms;
  if (wants_e164 && !need(international,
                          "the phone number must be international, + and the "
                          "country code")) {
    return false;
  }
  switch (id) {
    case HttpProvider::kTwilio: {
      // Account SIDs are "AC" and hex digits; nothing else may go into the
      // path.
      if (!need(OnlyChars(account, ""), "the account SID is missing or not a SID") ||
          !need(!token.empty(), "the auth token is missing") ||
          !need(!sender.empty(), "a From number or messaging service SID is needed")) {
        return false;
      }
      r->url = base + "/2010-04-01/Accounts/" + account + "/Messages.json";
      Basic(r, account, token);
      Header(r, "Content-Type", "application/x-www-form-urlencoded");
      const bool service = sender.size() == 34 && sender.compare(0, 2, "MG") == 0;
      r->body = "To=" + core::FormEscape(e164) + (service ? "&MessagingServiceSid=" : "&From=") +
                core::FormEscape(sender) + "&Body=" + core::FormEscape(text);
      return true;
    }
    case HttpProvider::kVonage: {
      if (!need(!account.empty() && !token.empty(), "the API key and secret are needed") ||
          !need(!sender.empty(), "a From number or name is needed")) {
        return false;
      }
      r->url = base + "/sms/json";
      Header(r, "Content-Type", "application/x-www-form-urlencoded");
      // Vonage takes international numbers without the "+".
      r->body = "api_key=" + core::FormEscape(account) + "&api_secret=" + core::FormEscape(token) +
                "&from=" + core::FormEscape(sender) + "&to=" + core::FormEscape(e164.substr(1)) +
                "&text=" + core::FormEscape(text) + (gsm ? "" : "&type=unicode");
      return true;
    }
    case HttpProvider::kClickSend: {
      if (!need(!account.empty() && !token.empty(), "the user name and API key are needed")) {
        return false;
      }
      r->url = base + "/v3/sms/send";
      Basic(r, account, token);
      Header(r, "Content-Type", "application/json");
      r->body = "{\"messages\":[{\"source\":\"tellurio\",";
      if (!sender.empty()) r->body += "\"from\":" + core::JsonQuote(sender) + ",";
      r->body += "\"to\":" + core::JsonQuote(e164) + ",\"body\":" + core::JsonQuote(text) + "}]}";
      return true;
    }
    case HttpProvider::kBulkSms: {
      if (!need(!account.empty() && !token.empty(), "the token ID and secret are needed")) {
        return false;
      }
      r->url = base + "/v1/messages";
      Basic(r, account, token);
      Header(r, "Content-Type", "application/json");
      r->body = "{\"to\":" + core::JsonQuote(e164);
      if (!sender.empty()) r->body += ",\"from\":" + core::JsonQuote(sender);
      r->body += ",\"body\":" + core::JsonQuote(text);
      if (!gsm) r->body += ",\"encoding\":\"UNICODE\"";
      r->body += "}";
      return true;
    }
    case HttpProvider::kSmsGateLocal:
    case HttpProvider::kSmsGateCloud: {
      if (!need(!account.empty() && !token.empty(), "the user name and password are needed")) {
        return false;
      }
      const std::string cleaned = CleanNumber(number);
      if (!need(!cleaned.empty() && cleaned.find_first_not_of("+0123456789") == std::string::npos,
                "the phone number holds more than digits")) {
        return false;
      }
      r->url = base + (id == HttpProvider::kSmsGateLocal ? "/message" : "/3rdparty/v1/messages");
      // The app checks numbers for E.164 unless told not to; a national
      // number is the phone's own business.
      if (!international) r->url += "?skipPhoneValidation=true";
      Basic(r, account, token);
      Header(r, "Content-Type", "application/json");
      r->body = "{\"textMessage\":{\"text\":" + core::JsonQuote(text) + "},\"phoneNumbers\":[" +
                core::JsonQuote(international ? e164 : cleaned) + "]}";
      return true;
    }
    case HttpProvider::kNtfy: {
      // ntfy's topic names: letters, digits, "-" and "_".
      if (!need(OnlyChars(account, "-_") && account.size() <= 64,
                "the topic is missing or holds more than letters, digits, - and _")) {
        return false;
      }
      r->url = base + "/" + account;
      if (!token.empty()) Header(r, "Authorization", "Bearer " + token);
      Header(r, "Content-Type", "text/plain; charset=utf-8");
      Header(r, "Title", HeaderText(sender.empty() ? std::string(kDefaultTitle) : sender));
      r->body = text;
      return true;
    }
    case HttpProvider::kGotify: {
      if (!need(!token.empty(), "the application token is needed")) return false;
      // The token goes in Gotify's own header rather than the URL, where
      // proxies and server logs would keep it.
      r->url = base + "/message";
      Header(r, "X-Gotify-Key", token);
      Header(r, "Content-Type", "application/json");
      r->body = "{\"title\":" + core::JsonQuote(sender.empty() ? kDefaultTitle : sender) +
                ",\"message\":" + core::JsonQuote(text) +
                ",\"priority\":" + std::to_string(kPushPriority) + "}";
      return true;
    }
    case HttpProvider::kGeneric:
      return Generic(c, international ? e164 : CleanNumber(number), text, r, error);
  }
  *error = "unknown provider";
  return false;
}

HttpJudgement JudgeHttpAnswer(const core::Config& c, HttpProvider id, const plat::HttpAnswer& a,
                              int64_t now_unix) {
  const int status = a.status;
  HttpJudgement j;
  if (status >= 200 && status < 300) {
    if (id == HttpProvider::kVonage) return JudgeVonage(a);
    if (id == HttpProvider::kClickSend) return JudgeClickSend(a);
    if (id == HttpProvider::kGeneric) return JudgeGenericSuccess(c, a);
    return Judged(HttpVerdict::kDelivered, "");
  }
  if (status == 400 || status == 413 || status == 422) {
    j = Judged(HttpVerdict::kRefused, ErrorText(id, a));
  } else if (status == 401 || status == 403 || status == 407) {
    j = Judged(HttpVerdict::kCredentials, ErrorText(id, a));
  } else if (status == 408 || status == 425 || status == 429 || status >= 500 || status < 200) {
    j = Judged(HttpVerdict::kRetry, ErrorText(id, a));
    const std::string after = a.Header("Retry-After");
    if (!after.empty()) j.retry_after = plat::RetryAfterSeconds(after, now_unix);
  } else {
    // 404, 405, 3xx and the rest: the URL or the account is wrong, which
    // every text shares.
    j = Judged(HttpVerdict::kSettings, ErrorText(id, a));
  }
  return j;
}

}  // namespace delivery
