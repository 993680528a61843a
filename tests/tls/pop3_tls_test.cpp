// Mailbox visits over TLS against the run's own Dovecot: POP3S and STLS
// read the mailbox as plain POP3 does, and every certificate that fails its
// check ends the visit before the login, with the messages left unseen.
// Scripted servers show the STLS refusals a real server will not produce.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "intake/composer.h"
#include "intake/pop3_session.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "pop3/pop3_fixtures.h"
#include "support/script_server.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "tls_peers.h"

namespace {

// Runs whole mailbox visits with a chosen security mode and pin, and judges them by their log
// lines and by the .sms files left in the data directory. A test puts messages into a mailbox with
// Add, calls Visit, and compares what was logged and spooled. The settings live in the fixture and
// carry over from one visit to the next within a test. The scripted cases use the same Visit, but
// look at what the server received. The last test needs no peers and checks only how a mode and a
// port combine.
class Pop3Tls : public tlstest::TlsPeers {
 protected:
  void SetUp() override {
    TlsPeers::SetUp();
    // A skip or a failed assertion in the base SetUp returns only from that function, so without
    // this check the lines below would still run.
    if (!Ready()) return;
    pop3test::PrepareSettings(s_, dir_.path());
    intake::ResetSpoolCounter(0);
  }

  void Add(const std::string& user, const std::string& subject) {
    // The counter keeps names distinct within a test, so two messages for one user do not collide.
    const std::string name = "1700000000.M" + std::to_string(++added_) + "P1." + user;
    // A failure here ends only this helper; the calling test is marked failed but runs on.
    ASSERT_TRUE(testutil::AddTlsMessage(user, name, subject, "body"));
  }

  // One visit; its log lines after the start line.
  std::vector<std::string> Visit(const std::string& user, const std::string& server,
                                 int32_t security, const std::string& pin = "") {
    s_.config.Pop3Security = security;
    // Written on each visit, even when empty, so that a pin from an earlier case does not reach
    // the next one.
    std::snprintf(s_.config.Pop3CertPin, sizeof s_.config.Pop3CertPin, "%s", pin.c_str());
    testutil::LogCapture log;
    intake::FetchNewMail(s_, user.c_str(), ("pw-" + user).c_str(), server.c_str());
    std::vector<std::string> lines = log.Lines();
    // Erasing from an empty vector is undefined, hence the check; a visit that logged nothing
    // returns an empty list.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  size_t SmsCount() const { return SmsCount(dir_.path()); }
  static size_t SmsCount(const std::string& dir) {
    size_t n = 0;
    for (const auto& name : testutil::ListDir(dir)) {
      // The length test comes first because size() - 4 would wrap around for shorter names. A file
      // called just ".sms" is not counted.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".sms") ++n;
    }
    return n;
  }

  // The second argument names one of the run's port entries, such as "tls_port", and is not a port
  // number itself.
  static std::string At(const std::string& address, const char* port_file) {
    return address + ":" + testutil::TlsPort(port_file);
  }

  testutil::TempDir dir_;
  core::Settings s_;
  int added_ = 0;
};

TEST_F(Pop3Tls, Pop3sAndStlsReadTheMailboxOnce) {
  struct {
    const char* user;
    std::string server;
    int32_t security;
  } cases[] = {
      {"box01", At("localhost", "tls_port"), core::kSecurityImplicit},
      {"box02", At("localhost", "port"), core::kSecurityStartTls},
      {"box03", At("127.0.0.1", "tls_port"), core::kSecurityImplicit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    testutil::TempDir data;
    // Points the settings at a directory of this case alone, so the count of two below holds no
    // files of the case before. The fixture's own directory is not used here, which is why
    // SmsCount is given a path.
    pop3test::PrepareSettings(s_, data.path());
    Add(c.user, "one");
    Add(c.user, "two");
    EXPECT_EQ(Visit(c.user, c.server, c.security),
              (std::vector<std::string>{"downloading message 1", "downloading message 2",
                                        "new messages: 2"}));
    EXPECT_EQ(SmsCount(data.path()), 2u);
    // The same settings and directory again: both messages are still known from the first visit,
    // so nothing is downloaded twice.
    EXPECT_EQ(Visit(c.user, c.server, c.security), std::vector<std::string>{"no new mail"});
  }
}

TEST_F(Pop3Tls, RefusedCertificatesLeaveTheMailUnseen) {
  struct {
    const char* label;
    std::string server;
    int32_t security;
    const char* pin_of;
    const char* reason;
    const char* presented;
  } cases[] = {
      {"expired, POP3S", At("127.0.0.3", "tls_port"), core::kSecurityImplicit, "",
       "expired certificate", "expired"},
      {"other name, STLS", At("127.0.0.2", "port"), core::kSecurityStartTls, "",
       "certificate for another name", "wrongname"},
      {"unknown authority, POP3S", At("127.0.0.5", "tls_port"), core::kSecurityImplicit, "",
       "untrusted certificate", "unknown"},
      {"pin differs, STLS", At("localhost", "port"), core::kSecurityStartTls, "unknown",
       "certificate differs from the pinned fingerprint", "good"},
  };
  // Added once for all the cases: each refused visit has to leave this one message for the next,
  // and the last visit of the test finally downloads it.
  Add("box04", "waiting");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty pin_of leaves the pin empty, so the ordinary certificate check decides; otherwise
    // the named certificate's fingerprint is pinned.
    const std::string pin = *c.pin_of ? testutil::CertFact(std::string(c.pin_of) + ".sha256") : "";
    std::vector<std::string> log = Visit("box04", c.server, c.security, pin);
    ASSERT_EQ(log.size(), 2u);
    const std::string expected = std::string("Error, code 0: Failed to open mailbox: ") + c.reason;
    // rfind from position 0 tests for a prefix, since the fingerprint follows the reason on the
    // same line.
    EXPECT_EQ(log[0].rfind(expected, 0), 0u) << log[0];
    // The log has to show the certificate the server presented, not the pinned one: in the last
    // case the pin is that of "unknown", but the line carries the fingerprint of "good".
    EXPECT_NE(log[0].find("SHA-256 " + testutil::CertFact(std::string(c.presented) + ".sha256")),
              std::string::npos)
        << log[0];
    EXPECT_EQ(log[1], "no new mail");
    // A uidl file here would mean that the refused visit had recorded something about the mailbox.
    EXPECT_FALSE(testutil::FileExists(dir_.File("uidl")));
    EXPECT_EQ(SmsCount(), 0u);
  }
  // The same mailbox through its own certificate, pinned: the message was
  // left for it.
  EXPECT_EQ(Visit("box04", At("127.0.0.5", "tls_port"), core::kSecurityImplicit,
                  testutil::CertFact("unknown.sha256")),
            (std::vector<std::string>{"downloading message 1", "new messages: 1"}));
}

TEST_F(Pop3Tls, NoLoginWithoutTheUpgrade) {
  struct {
    const char* label;
    // In the second script the extra "+OK USER" line travels in the clear with the STLS reply. If
    // it were kept, it could pass for an answer received under TLS.
    testutil::Script script;
    const char* error;
  } cases[] = {
      {"STLS refused",
       {testutil::Send("+OK ready\r\n"), testutil::Expect("STLS", "-ERR not here\r\n"),
        testutil::Expect("QUIT", "+OK\r\n")},
       "Error, code 0: Failed to open mailbox: STLS refused: -ERR not here"},
      {"bytes behind the STLS reply",
       {testutil::Send("+OK ready\r\n"), testutil::Expect("STLS", "+OK go on\r\n+OK USER\r\n")},
       "Error, code 0: Failed to open mailbox: the server sent data before TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::ScriptServer server(c.script);
    std::vector<std::string> log = Visit("box05", server.Address(), core::kSecurityStartTls);
    // Lets the script finish first, so the checks below look at the whole conversation.
    server.Wait(5000);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], c.error);
    EXPECT_EQ(server.Received(0).find("USER"), std::string::npos) << server.Received(0);
    EXPECT_EQ(server.Received(0).find("PASS"), std::string::npos) << server.Received(0);
  }
}

TEST(Pop3Security, TheModeAPortImplies) {
  struct {
    int32_t configured;
    uint16_t port;
    int32_t expected;
  } cases[] = {
      {core::kSecurityByPort, 110, core::kSecurityNone},
      {core::kSecurityByPort, 995, core::kSecurityImplicit},
      {core::kSecurityNone, 995, core::kSecurityNone},
      {core::kSecurityStartTls, 110, core::kSecurityStartTls},
      {core::kSecurityImplicit, 1995, core::kSecurityImplicit},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(core::KnownSecurity(c.configured));
    // The port matters only for kSecurityByPort, where 995 gives implicit TLS and 110 gives none.
    // An explicit mode wins over the port: kSecurityNone on 995 stays without TLS, and implicit
    // TLS stays on at 1995.
    EXPECT_EQ(core::EffectiveSecurity(c.configured, c.port, intake::kPop3TlsPort), c.expected)
        << c.configured << " " << c.port;
  }
  // Anything else names no mode; it is never taken for "by port".
  for (int32_t unknown : {4, 7, -1, core::kSecurityUnreadable, INT32_MIN}) {
    EXPECT_FALSE(core::KnownSecurity(unknown)) << unknown;
  }
}

}  // namespace
