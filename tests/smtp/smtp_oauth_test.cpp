// The gateway's sign-in with an OAuth bearer token against scripted
// servers over a pass-through TLS service: the mechanism the EHLO reply
// offers, the token in the AUTH line (RFC 4954 initial response), the 334
// error challenge answered so the server ends the exchange, the files kept
// when the sign-in fails, and the token never in a log line. Without TLS
// nothing is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "core/oauth_token.h"
#include "delivery/smtp_sender.h"
#include "smtp_fixtures.h"
#include "support/pass_through_tls.h"
#include "support/script_server.h"
#include "support/test_util.h"

namespace {

using testutil::Expect;
using testutil::ExpectAny;
using testutil::ExpectPrefix;
using testutil::Script;
using testutil::ScriptServer;
using testutil::Send;

// The two message constants below spell this token out again, so a change here must be made there
// too. The log check and the "refused at once" reply use this constant.
const char kToken[] = "eyJ0eXAi-Secret-Gateway-Token";
// Nothing ties this to PauseClock::Now(), which returns the same literal; change both together, as
// the saved token's time is counted from here.
const int32_t kNow = 1700000000;  // the pause clock's time

struct Case {
  const char* name;
  std::string ehlo_auth;  // the EHLO reply's AUTH line
  // Must hold at least one step, and the first must be the reply to the AUTH line: Dialogue copies
  // that step's reply into its own AUTH step and appends the rest.
  Script after_auth;      // the server's side after the AUTH line
  std::string mechanism;  // the AUTH line's mechanism
  std::string message;    // its message, decoded; PORT for the server's port
  bool delivered;
  // The first * stands for the server's address, which differs from run to run.
  std::string error;  // the one error line, "" for none
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The literal is broken after \x01 because a hex escape takes every hex digit that follows:
// "\x01auth" would read the "a" as part of the escape.
const char kXOAuth2[] =
    "user=sms@example.org\x01"
    "auth=Bearer eyJ0eXAi-Secret-Gateway-Token\x01\x01";
// PORT is replaced in the test, once the server has its port. The search is case-sensitive, so it
// passes over the "port=" key.
const char kOAuthBearer[] =
    "n,a=sms@example.org,\x01host=127.0.0.1\x01port=PORT\x01"
    "auth=Bearer "
    "eyJ0eXAi-Secret-Gateway-Token\x01\x01";

// One mail's dialogue after the sign-in, enough for the single spool file the test puts down. The
// mail text is read as one step, up to the line with a lone dot.
Script Accepting() {
  return {Expect("MAIL FROM:<tellurio@localhost.localdomain>", "250 ok\r\n"),
          ExpectPrefix("RCPT TO:", "250 ok\r\n"),
          Expect("DATA", "354 go\r\n"),
          ExpectAny("250 queued\r\n").Until("\r\n.\r\n"),
          Expect("RSET", "250 ok\r\n"),
          Expect("QUIT", "")};
}

Script Then(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Status and scope return in the expected error lines as "(401, scope smtp)", so they must change
// together.
const std::string kChallenge =
    core::Base64Encode("{\"status\":\"401\",\"schemes\":\"bearer\",\"scope\":\"smtp\"}");

// The first two cases show that OAUTHBEARER is taken over XOAUTH2 even when listed last, and that
// PLAIN is passed over wherever it stands. In the challenge cases the 535 comes only after the
// client's answer: an empty line for XOAUTH2, "AQ==" (Base64 of the single byte 0x01) for
// OAUTHBEARER.
std::vector<Case> Cases() {
  return {
      {"OAUTHBEARER offered", "250 AUTH PLAIN XOAUTH2 OAUTHBEARER\r\n",
       Then({Send("235 2.7.0 accepted\r\n")}, Accepting()), "OAUTHBEARER", kOAuthBearer, true, ""},
      {"XOAUTH2 only", "250 AUTH XOAUTH2 PLAIN LOGIN\r\n",
       Then({Send("235 2.7.0 accepted\r\n")}, Accepting()), "XOAUTH2", kXOAuth2, true, ""},
      {"refused with an error challenge",
       "250 AUTH XOAUTH2\r\n",
       {Send("334 " + kChallenge + "\r\n"), Expect("", "535 5.7.3 Authentication unsuccessful\r\n"),
        Expect("QUIT", "")},
       "XOAUTH2",
       kXOAuth2,
       false,
       "Error, code 0: SMTP server * refused the sign-in: 535 5.7.3 Authentication "
       "unsuccessful (401, scope smtp)"},
      {"OAUTHBEARER refused: the challenge answered by ^A",
       "250 AUTH OAUTHBEARER\r\n",
       {Send("334 " + kChallenge + "\r\n"), Expect("AQ==", "535 5.7.8 no\r\n"), Expect("QUIT", "")},
       "OAUTHBEARER",
       kOAuthBearer,
       false,
       "Error, code 0: SMTP server * refused the sign-in: 535 5.7.8 no (401, scope smtp)"},
      {"refused at once",
       "250 AUTH XOAUTH2\r\n",
       {Send(std::string("535 5.7.3 bad token ") + kToken + "\r\n"), Expect("QUIT", "")},
       "XOAUTH2",
       kXOAuth2,
       false,
       "Error, code 0: SMTP server * refused the sign-in: 535 5.7.3 bad token "
       "*****************************"},
  };
}

class SmtpOAuth : public ::testing::TestWithParam<Case> {};

TEST_P(SmtpOAuth, Dialogue) {
  const Case& c = GetParam();
  smtptest::SpoolDir dir;
  dir.Put("000.sms", "hello");
  core::Settings s;
  smtptest::GatewaySettings(s, dir.path(), 1, "sms.example.net", "123", "", "");
  s.config.SmtpSecurity = core::kSecurityImplicit;
  s.config.SmtpOAuth.Login = core::kLoginOAuth;
  ASSERT_TRUE(core::SaveTokens(s.config, core::OAuthLink::kGateway,
                               {"rt", kToken, kNow + 3600, "sms@example.org"}));
  // "250-" marks a reply line with more to follow, so ehlo_auth has to be the closing "250 " line.
  // Only the start of the AUTH line is matched here; its message is decoded and compared after the
  // run.
  Script script = {Send("220 gw ESMTP\r\n"), Expect("EHLO sms", "250-gw\r\n" + c.ehlo_auth),
                   ExpectPrefix("AUTH " + c.mechanism + " ", "").Pause(0)};
  // The reply to the AUTH line is the first step of after_auth.
  script.back().reply = c.after_auth.front().reply;
  // Starts at the second step, since the first has just been merged into the AUTH step; sending it
  // again would put the dialogue one reply ahead.
  script.insert(script.end(), c.after_auth.begin() + 1, c.after_auth.end());
  ScriptServer server(script);
  testutil::PassThroughScope tls;
  smtptest::PauseClock clock;
  testutil::LogCapture log;
  delivery::SmtpSendSpool(s, server.Address().c_str());
  server.Wait();
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  const std::string wire = server.Received();
  const std::string auth = "AUTH " + c.mechanism + " ";
  const size_t at = wire.find(auth);
  ASSERT_NE(at, std::string::npos);
  const size_t end = wire.find("\r\n", at);
  std::string message;
  // The Base64 text lies between the mechanism's trailing space and the line end: for "AUTH
  // XOAUTH2 " it begins 13 characters after at.
  ASSERT_TRUE(core::Base64Decode(wire.substr(at + auth.size(), end - at - auth.size()), &message));
  std::string want = c.message;
  const size_t port = want.find("PORT");
  if (port != std::string::npos) want.replace(port, 4, std::to_string(server.port()));
  EXPECT_EQ(message, want);
  // Matters most in "refused at once", where the server's own reply repeats the token and the
  // error line must show asterisks instead.
  EXPECT_EQ(log.Joined().find(kToken), std::string::npos);
  std::vector<std::string> errors;
  for (const auto& line : log.Lines()) {
    if (line.rfind("Error", 0) == 0) errors.push_back(line);
  }
  if (c.error.empty()) {
    EXPECT_EQ(errors, std::vector<std::string>{});
  } else {
    ASSERT_EQ(errors.size(), 1u);
    // Finds the address's star, at index 27, not those of the masked token. The text before it and
    // the text from " refused" on are compared exactly; the address between them is left out.
    const size_t star = c.error.find('*');
    EXPECT_EQ(errors[0].substr(0, star), c.error.substr(0, star));
    EXPECT_EQ(errors[0].substr(errors[0].find(" refused")),
              c.error.substr(c.error.find(" refused")));
  }
  EXPECT_EQ(testutil::FileExists(dir.File("000.sms")), !c.delivered)
      << "a failed sign-in keeps the file";
}

INSTANTIATE_TEST_SUITE_P(Cases, SmtpOAuth, ::testing::ValuesIn(Cases()));

// A suite name of its own, because GoogleTest does not let TEST share one with the TEST_P fixture
// above.
TEST(SmtpOAuthPlain, SignInWithoutTlsIsNotSent) {
  smtptest::SpoolDir dir;
  dir.Put("000.sms", "hello");
  core::Settings s;
  smtptest::GatewaySettings(s, dir.path(), 1, "sms.example.net", "123", "", "");
  s.config.SmtpSecurity = core::kSecurityNone;
  s.config.SmtpOAuth.Login = core::kLoginOAuth;
  ScriptServer server(Script{Send("220 gw\r\n")});
  testutil::LogCapture log;
  delivery::SmtpSendSpool(s, server.Address().c_str());
  EXPECT_TRUE(log.Contains("is sent only over TLS (SmtpSecurity)"));
  // Zero connections is stricter than no AUTH line: the run has to stop before it reaches the
  // server, so the scripted greeting is never used.
  EXPECT_EQ(server.Accepted(), 0u);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"000.sms"});
}

}  // namespace
