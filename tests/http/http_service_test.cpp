// The HTTP service (platform/http.h) against the fake providers over real
// HTTPS: what goes on the wire, what comes back, the bounds on time and
// size, the certificate checks and the redirect rules; and the pure parts
// (URLs, request checks, Retry-After) as tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/http.h"
#include "support/fake_provider.h"
#include "support/test_ca.h"
#include "support/test_util.h"

namespace {

using plat::HttpAnswer;
using plat::HttpRequest;
using plat::HttpResult;
using testutil::ProviderBase;
using testutil::ProviderRequests;

// Each test gets a fresh session, sends through it and then asks the fake provider what it
// recorded under the test's run name. The answer shows what the service reports and the record
// shows what really went over the wire.
class HttpService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testutil::ProviderState().empty()) GTEST_SKIP() << "TELLURIO_PROVIDER not set";
    ASSERT_TRUE(testutil::TrustAuthority(testutil::TlsState() + "/ca/ca.pem"));
    // The test authority has to be trusted before the first request, or the fake provider's
    // certificate would be refused.
    session_ = plat::Web().Open();
    ASSERT_NE(session_, nullptr);
  }

  // A run name of this test's own.
  static std::string Run(const std::string& suffix = "") {
    // The name depends on the test and the suffix alone, so calling Run() again with the same
    // suffix finds the requests made earlier in the test.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("svc-") + info->name() + suffix;
  }

  std::unique_ptr<plat::HttpSession> session_;
};

TEST_F(HttpService, PostsBodyAndHeadersAndReadsStatusHeadersAndBody) {
  HttpRequest r;
  r.method = "POST";
  r.url = ProviderBase("echo", Run()) + "/token?x=1";
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Custom", "a b"}};
  // The body is already escaped and must arrive byte for byte; escaping it again would turn "%2B"
  // into "%252B".
  r.body = "grant_type=refresh_token&refresh_token=abc%2Bdef";
  HttpAnswer a;
  ASSERT_TRUE(session_->Send(r, &a)) << a.detail;
  EXPECT_EQ(a.result, HttpResult::kOk);
  EXPECT_EQ(a.status, 200);
  // This name and the next are written in unusual case on purpose, as header names are compared
  // without regard to case.
  EXPECT_EQ(a.Header("retry-after"), "7");
  EXPECT_EQ(a.Header("X-ECHO"), "yes");
  EXPECT_NE(a.body.find("\"method\": \"POST\""), std::string::npos) << a.body;
  const auto seen = ProviderRequests(Run());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/echo/" + Run() + "/token?x=1");
  EXPECT_EQ(seen[0].body, r.body);
  EXPECT_EQ(seen[0].Header("X-Custom"), "a b");
  EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The caller did not set this header: the service must work it out from the body, which is 48
  // bytes here.
  EXPECT_EQ(seen[0].Header("Content-Length"), std::to_string(r.body.size()));
  // An "Expect: 100-continue" would have the client wait for the server's go-ahead before sending
  // the body.
  EXPECT_EQ(seen[0].Header("Expect"), "");
}

TEST_F(HttpService, GetsWithoutBodyAndOverPlainHttp) {
  for (const char* port : {"https_port", "http_port"}) {
    HttpRequest r;
    r.url = ProviderBase("echo", Run(port)) + "/x";
    HttpAnswer a;
    ASSERT_TRUE(session_->Send(r, &a)) << port << ": " << a.detail;
    EXPECT_EQ(a.status, 200);
    const auto seen = ProviderRequests(Run(port));
    ASSERT_EQ(seen.size(), 1u);
    // The request left the method unset, so GET is the default of HttpRequest.
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].body, "");
  }
}

TEST_F(HttpService, KeepsOneConnectionForABatch) {
  for (int i = 0; i < 4; ++i) {
    HttpRequest r;
    r.method = "POST";
    r.url = ProviderBase("conn", Run()) + "/x";
    r.body = "n=" + std::to_string(i);
    HttpAnswer a;
    ASSERT_TRUE(session_->Send(r, &a)) << a.detail;
    EXPECT_EQ(a.status, 200);
  }
  const auto seen = ProviderRequests(Run());
  ASSERT_EQ(seen.size(), 4u);
  // The four requests used one session, so they must share the first one's connection and spare
  // three more TLS handshakes.
  for (const auto& one : seen) EXPECT_EQ(one.conn, seen[0].conn);
}

TEST_F(HttpService, EveryStatusIsAnAnswer) {
  HttpRequest r;
  r.method = "POST";
  r.url = ProviderBase("busy", Run()) + "/2010-04-01/Accounts/AC1/Messages.json";
  r.body = "To=%2B1";
  HttpAnswer a;
  // Send() is true whenever a complete answer came back, even a 429. Judging the status is left to
  // the caller, and false is kept for requests that got no usable answer.
  ASSERT_TRUE(session_->Send(r, &a)) << a.detail;
  EXPECT_EQ(a.status, 429);
  EXPECT_EQ(a.Header("Retry-After"), "2");
  EXPECT_NE(a.body.find("20429"), std::string::npos);
}

TEST_F(HttpService, BoundsTimeAndAnswerSize) {
  // The silent case has a short limit so that time runs out soon; the huge ones have 20 s so that
  // the size and not the time ends them.
  struct Case {
    const char* scenario;
    const char* path;
    uint32_t timeout_ms;
    HttpResult expected;
  } cases[] = {
      {"silent", "/x", 1500, HttpResult::kTimeout},
      {"huge", "/length", 20000, HttpResult::kTooLarge},
      {"huge", "/chunked", 20000, HttpResult::kTooLarge},
  };
  for (const auto& c : cases) {
    HttpRequest r;
    // Adding 1 skips the slash, so "/length" gives the run suffix "length" and the two huge cases
    // have separate names.
    r.url = ProviderBase(c.scenario, Run(c.path + 1)) + c.path;
    r.timeout_ms = c.timeout_ms;
    r.max_answer = 64 * 1024;
    HttpAnswer a;
    EXPECT_FALSE(session_->Send(r, &a)) << c.scenario << c.path;
    EXPECT_EQ(a.result, c.expected) << c.scenario << c.path << ": " << a.detail;
    // A failed request reports no status, even if the server had begun to answer, so a cut-off
    // answer cannot pass for a whole one.
    EXPECT_EQ(a.status, 0);
    EXPECT_LE(a.body.size(), r.max_answer);
    // The session still works after a request that failed.
    HttpRequest next;
    next.url = ProviderBase("echo", Run(std::string(c.path + 1) + "-after")) + "/x";
    HttpAnswer b;
    EXPECT_TRUE(session_->Send(next, &b)) << b.detail;
    EXPECT_EQ(b.status, 200);
  }
}

TEST_F(HttpService, RefusesCertificatesItCannotTrust) {
  // Each name picks another port of the fake provider, which presents a certificate with a
  // different defect. The run is named after the port to keep the records apart.
  for (const char* port : {"unknown_port", "wrongname_port", "expired_port"}) {
    HttpRequest r;
    r.method = "POST";
    r.url = ProviderBase("ok", Run(port), port) + "/v1/messages";
    // The request carries credentials because the point is that they stay here: the certificate
    // has to be refused before the header is written.
    r.headers = {{"Authorization", "Basic c2VjcmV0"}};
    r.body = "{}";
    HttpAnswer a;
    EXPECT_FALSE(session_->Send(r, &a)) << port;
#if defined(_WIN32)
    // Wine's WinHTTP refuses the certificate but reports only a broken
    // secure channel; Windows says which check failed.
    EXPECT_TRUE(a.result == HttpResult::kCertificate || a.result == HttpResult::kTls)
        << port << ": " << a.detail;
#else
    EXPECT_EQ(a.result, HttpResult::kCertificate) << port << ": " << a.detail;
#endif
    // Nothing of the request reached a server it could not trust.
    EXPECT_TRUE(ProviderRequests(Run(port)).empty()) << port;
  }
}

TEST_F(HttpService, NoServerIsAConnectionFailure) {
  HttpRequest r;
  r.url = "https://127.0.0.1:1/x";  // nobody listens on port 1
  r.timeout_ms = 5000;
  HttpAnswer a;
  EXPECT_FALSE(session_->Send(r, &a));
  // A refused connection is reported as such and not as a time-out, so the 5 s are only an upper
  // bound.
  EXPECT_EQ(a.result, HttpResult::kConnect) << a.detail;
}

TEST_F(HttpService, FollowsRedirectsOnlyToHttpsOnTheSameHost) {
  {
    HttpRequest r;
    r.method = "POST";
    r.url = ProviderBase("samehost", Run("same")) + "/v1/messages";
    r.body = "{\"a\":1}";
    HttpAnswer a;
    // Send() does not follow redirects; this helper sends the first request and then the next one
    // on the same session, and the answer is that of the last.
    ASSERT_TRUE(plat::FollowRedirects(*session_, r, &a)) << a.detail;
    EXPECT_EQ(a.status, 201);
    const auto seen = ProviderRequests(Run("same"));
    ASSERT_EQ(seen.size(), 2u);
    // 307 keeps the method and the body.
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, r.body);
    // The path moved from "/samehost/" to "/ok/" while the run's name stayed, so both requests are
    // found under one name.
    EXPECT_EQ(seen[1].path, "/ok/" + Run("same") + "/v1/messages");
  }
  {
    HttpRequest r;
    r.method = "POST";
    r.url = ProviderBase("tohttp", Run("plain")) + "/v1/messages";
    r.headers = {{"Authorization", "Basic c2VjcmV0"}};
    r.body = "{}";
    HttpAnswer a;
    EXPECT_FALSE(plat::FollowRedirects(*session_, r, &a));
    EXPECT_EQ(a.result, HttpResult::kRedirect);
    // Here the status is kept beside the failure: the provider did answer, and it is the target
    // that was refused.
    EXPECT_EQ(a.status, 302);
    EXPECT_NE(a.detail.find("plain http"), std::string::npos) << a.detail;
    // Only the first request went out; nothing went to the plain port.
    const auto seen = ProviderRequests(Run("plain"));
    ASSERT_EQ(seen.size(), 1u);
    // The port file may hold more than the digits, such as a line end, so its text is cut to the
    // length of the recorded port before the two are compared.
    EXPECT_EQ(seen[0].port,
              testutil::ReadFile(testutil::HostPath(testutil::ProviderState() + "/https_port"))
                  .substr(0, seen[0].port.size()));
  }
}

TEST(HttpUrl, ParsesWhatTheServiceSends) {
  // A missing port becomes 443 for https, a missing path becomes "/", the part after "#" is
  // dropped and an IPv6 host loses its brackets. Ports run from 1 to 65535, so 0 and 65536 are
  // both refused, as are user names, spaces and line breaks.
  struct Case {
    const char* url;
    bool ok;
    bool https;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"https://api.twilio.com/2010-04-01/Accounts/AC1/Messages.json", true, true, "api.twilio.com",
       443, "/2010-04-01/Accounts/AC1/Messages.json"},
      {"http://192.168.1.20:8080", true, false, "192.168.1.20", 8080, "/"},
      {"https://h?x=1#frag", true, true, "h", 443, "/?x=1"},
      {"https://[::1]:8443/m", true, true, "::1", 8443, "/m"},
      {"https://user:pw@host/", false, false, "", 0, ""},
      {"ftp://host/", false, false, "", 0, ""},
      {"https://host:0/", false, false, "", 0, ""},
      {"https://host:65536/", false, false, "", 0, ""},
      {"https://host:/", false, false, "", 0, ""},
      {"https:///path", false, false, "", 0, ""},
      {"https://ho st/", false, false, "", 0, ""},
      {"https://host/a b", false, false, "", 0, ""},
      {"https://host/\r\nX: y", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    plat::HttpUrl u;
    ASSERT_EQ(plat::ParseHttpUrl(c.url, &u), c.ok) << c.url;
    // A refused URL ends here, so the empty host, port and path in its row are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(u.https, c.https) << c.url;
    EXPECT_EQ(u.host, c.host) << c.url;
    EXPECT_EQ(u.port, c.port) << c.url;
    EXPECT_EQ(u.path, c.path) << c.url;
  }
}

TEST(HttpRequestCheck, RefusesWhatWouldSplitTheRequest) {
  HttpRequest good;
  good.url = "https://h/";
  good.headers = {{"Authorization", "Bearer x"}};
  EXPECT_EQ(plat::CheckRequest(good), "");
  HttpRequest r = good;
  // The line break would end the header early and make the rest of the value a header of its own.
  r.headers = {{"X-A", "v\r\nX-Injected: 1"}};
  EXPECT_NE(plat::CheckRequest(r), "");
  r.headers = {{"X A", "v"}};
  EXPECT_NE(plat::CheckRequest(r), "");
  // Going back to the good request leaves one fault at a time, so a refusal can come from nothing
  // else.
  r = good;
  r.method = "PO ST";
  EXPECT_NE(plat::CheckRequest(r), "");
  r = good;
  // The prefix adds 10 characters to kHttpUrlChars, so the URL is too long whatever that limit is.
  r.url = "https://h/" + std::string(plat::kHttpUrlChars, 'a');
  EXPECT_NE(plat::CheckRequest(r), "");
}

TEST(RetryAfter, ReadsSecondsAndDates) {
  const int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // A date counts from now, so 08:50:37 gives 60, and a date already past gives 0 and no negative
  // number. -1 means that the value could not be read, which must stay distinct from "at once". A
  // number too large for 64 bits is capped at 9999999999.
  struct Case {
    const char* value;
    int64_t seconds;
  } cases[] = {
      {"120", 120},
      {" 5 ", 5},
      {"0", 0},
      {"Sun, 06 Nov 1994 08:50:37 GMT", 60},
      {"Sun, 06 Nov 1994 08:40:00 GMT", 0},
      {"Tue, 01 Mar 2000 00:00:00 GMT", 951868800 - now},
      {"soon", -1},
      {"", -1},
      {"-5", -1},
      {"Sun, 06 Nov 1994 08:50:37 PST", -1},
      {"99999999999999999999", 9999999999},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::RetryAfterSeconds(c.value, now), c.seconds) << c.value;
}

}  // namespace
