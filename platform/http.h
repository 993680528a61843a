// HTTP and HTTPS requests of the program (WinHTTP on Windows, libcurl on
// Linux): one session keeps its connection open for a batch of requests,
// every request has a bound on its time and on the size of its answer, and
// an HTTPS server's certificate is always checked against the system's
// authorities (a chain, its dates, the host's name). The service follows no
// redirect by itself; FollowRedirects below does, on the rules it states.
// Nothing here throws or logs: a failure is a result with a reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// The bounds a request gets when its caller names none.
constexpr uint32_t kHttpDefaultTimeoutMs = 30000;
constexpr size_t kHttpDefaultAnswerBytes = 64 * 1024;
// A URL, a header line or a header block longer than these is refused
// before anything goes on the wire.
constexpr size_t kHttpUrlChars = 2048;
constexpr size_t kHttpHeaderBytes = 16 * 1024;
// How many redirects FollowRedirects takes before it gives up.
constexpr int kHttpRedirectsMax = 5;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // "GET", "POST", "PUT", "DELETE", ...
  // "https://host[:port]/path?query" or "http://..."; the path and query
  // as they go on the wire (the caller escapes them).
  std::string url;
  // Sent as given; no line break may appear in a name or value.
  HttpHeaders headers;
  std::string body;  // sent with Content-Length when not empty or not GET
  // The whole exchange (connection, request, answer) ends by this bound.
  uint32_t timeout_ms = kHttpDefaultTimeoutMs;
  // An answer body longer than this ends the exchange with kTooLarge.
  size_t max_answer = kHttpDefaultAnswerBytes;
};

enum class HttpResult {
  kOk,           // an answer arrived: see the status (any status, 4xx too)
  kBadRequest,   // the URL or a header cannot be sent (scheme, length, line break)
  kResolve,      // the host's name could not be resolved
  kConnect,      // no connection to the host
  kTimeout,      // the bound on time passed
  kCertificate,  // the server's certificate was not trusted (chain, date, name)
  kTls,          // the TLS handshake failed otherwise
  kTooLarge,     // the answer was longer than max_answer
  kProtocol,     // the server broke HTTP, or the connection was lost
  kRedirect,     // FollowRedirects: a redirect its rules do not take
  kUnavailable,  // the system's HTTP library could not be set up
};

struct HttpAnswer {
  HttpResult result = HttpResult::kOk;
  int status = 0;  // the HTTP status, 0 when no answer arrived
  // The answer's header fields in their order, names as the server sent
  // them (look them up with Header()).
  HttpHeaders headers;
  std::string body;  // at most max_answer bytes
  // The library's own words for a failure, or FollowRedirects' reason.
  std::string detail;
  uint32_t error = 0;  // the library's code for a failure
  // The first value of a header field, its name compared without regard
  // to case; "" when absent.
  std::string Header(const std::string& name) const;
};

// One connection (or the library's pool of one host's connections) kept
// for a batch of requests. Not shared between threads.
class HttpSession {
 public:
  virtual ~HttpSession() = default;
  // Sends one request and reads its answer within the request's bounds.
  // True when an answer arrived (answer->result kOk, whatever the status).
  virtual bool Send(const HttpRequest& request, HttpAnswer* answer) = 0;
};

class Http {
 public:
  virtual ~Http() = default;
  // A session for requests to any host; nullptr only when the library
  // cannot be set up.
  virtual std::unique_ptr<HttpSession> Open() = 0;
};

Http& RealHttp();
Http& Web();
// Replaces the service in use (nullptr: the real one); returns the old one.
Http* SetHttp(Http* http);

// The parts of a URL the service needs: false when it is not "http://" or
// "https://" followed by a host (a name, a dotted address or a bracketed
// IPv6 address), an optional ":port" (1-65535) and an optional path.
struct HttpUrl {
  bool https = false;
  std::string host;  // without brackets
  uint16_t port = 0;
  std::string path;  // "/..." with the query; "/" when the URL has none
};
bool ParseHttpUrl(const std::string& url, HttpUrl* out);

// A request's own faults, checked before anything is sent: the URL, the
// method's characters, the header names and values (no line break, no
// zero byte) and their lengths. "" when it can be sent, otherwise why not.
std::string CheckRequest(const HttpRequest& request);

// Sends request through session and takes a redirect (301, 302, 303, 307,
// 308) only when it leads to https on the same host as the request's URL,
// at most kHttpRedirectsMax times; 303 (and 301/302 after POST, as browsers
// do) turn the request into a GET without a body. Any other redirect ends
// with kRedirect and the refused location in detail; the answer's status
// and headers are the redirect's. False when no final answer arrived.
bool FollowRedirects(HttpSession& session, HttpRequest request, HttpAnswer* answer);

// The delay a Retry-After value asks for, in seconds: delta-seconds, or an
// HTTP date measured from now_unix (seconds since 1970). -1 when the value
// is neither; 0 for a date in the past.
int64_t RetryAfterSeconds(const std::string& value, int64_t now_unix);

// A few words for a result: "time-out", "untrusted certificate", ...
const char* HttpResultText(HttpResult result);

}  // namespace plat
