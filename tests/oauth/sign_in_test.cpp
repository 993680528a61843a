// Sign-in with OAuth 2.0 for real: the run's own authorization server
// (tests/peers/oauth_server.py, https with the test authority), a scripted
// browser that follows the authorization address and posts the consent,
// the program's loopback listener, and a mailbox visit and a delivery that
// Dovecot and the SMTP sink accept only with the server's tokens. Then the
// refresh of an expired token (once), a revoked sign-in, a forged state, a
// wrong PKCE verifier, and no token in any log line.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/oauth_client.h"
#include "core/oauth_flow.h"
#include "core/oauth_token.h"
#include "core/text.h"
#include "delivery/smtp_sender.h"
#include "intake/composer.h"
#include "intake/pop3_session.h"
#include "oauth_peers.h"
#include "pop3/pop3_fixtures.h"
#include "support/scripted_browser.h"
#include "support/test_ca.h"
#include "support/test_util.h"

namespace {

using oauthtest::Control;
using oauthtest::Endpoint;
using oauthtest::Events;
using oauthtest::OAuthPeers;

class BrowserSignInTest : public OAuthPeers {};

// A browser sign-in driven by the scripted browser on a thread of its own,
// as the user's browser runs beside the program.
struct Driven {
  core::SignInOutcome outcome;
  testutil::BrowserVisit visit;
};

Driven SignInWithBrowser(const core::Config& c, core::OAuthLink link, const std::string& user,
                         const std::function<std::string(const std::string&)>& tamper = nullptr) {
  Driven d;
  core::BrowserSignIn flow;
  std::string failure;
  if (!flow.Start(c, link, &failure)) {
    d.outcome.failure = failure;
    return d;
  }
  std::thread browser(
      [&] { d.visit = testutil::ApproveSignIn(flow.address(), user, true, tamper); });
  d.outcome = flow.Finish([] { return false; }, 20000);
  browser.join();
  return d;
}

TEST_F(BrowserSignInTest, SignedInMailboxAndGatewayForwardNewMail) {
  if (!Ready()) return;
  const std::string user = "box08";
  core::Settings s = Settings(user);
  testutil::LogCapture log;
  Driven mailbox = SignInWithBrowser(s.config, core::OAuthLink::kMailbox, user);
  ASSERT_TRUE(mailbox.outcome.ok) << mailbox.outcome.failure << " / " << mailbox.visit.failure;
  EXPECT_EQ(mailbox.outcome.account, user + "@example.org");
  EXPECT_EQ(mailbox.visit.final_status, 200);
  EXPECT_NE(mailbox.visit.final_page.find("signed in"), std::string::npos);
  Driven gateway = SignInWithBrowser(s.config, core::OAuthLink::kGateway, user);
  ASSERT_TRUE(gateway.outcome.ok) << gateway.outcome.failure;

  ASSERT_TRUE(AddMessage(user, "OAuth hello", "token-oauth-hello"));
  Visit(s);
  EXPECT_EQ(SmsTexts(s), std::vector<std::string>{"S:OAuth hello\nB:token-oauth-hello\n"})
      << log.Joined();
  const std::string number = s.config.Nr;
  delivery::SmtpSendSpool(s, SinkAddress().c_str());
  EXPECT_EQ(SinkMails(number), 1u) << log.Joined();
  EXPECT_TRUE(SinkAuthLog().find("OAUTHBEARER " + user + " ok") != std::string::npos)
      << SinkAuthLog();
  ExpectNoTokenIn(s, log.Joined());
  EXPECT_EQ(Events(user), "authorization_code ok\nauthorization_code ok\n");
}

TEST_F(BrowserSignInTest, ExpiredTokenIsRefreshedOnceAndRevokedSignInSaysSignInAgain) {
  if (!Ready()) return;
  const std::string user = "box09";
  core::Settings s = Settings(user);
  ASSERT_TRUE(SignInWithBrowser(s.config, core::OAuthLink::kMailbox, user).outcome.ok);
  // The stored access token has reached its end.
  core::OAuthTokens t;
  ASSERT_EQ(core::LoadTokens(s.config, core::OAuthLink::kMailbox, &t), core::TokenLoad::kOk);
  t.expires_at = plat::Now() - 1;
  ASSERT_TRUE(core::SaveTokens(s.config, core::OAuthLink::kMailbox, t));
  ASSERT_TRUE(AddMessage(user, "First", "token-first"));
  testutil::LogCapture log;
  Visit(s);
  Visit(s);  // the renewed token is used as it is
  EXPECT_EQ(SmsTexts(s).size(), 1u) << log.Joined();
  EXPECT_EQ(Events(user), "authorization_code ok\nrefresh_token ok\n");

  // The server ended the access token before its time: Dovecot refuses
  // it, the mail stays unseen, and the next visit renews it first.
  Control("expire", user);
  ASSERT_TRUE(AddMessage(user, "Early", "token-early"));
  log.Clear();
  Visit(s);
  EXPECT_TRUE(log.Contains("Failed to open mailbox: the server refused the sign-in"))
      << log.Joined();
  EXPECT_EQ(SmsTexts(s).size(), 1u);
  Visit(s);
  EXPECT_EQ(SmsTexts(s).size(), 2u) << log.Joined();
  EXPECT_EQ(Events(user), "authorization_code ok\nrefresh_token ok\nrefresh_token ok\n");

  // The user revoked the app: the refresh is refused and the mail stays.
  Control("revoke", user);
  ASSERT_EQ(core::LoadTokens(s.config, core::OAuthLink::kMailbox, &t), core::TokenLoad::kOk);
  t.expires_at = 0;
  ASSERT_TRUE(core::SaveTokens(s.config, core::OAuthLink::kMailbox, t));
  ASSERT_TRUE(AddMessage(user, "Second", "token-second"));
  log.Clear();
  Visit(s);
  std::vector<std::string> errors;
  for (const auto& line : log.Lines()) {
    if (line.rfind("Error", 0) == 0) errors.push_back(line);
  }
  EXPECT_EQ(errors, std::vector<std::string>{
                        "Error, code 0: The sign-in of the mailbox is no longer valid "
                        "(invalid_grant: the refresh token was revoked): sign in again"});
  EXPECT_EQ(SmsTexts(s).size(), 2u) << "the new mail stays unseen";
  ExpectNoTokenIn(s, log.Joined());
}

TEST_F(BrowserSignInTest, ForgedStateAndWrongVerifierAreRefused) {
  if (!Ready()) return;
  const std::string user = "box10";
  core::Settings s = Settings(user);
  Driven forged =
      SignInWithBrowser(s.config, core::OAuthLink::kMailbox, user, [](const std::string& redirect) {
        return redirect.substr(0, redirect.find("&state=")) + "&state=forged";
      });
  EXPECT_FALSE(forged.outcome.ok);
  EXPECT_EQ(forged.outcome.failure, "the browser's answer did not carry this sign-in's state");
  EXPECT_EQ(forged.visit.final_status, 400);
  core::OAuthTokens t;
  EXPECT_EQ(core::LoadTokens(s.config, core::OAuthLink::kMailbox, &t), core::TokenLoad::kNone);

  // A code redeemed with another verifier than the one its challenge was
  // made from: the server refuses it.
  core::BrowserSignIn flow;
  std::string failure;
  ASSERT_TRUE(flow.Start(s.config, core::OAuthLink::kMailbox, &failure)) << failure;
  testutil::BrowserVisit v = testutil::ApproveSignIn(flow.address(), user, true, nullptr, false);
  ASSERT_TRUE(v.ok) << v.failure;
  const size_t at = v.redirect.find("code=") + 5;
  std::string code;
  ASSERT_TRUE(core::UrlDecode(v.redirect.substr(at, v.redirect.find('&', at) - at), &code));
  const std::string redirect_uri = v.redirect.substr(0, v.redirect.find('?'));
  std::string other;
  ASSERT_TRUE(core::MakeVerifier(&other));
  core::TokenAnswer a = core::RequestTokens(Endpoint("/token"),
                                            {{"grant_type", "authorization_code"},
                                             {"code", code},
                                             {"redirect_uri", redirect_uri},
                                             {"code_verifier", other},
                                             {"client_id", "tellurio-test"}},
                                            plat::Now());
  EXPECT_EQ(a.kind, core::TokenAnswer::Kind::kRefused);
  EXPECT_EQ(a.detail, "invalid_grant: PKCE verification failed");
  EXPECT_EQ(Events(user), "authorization_code bad_verifier\n");
}

}  // namespace
