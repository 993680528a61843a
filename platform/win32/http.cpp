// The HTTP service on WinHTTP, the system's own client: TLS, certificate
// checks against the user's and machine's authorities and the system's
// proxy settings come with it. One WinHTTP session is one of ours: it pools
// the connection to a host, so the requests of a batch share it. WinHTTP's
// time-outs are per step; the whole exchange is bounded here by giving
// every step only what is left of the request's time and checking the
// clock between reads.
#include <windows.h>
#include <winhttp.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/http.h"

namespace plat {

namespace {

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 0x00000800
#endif

constexpr DWORD kReadChunk = 16 * 1024;
constexpr DWORD kAnswerHeaderChars = 64 * 1024;

// The request's time, on the tick counter (its wrap is harmless to the
// unsigned difference).
struct Deadline {
  DWORD start;
  DWORD total;
  DWORD Left() const {
    const DWORD spent = GetTickCount() - start;
    return spent >= total ? 0 : total - spent;
  }
};

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET handle) : h(handle) {}
  ~Handle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void Reset(HINTERNET handle) {
    if (h != nullptr) WinHttpCloseHandle(h);
    h = handle;
  }
};

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring(text.begin(), text.end());
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::string Narrow(const wchar_t* text, size_t length) {
  if (length == 0) return std::string();
  int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
  return out;
}

HttpResult ResultOf(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return HttpResult::kTimeout;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpResult::kResolve;
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return HttpResult::kConnect;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return HttpResult::kCertificate;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return HttpResult::kTls;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return HttpResult::kBadRequest;
    default:
      return HttpResult::kProtocol;
  }
}

// The raw header block "HTTP/1.1 200 OK\r\nName: value\r\n..." as fields.
void ParseHeaderBlock(const std::string& block, HttpHeaders* out) {
  size_t at = block.find("\r\n");  // past the status line
  while (at != std::string::npos && at + 2 < block.size()) {
    at += 2;
    size_t end = block.find("\r\n", at);
    std::string line = block.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string value = line.substr(colon + 1);
    const size_t start = value.find_first_not_of(" \t");
    value.erase(0, start == std::string::npos ? value.size() : start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    out->emplace_back(line.substr(0, colon), value);
  }
}

// WinHTTP reports a refused certificate as a failed secure channel; what
// was wrong with it comes only through this notification, which marks the
// request's failure as a certificate one.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0) return;
  DWORD flags = info != nullptr && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
  *reinterpret_cast<DWORD*>(context) = flags != 0 ? flags : 1;
}

class WinSession final : public HttpSession {
 public:
  explicit WinSession(HINTERNET session) : session_(session) {}

  bool Send(const HttpRequest& request, HttpAnswer* answer) override {
    *answer = HttpAnswer();
    const std::string fault = CheckRequest(request);
    HttpUrl url;
    if (!fault.empty() || !ParseHttpUrl(request.url, &url)) {
      answer->result = HttpResult::kBadRequest;
      answer->detail = fault.empty() ? "not an http or https URL" : fault;
      return false;
    }
    const Deadline deadline{GetTickCount(), request.timeout_ms};
    const std::string key = (url.https ? "s:" : "p:") + url.host + ":" + std::to_string(url.port);
    if (connect_.h == nullptr || key != connected_to_) {
      connect_.Reset(WinHttpConnect(session_.h, Wide(url.host).c_str(), url.port, 0));
      connected_to_ = connect_.h != nullptr ? key : std::string();
      if (connect_.h == nullptr) return Fail(answer, GetLastError(), deadline);
    }
    Handle req(WinHttpOpenRequest(connect_.h, Wide(request.method).c_str(), Wide(url.path).c_str(),
                                  nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  url.https ? WINHTTP_FLAG_SECURE : 0));
    if (req.h == nullptr) return Fail(answer, GetLastError(), deadline);
    // Redirects are the caller's to judge (FollowRedirects), and no
    // Windows logon is ever offered to a server that asks for one.
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(req.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    if (!SetTimeouts(req.h, deadline)) return Fail(answer, ERROR_WINHTTP_TIMEOUT, deadline);
    cert_flags_ = 0;
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&cert_flags_);
    WinHttpSetOption(req.h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    WinHttpSetStatusCallback(req.h, OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);

    std::wstring headers;
    for (const auto& field : request.headers) {
      headers += Wide(field.first) + L": " + Wide(field.second) + L"\r\n";
    }
    const bool with_body = !request.body.empty() || request.method != "GET";
    if (!WinHttpSendRequest(
            req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            headers.empty() ? 0 : static_cast<DWORD>(-1L),
            with_body ? const_cast<char*>(request.body.data()) : nullptr,
            static_cast<DWORD>(request.body.size()), static_cast<DWORD>(request.body.size()), 0) ||
        !SetTimeouts(req.h, deadline) || !WinHttpReceiveResponse(req.h, nullptr)) {
      return Fail(answer, GetLastError(), deadline);
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return Fail(answer, GetLastError(), deadline);
    }
    size = 0;
    WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    if (size / sizeof(wchar_t) > kAnswerHeaderChars) return TooLarge(answer, deadline);
    if (size > 0) {
      std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
      if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              &raw[0], &size, WINHTTP_NO_HEADER_INDEX)) {
        ParseHeaderBlock(Narrow(raw.data(), size / sizeof(wchar_t)), &answer->headers);
      }
    }
    // A declared length past the bound is refused before a byte is read.
    const std::string declared = answer->Header("Content-Length");
    if (!declared.empty() && declared.size() < 20 &&
        std::strtoull(declared.c_str(), nullptr, 10) > request.max_answer) {
      return TooLarge(answer, deadline);
    }
    std::string chunk(kReadChunk, '\0');
    for (;;) {
      if (deadline.Left() == 0) return Fail(answer, ERROR_WINHTTP_TIMEOUT, deadline);
      if (!SetTimeouts(req.h, deadline)) return Fail(answer, ERROR_WINHTTP_TIMEOUT, deadline);
      DWORD got = 0;
      if (!WinHttpReadData(req.h, &chunk[0], kReadChunk, &got))
        return Fail(answer, GetLastError(), deadline);
      if (got == 0) break;
      if (answer->body.size() + got > request.max_answer) return TooLarge(answer, deadline);
      answer->body.append(chunk.data(), got);
    }
    answer->status = static_cast<int>(status);
    return true;
  }

 private:
  // Each step gets what is left of the request's time (at least 1 ms, since
  // 0 means "no time-out" to WinHTTP).
  static bool SetTimeouts(HINTERNET req, const Deadline& deadline) {
    const DWORD left = deadline.Left();
    if (left == 0) return false;
    const int ms = static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left);
    // The wait for the answer's head has a setting of its own (Wine leaves
    // it unbounded unless it is set).
    DWORD head = static_cast<DWORD>(ms);
    WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
    return WinHttpSetTimeouts(req, ms, ms, ms, ms) != FALSE;
  }

  bool Fail(HttpAnswer* answer, DWORD error, const Deadline& deadline) {
    // Wine ends a wait that ran out with no error code at all.
    if (error == 0 && deadline.Left() == 0) error = ERROR_WINHTTP_TIMEOUT;
    answer->result = ResultOf(error);
    if (cert_flags_ != 0 &&
        (error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)) {
      answer->result = HttpResult::kCertificate;
    }
    answer->error = error;
    answer->detail = "WinHTTP error " + std::to_string(error);
    answer->status = 0;
    answer->headers.clear();
    answer->body.clear();
    // A connection that failed in mid-request is not one to reuse.
    connect_.Reset(nullptr);
    connected_to_.clear();
    return false;
  }

  bool TooLarge(HttpAnswer* answer, const Deadline& deadline) {
    Fail(answer, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, deadline);
    answer->result = HttpResult::kTooLarge;
    answer->detail = "answer too large";
    return false;
  }

  Handle session_;
  Handle connect_;
  std::string connected_to_;
  DWORD cert_flags_ = 0;  // the certificate's faults, by OnStatus
};

class WinHttp final : public Http {
 public:
  std::unique_ptr<HttpSession> Open() override {
    HINTERNET session = WinHttpOpen(L"Tellurio/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session == nullptr) return nullptr;
    return std::make_unique<WinSession>(session);
  }
};

}  // namespace

Http& RealHttp() {
  static WinHttp http;
  return http;
}

}  // namespace plat
