// The scripted browser: plain sockets and the TLS service of the program,
// so it runs natively and under Wine alike.
#include "support/scripted_browser.h"

#include <memory>
#include <regex>

#include "core/oauth_client.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace testutil {

namespace {

// Plays the user's part of a sign-in over HTTP: ApproveSignIn fetches the consent page, has FormOf
// turn its inputs into a form body, posts that to /authorize on the same origin and follows the
// Location header of the 302. ApproveDeviceCode approves with a single POST and fetches no page
// first. Both go through HttpExchange, which opens a new connection per call and keeps nothing
// between calls, so what the server must see again travels in the form.
std::string HtmlUnescape(std::string s) {
  // The ampersand entity comes last so that one level is decoded: "&amp;lt;" ends as "&lt;", where
  // an earlier ampersand step would go on to make it "<".
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&#x27;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& e : entities) {
    for (size_t at = s.find(e.first); at != std::string::npos; at = s.find(e.first, at + 1)) {
      s.replace(at, std::strlen(e.first), e.second);
    }
  }
  return s;
}

// The form's inputs as a form body, with extra fields after them.
std::string FormOf(const std::string& page, const core::FormFields& extra) {
  core::FormFields fields;
  // Takes only inputs whose value follows the name after one space; others are passed over.
  static const std::regex input("<input[^>]*name=\"([^\"]*)\" value=\"([^\"]*)\"");
  for (std::sregex_iterator it(page.begin(), page.end(), input), end; it != end; ++it) {
    const std::string name = HtmlUnescape((*it)[1]);
    bool replaced = false;
    // An input that extra names too is dropped here, so the extra value is sent in its place and
    // not beside it.
    for (const auto& e : extra) replaced = replaced || e.first == name;
    if (!replaced) fields.push_back({name, HtmlUnescape((*it)[2])});
  }
  for (const auto& e : extra) fields.push_back(e);
  return core::FormEncode(fields);
}

std::string HeaderValue(const std::string& headers, const std::string& name) {
  // The name must start a line, in either case of letters, and goes into the pattern as it is, so
  // it must hold no regex characters. An absent header gives "".
  std::regex line("(^|\r\n)" + name + ": *([^\r\n]*)", std::regex::icase);
  std::smatch m;
  return std::regex_search(headers, m, line) ? m[2].str() : "";
}

}  // namespace

bool HttpExchange(const std::string& method, const std::string& url, const std::string& form,
                  int* status, std::string* headers, std::string* body) {
  static const std::regex parts("(https?)://([^/:]+):([0-9]+)(/.*)?");
  std::smatch m;
  if (!std::regex_match(url, m, parts)) return false;
  const bool secure = m[1] == "https";
  const std::string host = m[2];
  const std::string path = m[4].matched ? m[4].str() : "/";
  plat::OwnedSocket sock;
  if (plat::ConnectTo(host + ":" + m[3].str(), 443, 20000, &sock) != plat::ConnectStep::kDone) {
    return false;
  }
  plat::SocketStream plain(sock.get());
  // Declared after sock, so the TLS session is destroyed before the socket it was built on.
  std::unique_ptr<plat::TlsStream> tls;
  plat::Stream* stream = &plain;
  if (secure) {
    plat::TlsOutcome outcome;
    tls = plat::Secure().Connect(sock.get(), {host, ""}, &outcome);
    if (tls == nullptr) return false;
    stream = tls.get();
  }
  std::string request = method + " " + path + " HTTP/1.0\r\nHost: " + host + ":" + m[3].str() +
                        "\r\nConnection: close\r\n";
  if (method == "POST") {
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(form.size()) + "\r\n";
  }
  request += "\r\n" + (method == "POST" ? form : "");
  // Send may take only part of the request, so the loop goes on from the first unsent byte.
  for (size_t done = 0; done < request.size();) {
    int n = stream->Send(request.data() + done, static_cast<int>(request.size() - done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[4096];
  // With HTTP/1.0 and "Connection: close" the end of the connection ends the answer, so no length
  // header is needed.
  for (;;) {
    int n = stream->Receive(buf, sizeof buf);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  if (tls != nullptr) tls->Shutdown();
  // The status is the number after the first space: "HTTP/1.0 302 Found" gives 302. headers keeps
  // the status line and loses the blank line.
  const size_t head_end = answer.find("\r\n\r\n");
  if (answer.compare(0, 5, "HTTP/") != 0 || head_end == std::string::npos) return false;
  *status = std::atoi(answer.c_str() + answer.find(' ') + 1);
  *headers = answer.substr(0, head_end);
  *body = answer.substr(head_end + 4);
  return true;
}

BrowserVisit ApproveSignIn(const std::string& address, const std::string& user, bool approve,
                           const std::function<std::string(const std::string&)>& tamper,
                           bool deliver) {
  BrowserVisit v;
  int status = 0;
  std::string headers, page;
  if (!HttpExchange("GET", address, "", &status, &headers, &page) || status != 200) {
    v.failure = "the authorization page did not open (status " + std::to_string(status) + ")";
    return v;
  }
  static const std::regex origin("(https://[^/]+)/.*");
  std::smatch m;
  std::regex_match(address, m, origin);
  const std::string form = FormOf(page, {{"user", user}, {"approve", approve ? "yes" : "no"}});
  if (!HttpExchange("POST", m[1].str() + "/authorize", form, &status, &headers, &page) ||
      status != 302) {
    v.failure = "the consent was not answered by a redirect (status " + std::to_string(status) +
                "): " + page;
    return v;
  }
  v.redirect = HeaderValue(headers, "Location");
  if (!deliver) {
    v.ok = true;
    return v;
  }
  const std::string target = tamper ? tamper(v.redirect) : v.redirect;
  if (!HttpExchange("GET", target, "", &v.final_status, &headers, &v.final_page)) {
    v.failure = "the program's listener did not answer";
    return v;
  }
  // Whatever status the listener gave, ok is true once it answered; the caller judges
  // final_status.
  v.ok = true;
  return v;
}

bool ApproveDeviceCode(const std::string& verification_uri, const std::string& user_code,
                       const std::string& user) {
  int status = 0;
  std::string headers, page;
  return HttpExchange(
             "POST", verification_uri,
             core::FormEncode({{"user_code", user_code}, {"user", user}, {"approve", "yes"}}),
             &status, &headers, &page) &&
         status == 200;
}

}  // namespace testutil
