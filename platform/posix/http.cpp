// The HTTP service on libcurl (OpenSSL flavour). One easy handle is one
// session: curl keeps its connection open between the requests of a batch.
// Certificates are checked against OpenSSL's default paths, as the TLS
// service does (the system store, or SSL_CERT_FILE / SSL_CERT_DIR), not the
// bundle compiled into curl; curl never follows a redirect by itself.
#include <curl/curl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/http.h"

namespace plat {

namespace {

// A server's header block past this is not an answer we want.
constexpr size_t kAnswerHeaderBytes = 64 * 1024;

struct Exchange {
  HttpAnswer* answer;
  size_t max_answer;
  size_t header_bytes = 0;
  bool too_large = false;
  bool headers_too_large = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (x->answer->body.size() + n > x->max_answer) {
    x->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  x->answer->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  x->header_bytes += n;
  if (x->header_bytes > kAnswerHeaderBytes) {
    x->headers_too_large = true;
    return 0;
  }
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new status line (after "100 Continue"): only the last answer's
    // fields count.
    x->answer->headers.clear();
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return n;
  std::string value = line.substr(colon + 1);
  const size_t start = value.find_first_not_of(" \t");
  value.erase(0, start == std::string::npos ? value.size() : start);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  x->answer->headers.emplace_back(line.substr(0, colon), value);
  return n;
}

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : (fallback != nullptr ? fallback : "");
}

HttpResult ResultOf(CURLcode code, const Exchange& x) {
  switch (code) {
    case CURLE_OK:
      return HttpResult::kOk;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpResult::kBadRequest;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpResult::kResolve;
    case CURLE_COULDNT_CONNECT:
      return HttpResult::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpResult::kTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return HttpResult::kCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
      return HttpResult::kTls;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpResult::kTooLarge;
    case CURLE_WRITE_ERROR:
      return x.too_large ? HttpResult::kTooLarge : HttpResult::kProtocol;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return HttpResult::kUnavailable;
    default:
      return HttpResult::kProtocol;
  }
}

class CurlSession final : public HttpSession {
 public:
  explicit CurlSession(CURL* easy) : easy_(easy) {}
  ~CurlSession() override { curl_easy_cleanup(easy_); }

  bool Send(const HttpRequest& request, HttpAnswer* answer) override {
    *answer = HttpAnswer();
    const std::string fault = CheckRequest(request);
    if (!fault.empty()) {
      answer->result = HttpResult::kBadRequest;
      answer->detail = fault;
      return false;
    }
    // A reset keeps the open connections, the name cache and the TLS
    // sessions: only the options go.
    curl_easy_reset(easy_);
    Exchange x{answer, request.max_answer};
    char error[CURL_ERROR_SIZE] = {};
    struct curl_slist* list = nullptr;
    for (const auto& field : request.headers) {
      // "Name;" is curl's way to send a field with an empty value.
      const std::string line =
          field.second.empty() ? field.first + ";" : field.first + ": " + field.second;
      list = curl_slist_append(list, line.c_str());
    }
    // No "Expect: 100-continue" wait before a body.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> owned(list, curl_slist_free_all);

    const std::string ca_file =
        EnvOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
    const std::string ca_dir = EnvOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
    const long timeout = static_cast<long>(request.timeout_ms);
    curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy_, CURLOPT_CAPATH, ca_dir.c_str());
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Tellurio/1.0");
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, owned.get());
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_answer));
    if (request.method == "GET" && request.body.empty()) {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request.body.data());
      if (request.method != "POST") {
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
    }

    const CURLcode code = curl_easy_perform(easy_);
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    answer->result = ResultOf(code, x);
    if (x.headers_too_large) answer->result = HttpResult::kTooLarge;
    if (answer->result != HttpResult::kOk) {
      answer->error = static_cast<uint32_t>(code);
      answer->detail = error[0] != '\0' ? error : curl_easy_strerror(code);
      // The pieces of an answer cut short are not an answer.
      answer->status = 0;
      answer->body.clear();
      return false;
    }
    answer->status = static_cast<int>(status);
    return true;
  }

 private:
  CURL* easy_;
};

class CurlHttp final : public Http {
 public:
  std::unique_ptr<HttpSession> Open() override {
    // curl's global set-up runs once, before the first session of any
    // thread; a static's initialisation is itself thread-safe.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) return nullptr;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return nullptr;
    return std::make_unique<CurlSession>(easy);
  }
};

}  // namespace

Http& RealHttp() {
  static CurlHttp http;
  return http;
}

}  // namespace plat
