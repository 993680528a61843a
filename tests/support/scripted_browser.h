// A scripted browser for the sign-in tests: it follows an authorization
// address of the test's authorization server (https, the test authority
// trusted), posts the consent form as the given user, and follows the
// redirect to the program's loopback listener, as a user's browser would.
// It speaks just enough HTTP/1.0 for that, over the TLS service in use.
#pragma once
#include <functional>
#include <string>

namespace testutil {

struct BrowserVisit {
  bool ok = false;
  std::string failure;   // why it stopped, when !ok
  std::string redirect;  // the address the consent redirected to
  int final_status = 0;  // the loopback listener's answer
  std::string final_page;
};

// approve false declines the consent. tamper, when given, may change the
// redirect address before it is followed (a forged state); deliver false
// stops before the redirect is followed.
BrowserVisit ApproveSignIn(const std::string& address, const std::string& user, bool approve = true,
                           const std::function<std::string(const std::string&)>& tamper = nullptr,
                           bool deliver = true);

// Approves a device code at the verification page of the test's server.
bool ApproveDeviceCode(const std::string& verification_uri, const std::string& user_code,
                       const std::string& user);

// One HTTP exchange: method, an "http://" or "https://" address on
// 127.0.0.1, a form body for POST. Fills status, headers (raw) and body;
// false when no answer came.
bool HttpExchange(const std::string& method, const std::string& url, const std::string& form,
                  int* status, std::string* headers, std::string* body);

}  // namespace testutil
