// IMAP visits against scripted servers: the dialogue the client holds, and
// the hostile answers a real server will not give (a literal of 4 GB
// announced, a response without end, a flood of untagged lines, a
// BODYSTRUCTURE that makes no sense or breaks the grammar). Each ends the
// visit at once with one clear error line, and the message it was reading
// stays to be read again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "intake/composer.h"
#include "intake/imap_session.h"
#include "intake/imap_state.h"
#include "platform/socket.h"
#include "pop3/pop3_fixtures.h"
#include "support/script_server.h"
#include "support/test_util.h"

namespace {

using testutil::Expect;
using testutil::ExpectPrefix;
using testutil::Send;

const char kHeader[] =
    "From: Ann <ann@example.org>\r\nSubject: Lunch\r\nDate: Tue, 14 Nov 2023 10:00:00 "
    "+0100\r\n\r\n";

std::string Literal(const std::string& data) {
  return "{" + std::to_string(data.size()) + "}\r\n" + data;
}

// Greeting to the listing of a folder of one message (UID 7), on a server
// without IDLE.
testutil::Script Opening() {
  return {
      Send("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR] ready\r\n"),
      // "\0ann\0pw" in Base64.
      Expect("T1 AUTHENTICATE PLAIN AGFubgBwdw==", "T1 OK [CAPABILITY IMAP4rev1] in\r\n"),
      Expect("T2 EXAMINE \"INBOX\"",
             "* 1 EXISTS\r\n* OK [UIDVALIDITY 5] valid\r\n* OK [UIDNEXT 8] next\r\n"
             "T2 OK [READ-ONLY] done\r\n"),
      Expect("T3 UID FETCH 1:* (UID INTERNALDATE)",
             "* 1 FETCH (UID 7 INTERNALDATE \"14-Nov-2023 10:00:01 +0100\")\r\nT3 OK\r\n"),
  };
}

const char kFirstFetch[] =
    "T4 UID FETCH 7 (UID INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER]<0.8191>)";

class ImapScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t err = 0;
    ASSERT_TRUE(plat::Net().Startup(&err));
    pop3test::PrepareSettings(s_, dir_.path());
    s_.config.MailProtocol = core::kProtocolImap;
    s_.config.Pop3Security = core::kSecurityNone;
    intake::ResetSpoolCounter(0);
  }
  void TearDown() override { intake::ImapClose(); }

  // One visit; its log lines after the start line.
  std::vector<std::string> Visit(testutil::ScriptServer& server) {
    testutil::LogCapture log;
    intake::FetchNewMailImap(s_, "ann", "pw", server.Address().c_str());
    intake::ImapClose();
    std::vector<std::string> lines = log.Lines();
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  std::string State() { return testutil::ReadFile(dir_.File(intake::imap::kStateFileName)); }

  testutil::TempDir dir_;
  core::Settings s_;
};

TEST_F(ImapScripted, ReadsHeaderAndTextPartOnlyWithPeek) {
  testutil::Script script = Opening();
  const std::string structure =
      "((\"text\" \"plain\" (\"charset\" \"us-ascii\") NIL NIL \"7bit\" 9 1 NIL NIL NIL NIL)"
      "(\"application\" \"zip\" NIL NIL NIL \"base64\" 10485760 NIL (\"attachment\" NIL) NIL "
      "NIL) \"mixed\" (\"boundary\" \"b\") NIL NIL NIL)";
  const std::string header = std::string(kHeader).substr(0, std::strlen(kHeader) - 2) +
                             "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
  script.push_back(Expect(kFirstFetch,
                          "* 1 FETCH (UID 7 INTERNALDATE \"14-Nov-2023 10:00:01 "
                          "+0100\" BODYSTRUCTURE " +
                              structure + " BODY[HEADER]<0> " + Literal(header) +
                              ")\r\nT4 OK\r\n"));
  // The window left after the header the parser gets: the message's own,
  // its content fields those of the part.
  const std::string parsed = std::string(kHeader).substr(0, std::strlen(kHeader) - 2) +
                             "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                             "Content-Transfer-Encoding: 7bit\r\n\r\n";
  const size_t room = 8191 - parsed.size();
  script.push_back(
      Expect("T5 UID FETCH 7 (UID BODY.PEEK[1]<0." + std::to_string(room) + ">)",
             "* 1 FETCH (UID 7 BODY[1]<0> " + Literal("See you.\r\n") + ")\r\nT5 OK\r\n"));
  script.push_back(Expect("T6 LOGOUT", "* BYE bye\r\nT6 OK\r\n").CloseAfterReply());
  testutil::ScriptServer server(script);
  std::vector<std::string> lines = Visit(server);
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  EXPECT_EQ(lines, (std::vector<std::string>{"downloading message 1", "new messages: 1"}));
  std::vector<std::string> sms = testutil::SpoolTexts(dir_.path());
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].find("Lunch"), std::string::npos) << sms[0];
  EXPECT_NE(sms[0].find("See you."), std::string::npos) << sms[0];
  EXPECT_NE(State().find("next=8\n"), std::string::npos) << State();
  EXPECT_NE(State().find("uidvalidity=5\n"), std::string::npos);
}

struct Hostile {
  const char* name;
  testutil::ScriptStep step;
  const char* error;  // the visit's error line contains it
};

TEST_F(ImapScripted, HostileAnswersEndTheVisitAndKeepTheMessage) {
  std::string flood;
  for (int i = 0; i < 100001; ++i) flood += "* OK still\r\n";
  Hostile cases[] = {
      {"literal of 4 GB", Expect(kFirstFetch, "* 1 FETCH (UID 7 BODY[HEADER]<0> {4294967296}\r\n"),
       "the server announced a literal of 4294967296 bytes"},
      {"response without end",
       Expect(kFirstFetch, "* 1 FETCH (UID 7 " + std::string(1100000, 'x')).Chunks({65536}),
       "the server sent more than 1048576 bytes"},
      {"flood of untagged lines", Expect(kFirstFetch, flood).Chunks({65536}),
       "the server sent more than 100000 responses"},
      {"structure breaking the grammar",
       Expect(kFirstFetch, "* 1 FETCH (UID 7 BODYSTRUCTURE ((\"text\" \"plain\")\r\nT4 OK\r\n"),
       "a list is not closed"},
      {"connection cut in a literal",
       Expect(kFirstFetch, "* 1 FETCH (UID 7 BODY[HEADER]<0> {100}\r\nFrom: a").CloseAfterReply(),
       "connection was closed"},
  };
  for (Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir data;
    pop3test::PrepareSettings(s_, data.path());
    s_.config.MailProtocol = core::kProtocolImap;
    s_.config.Pop3Security = core::kSecurityNone;
    testutil::Script script = Opening();
    script.push_back(c.step);
    testutil::ScriptServer server(script);
    std::vector<std::string> lines = Visit(server);
    server.Wait();
    EXPECT_EQ(server.Failures(), std::vector<std::string>{});
    std::string joined;
    for (const auto& l : lines) joined += l + "\n";
    EXPECT_NE(joined.find(c.error), std::string::npos) << joined;
    EXPECT_EQ(lines.back(), "no new mail");
    EXPECT_TRUE(testutil::SpoolTexts(data.path()).empty());
    // UID 7 is looked at again next time.
    std::string state = testutil::ReadFile(data.File(intake::imap::kStateFileName));
    EXPECT_NE(state.find("retry=7\n"), std::string::npos) << state;
  }
}

// A structure that parses but names no part is no reason to give up: the
// text is read as it comes, bounded the same, and the parser finds the body.
TEST_F(ImapScripted, NonsenseStructureFallsBackToTheText) {
  testutil::Script script = Opening();
  script.push_back(Expect(kFirstFetch,
                          "* 1 FETCH (UID 7 BODYSTRUCTURE (NIL (1 2) \"x\") "
                          "BODY[HEADER]<0> " +
                              Literal(kHeader) + ")\r\nT4 OK\r\n"));
  const size_t room = 8191 - std::strlen(kHeader);
  script.push_back(
      Expect("T5 UID FETCH 7 (UID BODY.PEEK[TEXT]<0." + std::to_string(room) + ">)",
             "* 1 FETCH (UID 7 BODY[TEXT]<0> " + Literal("Plain words.\r\n") + ")\r\nT5 OK\r\n"));
  script.push_back(Expect("T6 LOGOUT", "* BYE bye\r\nT6 OK\r\n").CloseAfterReply());
  testutil::ScriptServer server(script);
  std::vector<std::string> lines = Visit(server);
  ASSERT_TRUE(server.Wait());
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  std::vector<std::string> sms = testutil::SpoolTexts(dir_.path());
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].find("Plain words."), std::string::npos) << sms[0];
}

// LOGIN when no AUTHENTICATE PLAIN is offered, with the strings quoted; a
// refusal is reported with the server's words.
TEST_F(ImapScripted, LoginQuotedAndRefused) {
  testutil::ScriptServer server(testutil::Script{
      Send("* OK ready\r\n"),
      Expect("T1 CAPABILITY", "* CAPABILITY IMAP4rev1 IDLE\r\nT1 OK\r\n"),
      Expect("T2 LOGIN \"a\\\"nn\" \"p\\\\w\"", "T2 NO [AUTHENTICATIONFAILED] Wrong\r\n")
          .CloseAfterReply(),
  });
  testutil::LogCapture log;
  intake::FetchNewMailImap(s_, "a\"nn", "p\\w", server.Address().c_str());
  server.Wait();
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  EXPECT_TRUE(log.Contains("Failed to open mailbox: NO Wrong")) << log.Joined();
  EXPECT_FALSE(testutil::FileExists(dir_.File(intake::imap::kStateFileName)));
}

}  // namespace
