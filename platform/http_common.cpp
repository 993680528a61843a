// The parts of the HTTP service common to all platforms: URLs and the
// checks a request passes before it is sent, redirects on our own rules,
// Retry-After and the reason texts.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/http.h"

namespace plat {

namespace {

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool HasLineBreakOrZero(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 32 || c >= 127 || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr) return false;
  }
  return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (the form HTTP servers must send); -1
// when the text is not that.
int64_t ParseHttpDate(const std::string& text) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char weekday[4] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s%n", weekday, &day, month, &year, &hour,
                  &minute, &second, zone, &used) != 8 ||
      static_cast<size_t>(used) != text.size() || std::strcmp(zone, "GMT") != 0) {
    return -1;
  }
  const char* found = std::strstr(kMonths, month);
  if (found == nullptr || std::strlen(month) != 3 || (found - kMonths) % 3 != 0) return -1;
  const int m = static_cast<int>((found - kMonths) / 3) + 1;
  if (day < 1 || day > 31 || year < 1970 || year > 9999 || hour > 23 || minute > 59 ||
      second > 60 || hour < 0 || minute < 0 || second < 0) {
    return -1;
  }
  return DaysFromCivil(year, m, day) * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::string HttpAnswer::Header(const std::string& name) const {
  for (const auto& field : headers) {
    if (EqualNoCase(field.first, name)) return field.second;
  }
  return "";
}

bool ParseHttpUrl(const std::string& url, HttpUrl* out) {
  HttpUrl u;
  size_t at;
  if (url.compare(0, 8, "https://") == 0) {
    u.https = true;
    at = 8;
  } else if (url.compare(0, 7, "http://") == 0) {
    at = 7;
  } else {
    return false;
  }
  const size_t end = url.find_first_of("/?#", at);
  std::string authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // A user name in the URL would be sent in the clear by some libraries and
  // ignored by others: the caller gives credentials as a header instead.
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  std::string port;
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos || close < 2) return false;
    u.host = authority.substr(1, close - 1);
    if (u.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    const size_t colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (u.host.empty()) return false;
    for (unsigned char c : u.host) {
      if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
  }
  if (port.empty()) {
    u.port = u.https ? 443 : 80;
  } else {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const long value = std::strtol(port.c_str(), nullptr, 10);
    if (value < 1 || value > 65535) return false;
    u.port = static_cast<uint16_t>(value);
  }
  if (end == std::string::npos) {
    u.path = "/";
  } else {
    u.path = url.substr(end);
    // A fragment is the browser's business and never goes on the wire.
    const size_t hash = u.path.find('#');
    if (hash != std::string::npos) u.path.erase(hash);
    if (u.path.empty() || u.path[0] != '/') u.path.insert(0, "/");
  }
  for (unsigned char c : u.path) {
    if (c <= 32 || c >= 127) return false;
  }
  *out = u;
  return true;
}

std::string CheckRequest(const HttpRequest& request) {
  if (request.url.size() > kHttpUrlChars) return "URL too long";
  HttpUrl url;
  if (!ParseHttpUrl(request.url, &url)) return "not an http or https URL";
  if (!IsToken(request.method)) return "bad method";
  size_t total = 0;
  for (const auto& field : request.headers) {
    if (!IsToken(field.first)) return "bad header name";
    if (HasLineBreakOrZero(field.second)) return "line break in a header";
    total += field.first.size() + field.second.size() + 4;
  }
  if (total > kHttpHeaderBytes) return "headers too long";
  return "";
}

bool FollowRedirects(HttpSession& session, HttpRequest request, HttpAnswer* answer) {
  HttpUrl first;
  if (!ParseHttpUrl(request.url, &first)) {
    *answer = HttpAnswer();
    answer->result = HttpResult::kBadRequest;
    answer->detail = "not an http or https URL";
    return false;
  }
  for (int hop = 0;; ++hop) {
    if (!session.Send(request, answer)) return false;
    const int status = answer->status;
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
      return true;
    }
    std::string location = answer->Header("Location");
    // A path on the same server keeps the scheme, host and port it came
    // from (an http URL stays http, and so is refused below).
    if (!location.empty() && location[0] == '/' && (location.size() < 2 || location[1] != '/')) {
      HttpUrl here;
      ParseHttpUrl(request.url, &here);
      std::string host =
          here.host.find(':') != std::string::npos ? "[" + here.host + "]" : here.host;
      location = std::string(here.https ? "https://" : "http://") + host + ":" +
                 std::to_string(here.port) + location;
    }
    HttpUrl next;
    std::string refused;
    if (hop >= kHttpRedirectsMax) {
      refused = "too many redirects";
    } else if (!ParseHttpUrl(location, &next)) {
      refused = "redirect to a location that is not a URL";
    } else if (!next.https) {
      refused = "redirect to plain http refused";
    } else if (!EqualNoCase(next.host, first.host)) {
      refused = "redirect to another host refused";
    }
    if (!refused.empty()) {
      answer->result = HttpResult::kRedirect;
      // The location's query may carry a token: only its scheme and host
      // are worth a log line.
      answer->detail = refused;
      if (!location.empty()) {
        HttpUrl shown;
        if (ParseHttpUrl(location, &shown)) {
          answer->detail +=
              std::string(" (") + (shown.https ? "https://" : "http://") + shown.host + ")";
        }
      }
      return false;
    }
    request.url = location;
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
      for (size_t i = request.headers.size(); i-- > 0;) {
        if (EqualNoCase(request.headers[i].first, "Content-Type")) {
          request.headers.erase(request.headers.begin() + static_cast<long>(i));
        }
      }
    }
  }
}

int64_t RetryAfterSeconds(const std::string& value, int64_t now_unix) {
  std::string v = value;
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  size_t start = v.find_first_not_of(" \t");
  if (start == std::string::npos) return -1;
  v.erase(0, start);
  if (v.find_first_not_of("0123456789") == std::string::npos) {
    if (v.size() > 10) return 9999999999;  // beyond any bound a caller sets
    return std::strtoll(v.c_str(), nullptr, 10);
  }
  const int64_t when = ParseHttpDate(v);
  if (when < 0) return -1;
  return when > now_unix ? when - now_unix : 0;
}

const char* HttpResultText(HttpResult result) {
  switch (result) {
    case HttpResult::kOk:
      return "answered";
    case HttpResult::kBadRequest:
      return "request cannot be sent";
    case HttpResult::kResolve:
      return "host name not found";
    case HttpResult::kConnect:
      return "no connection";
    case HttpResult::kTimeout:
      return "time-out";
    case HttpResult::kCertificate:
      return "untrusted certificate";
    case HttpResult::kTls:
      return "TLS handshake failed";
    case HttpResult::kTooLarge:
      return "answer too large";
    case HttpResult::kProtocol:
      return "broken answer or connection lost";
    case HttpResult::kRedirect:
      return "redirect not followed";
    case HttpResult::kUnavailable:
      return "HTTP is not available";
  }
  return "HTTP failed";
}

}  // namespace plat
