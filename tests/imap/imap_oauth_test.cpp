// The IMAP login with an OAuth bearer token against scripted servers over a
// pass-through TLS service: OAUTHBEARER in the command when the server
// takes an initial response, XOAUTH2 after the "+" when it does not, the
// error challenge answered and put in words, the token never in a log
// line, and nothing sent without TLS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "core/config.h"
#include "core/oauth_token.h"
#include "intake/imap_session.h"
#include "platform/socket.h"
#include "pop3/pop3_fixtures.h"
#include "support/pass_through_tls.h"
#include "support/script_server.h"
#include "support/test_util.h"

namespace {

using testutil::Expect;
using testutil::ExpectPrefix;
using testutil::Send;

const char kToken[] = "at-Imap-0123456789";
const char kAccount[] = "ann@example.org";

class ImapOAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t err = 0;
    // The result is not checked here; a socket service that did not start shows in the tests' own
    // expectations.
    plat::Net().Startup(&err);
    pop3test::PrepareSettings(s_, dir_.path());
    s_.config.MailProtocol = core::kProtocolImap;
    s_.config.Pop3OAuth.Login = core::kLoginOAuth;
    s_.config.Pop3Security = core::kSecurityImplicit;
    // The second value is the one expected on the wire as the bearer token. The expiry lies an
    // hour ahead, so the stored token is still valid during the test.
    ASSERT_TRUE(core::SaveTokens(s_.config, core::OAuthLink::kMailbox,
                                 {"rt", kToken, plat::Now() + 3600, kAccount}));
  }
  void TearDown() override { intake::ImapClose(); }

  // Runs one visit to its end and returns the log. The user name is empty and the password a
  // marker: the account and the token must come from the saved tokens. The pass-through TLS lets
  // the script read the commands in clear although the settings ask for implicit TLS.
  std::string Visit(testutil::ScriptServer& server) {
    testutil::PassThroughScope tls;
    testutil::LogCapture log;
    intake::FetchNewMailImap(s_, "", "unused-password", server.Address().c_str());
    // Closed before waiting for the server, so that no connection still open keeps the script from
    // finishing.
    intake::ImapClose();
    server.Wait();
    return log.Joined();
  }

  testutil::TempDir dir_;
  core::Settings s_;
};

// The tag T2 is fixed, so this answer fits only where EXAMINE is the second command.
const std::string kExamined =
    "* 0 EXISTS\r\n* OK [UIDVALIDITY 9] v\r\n* OK [UIDNEXT 1] n\r\nT2 OK done\r\n";

TEST_F(ImapOAuth, OAuthBearerInTheCommandWhereTheServerTakesIt) {
  const std::string message = "n,a=ann@example.org,\x01host=127.0.0.1\x01port=";
  testutil::ScriptServer server(testutil::Script{
      Send("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=OAUTHBEARER AUTH=XOAUTH2] hi\r\n"),
      ExpectPrefix("T1 AUTHENTICATE OAUTHBEARER ", "T1 OK in\r\n"),
      Expect("T2 EXAMINE \"INBOX\"", kExamined),
      Expect("T3 UID FETCH 1:* (UID INTERNALDATE)", "T3 OK\r\n"),
      Expect("T4 LOGOUT", "* BYE\r\nT4 OK\r\n").CloseAfterReply(),
  });
  const std::string log = Visit(server);
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  const std::string wire = server.Received();
  // The command is the first thing the client sends, so its argument begins at offset 28, the
  // length of this prefix, and ends at the first line end.
  const size_t start = std::string("T1 AUTHENTICATE OAUTHBEARER ").size();
  std::string sent;
  ASSERT_TRUE(core::Base64Decode(wire.substr(start, wire.find("\r\n") - start), &sent));
  // "\x01" and "auth" are separate literals because a hex escape takes in each hex digit that
  // follows: "\x01auth" would swallow the a.
  EXPECT_EQ(sent, message + std::to_string(server.port()) + "\x01" + "auth=Bearer " + kToken +
                      "\x01\x01");
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  EXPECT_EQ(wire.find("unused-password"), std::string::npos);
  EXPECT_NE(log.find("no new mail"), std::string::npos) << log;
}

TEST_F(ImapOAuth, XOAuth2AfterTheContinuationAndARefusalInWords) {
  // The server sends the reason as a Base64 challenge before the tagged NO. The client has to
  // answer it, here with an empty line, or the NO would not come.
  const std::string error = core::Base64Encode("{\"status\":\"invalid_token\",\"scope\":\"imap\"}");
  testutil::ScriptServer server(testutil::Script{
      Send("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi\r\n"),
      Expect("T1 AUTHENTICATE XOAUTH2", "+ \r\n"),
      testutil::ExpectAny("+ " + error + "\r\n"),
      Expect("", std::string("T1 NO [AUTHENTICATIONFAILED] token ") + kToken + " refused\r\n")
          .CloseAfterReply(),
  });
  const std::string log = Visit(server);
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  std::string sent;
  const std::string wire = server.Received();
  // The first line is the bare command; the token follows on the second, after the server's "+".
  const size_t start = wire.find("\r\n") + 2;
  ASSERT_TRUE(core::Base64Decode(wire.substr(start, wire.find("\r\n", start) - start), &sent));
  EXPECT_EQ(sent, std::string("user=ann@example.org\x01") + "auth=Bearer " + kToken + "\x01\x01");
  // The server's refusal repeats the token, and the log shows asterisks in its place. The words in
  // brackets come from the status and scope of the decoded challenge.
  EXPECT_NE(log.find("Failed to open mailbox: NO token ****************** refused (invalid_token, "
                     "scope imap)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
}

TEST_F(ImapOAuth, WithoutTlsNothingIsSent) {
  s_.config.Pop3Security = core::kSecurityNone;
  testutil::ScriptServer server(testutil::Script{Send("* OK hi\r\n")});
  testutil::LogCapture log;
  // Called directly: Visit would install the pass-through TLS and wait for a script that gets no
  // connection.
  intake::FetchNewMailImap(s_, "", "unused-password", server.Address().c_str());
  EXPECT_TRUE(log.Contains("is sent only over TLS")) << log.Joined();
  // Not even a connection is made, so the refusal comes before the network is touched.
  EXPECT_EQ(server.Accepted(), 0u);
}

}  // namespace
