// The mailbox login with an OAuth bearer token against scripted servers,
// over a pass-through TLS service (the dialogue is what is tested; real TLS
// and a real Dovecot are in tests/oauth): the mechanism the server's CAPA
// offers, the "+" continuation, the error challenge answered, and the
// token never in a log line. Without TLS nothing is sent at all.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/oauth_token.h"
#include "core/sasl.h"
#include "core/text.h"
#include "intake/pop3_session.h"
#include "pop3_fixtures.h"
#include "support/pass_through_tls.h"
#include "support/script_server.h"
#include "support/test_util.h"

namespace {

using testutil::Expect;
using testutil::Script;
using testutil::ScriptServer;
using testutil::Send;

const char kToken[] = "at-Secret-0123456789";
const char kAccount[] = "ann@example.org";

using testutil::ExpectAny;

// The client's message as sent (Base64), decoded, with the server's port
// written as PORT.
const char kOAuthBearer[] =
    "n,a=ann@example.org,\x01host=127.0.0.1\x01port=PORT\x01"
    "auth=Bearer at-Secret-0123456789"
    "\x01\x01";
const char kXOAuth2[] =
    "user=ann@example.org\x01"
    "auth=Bearer at-Secret-0123456789\x01\x01";

struct Case {
  const char* name;
  Script script;           // after the greeting
  std::string wire_start;  // what the client sends before its message
  std::string message;     // the message decoded ("" when none is sent)
  std::string error;       // the one error line, "" for none
};

const std::string kError = core::Base64Encode("{\"status\":\"invalid_token\",\"scope\":\"pop\"}");

std::vector<Case> Cases() {
  return {
      {"CAPA offers OAUTHBEARER",
       {Expect("CAPA", "+OK\r\nTOP\r\nSASL PLAIN XOAUTH2 OAUTHBEARER\r\nUIDL\r\n.\r\n"),
        Expect("AUTH OAUTHBEARER", "+ \r\n"), ExpectAny("+OK signed in\r\n"),
        Expect("STAT", "+OK 0 0\r\n"), Expect("QUIT", "")},
       "CAPA\r\nAUTH OAUTHBEARER\r\n",
       kOAuthBearer,
       ""},
      {"no OAUTHBEARER: XOAUTH2",
       {Expect("CAPA", "+OK\r\nSASL xoauth2 plain\r\n.\r\n"), Expect("AUTH XOAUTH2", "+\r\n"),
        ExpectAny("+OK\r\n"), Expect("STAT", "+OK 0 0\r\n"), Expect("QUIT", "")},
       "CAPA\r\nAUTH XOAUTH2\r\n",
       kXOAuth2,
       ""},
      {"CAPA refused: XOAUTH2",
       {Expect("CAPA", "-ERR no\r\n"), Expect("AUTH XOAUTH2", "+ \r\n"), ExpectAny("+OK\r\n"),
        Expect("STAT", "+OK 0 0\r\n"), Expect("QUIT", "")},
       "CAPA\r\nAUTH XOAUTH2\r\n",
       kXOAuth2,
       ""},
      {"token refused with an error challenge",
       {Expect("CAPA", "+OK\r\nSASL OAUTHBEARER\r\n.\r\n"), Expect("AUTH OAUTHBEARER", "+ \r\n"),
        ExpectAny("+ " + kError + "\r\n"),
        Expect("AQ==", std::string("-ERR [AUTH] token ") + kToken + " refused\r\n"),
        Expect("QUIT", "")},
       "CAPA\r\nAUTH OAUTHBEARER\r\n",
       kOAuthBearer,
       "Error, code 0: Failed to open mailbox: the server refused the sign-in: -ERR [AUTH] token "
       "******************** refused (invalid_token, scope pop)"},
      {"XOAUTH2 refused: the challenge answered by an empty line",
       {Expect("CAPA", "-ERR\r\n"), Expect("AUTH XOAUTH2", "+ \r\n"),
        ExpectAny("+ " + kError + "\r\n"), Expect("", "-ERR [AUTH] Authentication failed.\r\n"),
        Expect("QUIT", "")},
       "CAPA\r\nAUTH XOAUTH2\r\n",
       kXOAuth2,
       "Error, code 0: Failed to open mailbox: the server refused the sign-in: -ERR [AUTH] "
       "Authentication failed. (invalid_token, scope pop)"},
      {"mechanism refused",
       {Expect("CAPA", "-ERR\r\n"), Expect("AUTH XOAUTH2", "-ERR unknown mechanism\r\n"),
        Expect("QUIT", "")},
       "CAPA\r\nAUTH XOAUTH2\r\n",
       "",
       "Error, code 0: Failed to open mailbox: AUTH XOAUTH2 refused: -ERR unknown mechanism"},
  };
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Pop3OAuth : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    uint32_t err = 0;
    plat::Net().Startup(&err);
    pop3test::PrepareSettings(s_, dir_.path());
    s_.config.Pop3OAuth.Login = core::kLoginOAuth;
    s_.config.Pop3Security = core::kSecurityImplicit;
    ASSERT_TRUE(core::SaveTokens(s_.config, core::OAuthLink::kMailbox,
                                 {"rt", kToken, plat::Now() + 3600, kAccount}));
  }
  testutil::TempDir dir_;
  core::Settings s_;
};

TEST_P(Pop3OAuth, Dialogue) {
  const Case& c = GetParam();
  Script script = {Send("+OK POP3 ready\r\n")};
  script.insert(script.end(), c.script.begin(), c.script.end());
  ScriptServer server(script);
  testutil::PassThroughScope tls;
  pop3test::ClockScope clock;
  testutil::LogCapture log;
  intake::FetchNewMail(s_, "", "unused-password", server.Address().c_str());
  server.Wait();
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  const std::string wire = server.Received();
  ASSERT_EQ(wire.substr(0, c.wire_start.size()), c.wire_start);
  if (!c.message.empty()) {
    const size_t end = wire.find("\r\n", c.wire_start.size());
    std::string message;
    ASSERT_TRUE(
        core::Base64Decode(wire.substr(c.wire_start.size(), end - c.wire_start.size()), &message));
    std::string want = c.message;
    const size_t at = want.find("PORT");
    if (at != std::string::npos) want.replace(at, 4, std::to_string(server.port()));
    EXPECT_EQ(message, want);
  }
  EXPECT_EQ(wire.find("unused-password"), std::string::npos);
  EXPECT_EQ(log.Joined().find(kToken), std::string::npos);
  std::vector<std::string> errors;
  for (const auto& line : log.Lines()) {
    if (line.rfind("Error", 0) == 0) errors.push_back(line);
  }
  if (c.error.empty()) {
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_TRUE(log.Contains("no new mail"));
  } else {
    EXPECT_EQ(errors, std::vector<std::string>{c.error});
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Pop3OAuth, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string n;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return n;
                         });

TEST(Pop3OAuthPlain, SignInWithoutTlsIsNotSent) {
  testutil::TempDir dir;
  core::Settings s;
  pop3test::PrepareSettings(s, dir.path());
  s.config.Pop3OAuth.Login = core::kLoginOAuth;
  s.config.Pop3Security = core::kSecurityNone;
  ASSERT_TRUE(core::SaveTokens(s.config, core::OAuthLink::kMailbox,
                               {"rt", kToken, plat::Now() + 3600, kAccount}));
  ScriptServer server(Script{Send("+OK\r\n")});
  testutil::LogCapture log;
  intake::FetchNewMail(s, "", "", server.Address().c_str());
  EXPECT_TRUE(log.Contains("The sign-in to mailbox " + server.Address() +
                           " is sent only over TLS (Pop3Security)"));
  EXPECT_EQ(server.Accepted(), 0u);
}

}  // namespace
