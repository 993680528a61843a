// The gateway sender over TLS against the run's own aiosmtpd gateway
// (STARTTLS required, implicit TLS, a listener offering AUTH LOGIN only, a
// login checked by the sink): texts arrive, a refused login or certificate
// leaves every file queued, and no login goes out before TLS. Scripted
// servers show the STARTTLS refusals a real server will not produce.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/text.h"
#include "delivery/smtp_sender.h"
#include "platform/socket.h"
#include "smtp/smtp_fixtures.h"
#include "support/script_server.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "tls_peers.h"

namespace {

// Sends spooled texts through delivery::SmtpSendSpool and checks the outcome from three sides: the
// sender's log, the files left in the spool, and what the gateway recorded. Fresh gives the
// fixture a random recipient and two waiting files, Send applies the security mode, login and pin
// and makes one run, and MailsTo and ConnectionFor look up the gateway's records by that
// recipient. The recipient is the key that separates one case from another, because the gateway's
// records outlive a single case. Scripted servers replace the gateway where the upgrade to TLS has
// to fail.
const char kDomain[] = "sms.tls.example";
// The password the gateway accepts for the user "gateway"; the tests also search the log for it,
// where it must not appear.
const char kPassword[] = "gw-secret";

std::string SinkPath(const std::string& name) {
  // HostPath makes the gateway's folder reachable for a Windows build under Wine too.
  return testutil::HostPath(testutil::TlsState() + "/peers/smtp/" + name);
}

std::string SinkPort(const std::string& name) {
  return testutil::TlsSinkPort(name);
}

// What the client sent on the connection that named rcpt, TLS taken off,
// once its QUIT came.
std::string ConnectionFor(const std::string& rcpt) {
  // The closing bracket and line end make this match the whole command, not a longer address that
  // starts the same way.
  const std::string mark = "RCPT TO:<" + rcpt + ">\r\n";
  // The gateway writes its record on its own schedule, so this polls for up to 200 x 50 ms, about
  // 10 seconds plus reading time.
  for (int wait = 0; wait < 200; ++wait) {
    for (const auto& name : testutil::ListDir(SinkPath(""))) {
      if (name.compare(0, 5, "conn-") != 0) continue;
      std::string raw = testutil::ReadFile(SinkPath(name));
      if (raw.find(mark) == std::string::npos) continue;
      // A record that does not yet end in QUIT may still be growing, so it is read again on the
      // next round.
      if (raw.size() >= 6 && raw.compare(raw.size() - 6, 6, "QUIT\r\n") == 0) return raw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Empty means that no finished connection was found in time; the caller must check for it before
  // examining positions.
  return std::string();
}

int MailsTo(const std::string& rcpt) {
  return static_cast<int>(testutil::TlsSinkMails(rcpt).size());
}

std::string UniqueNumber() {
  std::random_device rd;
  // The first part lies between 700000000 and 899999999, and the second adds one to three unpadded
  // digits, so 712345678 and 42 give "71234567842".
  return std::to_string(700000000u + rd() % 200000000u) + std::to_string(rd() % 1000u);
}

class SmtpTls : public tlstest::TlsPeers {
 protected:
  void SetUp() override {
    TlsPeers::SetUp();
    if (!Ready()) return;
    Fresh();
  }

  // A recipient of its own and two waiting texts.
  void Fresh() {
    // Two files are queued so that a run which stops after the first one shows up in the counts.
    // The login stays empty here because Send fills it in.
    number_ = UniqueNumber();
    rcpt_ = number_ + "@" + kDomain;
    smtptest::GatewaySettings(s_, dir_.path(), 1, kDomain, number_.c_str(), "", "");
    dir_.Put("000.sms", "B:first\n");
    dir_.Put("001.sms", "B:second\n");
  }

  std::vector<std::string> Send(const std::string& server, int32_t security, const char* user = "",
                                const char* password = "", const std::string& pin = "") {
    // All four settings are overwritten on each call, so a login or pin from the previous case
    // cannot leak into the next.
    s_.config.SmtpSecurity = security;
    core::CopyText(s_.config.SmtpUsername, user);
    core::CopyText(s_.config.SmtpPassword, password);
    core::CopyText(s_.config.SmtpCertPin, pin.c_str());
    smtptest::PauseClock clock;
    testutil::LogCapture log;
    delivery::SmtpSendSpool(s_, server.c_str());
    return log.Lines();
  }

  smtptest::SpoolDir dir_;
  core::Settings s_;
  std::string number_;
  std::string rcpt_;
};

// One string lets a test search all lines at once and print the whole log when an expectation
// fails.
std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

TEST_F(SmtpTls, TextsArriveOverStartTlsAndImplicitTlsWithALogin) {
  struct {
    const char* label;
    const char* port_file;
    int32_t security;
    const char* user;
    const char* auth;  // the first AUTH command on the wire, "" for none
  } cases[] = {
      {"STARTTLS, AUTH PLAIN", "port", core::kSecurityStartTls, "gateway", "AUTH PLAIN "},
      {"implicit, AUTH PLAIN", "tls_port", core::kSecurityImplicit, "gateway", "AUTH PLAIN "},
      {"implicit, AUTH LOGIN only", "login_port", core::kSecurityImplicit, "gateway",
       "AUTH LOGIN\r\n"},
      {"STARTTLS, no login", "port", core::kSecurityStartTls, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new recipient per case makes the two mails counted below this case's own.
    Fresh();
    const std::vector<std::string> log =
        Send("localhost:" + SinkPort(c.port_file), c.security, c.user, *c.user ? kPassword : "");
    const std::string text = Joined(log);
    EXPECT_NE(text.find("messages sent: 2"), std::string::npos) << text;
    EXPECT_TRUE(dir_.Names().empty());
    EXPECT_EQ(MailsTo(rcpt_), 2);
    // A login that succeeds must leave no trace in the log, neither the password nor the AUTH
    // command.
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find("AUTH"), std::string::npos) << text;

    // The record holds the client's side only, so an AUTH found in it was sent by the client and
    // not merely offered by the server.
    const std::string wire = ConnectionFor(rcpt_);
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.rfind("EHLO sms\r\n", 0), 0u) << wire;
    const size_t auth = wire.find("AUTH");
    if (*c.auth == '\0') {
      EXPECT_EQ(auth, std::string::npos) << wire;
    } else {
      ASSERT_NE(auth, std::string::npos) << wire;
      // The expected text also fixes the form: "AUTH PLAIN " goes on with the credentials on the
      // same line, while "AUTH LOGIN" ends its line and sends them afterwards.
      EXPECT_EQ(wire.compare(auth, std::strlen(c.auth), c.auth), 0) << wire;
      // The login has to be done before the first mail is started.
      EXPECT_LT(auth, wire.find("MAIL FROM"));
    }
    if (c.security == core::kSecurityStartTls) {
      // The plain part ends at STARTTLS; the login comes after it, behind a
      // second EHLO.
      EXPECT_EQ(wire.rfind("EHLO sms\r\nSTARTTLS\r\nEHLO sms\r\n", 0), 0u) << wire;
    }
  }
}

TEST_F(SmtpTls, ARefusedLoginOrCertificateLeavesEveryFileQueued) {
  struct {
    const char* label;
    const char* port_file;
    int32_t security;
    const char* password;
    const char* pin_of;
    const char* error;
  } cases[] = {
      {"wrong password", "tls_port", core::kSecurityImplicit, "not-the-password", "",
       "refused the login: 535"},
      {"wrong password, LOGIN", "login_port", core::kSecurityImplicit, "not-the-password", "",
       "refused the login: 535"},
      {"pin differs, STARTTLS", "port", core::kSecurityStartTls, kPassword, "unknown",
       "failed: certificate differs from the pinned fingerprint, SHA-256 "},
      {"pin differs, implicit", "tls_port", core::kSecurityImplicit, kPassword, "unknown",
       "failed: certificate differs from the pinned fingerprint, SHA-256 "},
  };
  // Fresh is deliberately not called in this loop: the same two files must survive all the
  // refusals and still go out in the final run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The fingerprint of the "unknown" certificate is well formed but belongs to another server,
    // so the pin check fails on a difference and not on its format.
    const std::string pin =
        *c.pin_of ? testutil::CertFact(std::string(c.pin_of) + ".sha256") : std::string();
    const std::vector<std::string> log =
        Send("localhost:" + SinkPort(c.port_file), c.security, "gateway", c.password, pin);
    const std::string text = Joined(log);
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_NE(text.find("messages sent: 0"), std::string::npos) << text;
    // This covers the wrong password as well as the right one, depending on the case.
    EXPECT_EQ(text.find(c.password), std::string::npos) << text;
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"000.sms", "001.sms"}));
    EXPECT_EQ(MailsTo(rcpt_), 0);
  }
  // The right pin lets the same files go.
  const std::vector<std::string> log =
      Send("localhost:" + SinkPort("tls_port"), core::kSecurityImplicit, "gateway", kPassword,
           testutil::CertFact("good.sha256"));
  // With the matching pin both files leave, which shows that the refusals neither damaged nor
  // dropped them.
  EXPECT_NE(Joined(log).find("messages sent: 2"), std::string::npos) << Joined(log);
  EXPECT_EQ(MailsTo(rcpt_), 2);
}

TEST_F(SmtpTls, NoLoginBeforeTls) {
  // A login without TLS is not even tried: nothing connects.
  const std::string unused = "127.0.0.1:" + std::to_string(testutil::ScriptServer::UnusedPort());
  // The login is configured but TLS is switched off, so the sender has to give up on its settings
  // alone.
  std::vector<std::string> log = Send(unused, core::kSecurityNone, "gateway", kPassword);
  std::string text = Joined(log);
  EXPECT_NE(text.find("is sent only over TLS"), std::string::npos) << text;
  // The missing word "connect" is the evidence that no connection was tried, not even one that
  // failed.
  EXPECT_EQ(text.find("connect"), std::string::npos) << text;
  EXPECT_EQ(dir_.Names().size(), 2u);

  struct {
    const char* label;
    testutil::Script script;
    const char* error;
  } cases[] = {
      {"STARTTLS refused",
       {testutil::Send("220 gw\r\n"), testutil::Expect("EHLO sms", "250-gw\r\n250 STARTTLS\r\n"),
        testutil::Expect("STARTTLS", "454 4.7.0 TLS not available\r\n"),
        testutil::Expect("QUIT", "221 bye\r\n")},
       "replied 454 4.7.0 TLS not available"},
      {"bytes behind the STARTTLS reply",
       {testutil::Send("220 gw\r\n"), testutil::Expect("EHLO sms", "250-gw\r\n250 STARTTLS\r\n"),
        testutil::Expect("STARTTLS", "220 go ahead\r\n250 AUTH PLAIN\r\n")},
       "sent data before TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::ScriptServer server(c.script);
    // The login is complete and correct, so a missing AUTH comes from the failed upgrade and not
    // from an empty user name. In the second case the server's "250 AUTH PLAIN" arrives in plain
    // text together with the 220 and must not be taken as an answer given over TLS.
    log = Send(server.Address(), core::kSecurityStartTls, "gateway", kPassword);
    server.Wait(5000);
    text = Joined(log);
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_EQ(server.Received(0).find("AUTH"), std::string::npos) << server.Received(0);
    // There is no fallback to sending the texts unencrypted either, and both files stay queued.
    EXPECT_EQ(server.Received(0).find("MAIL"), std::string::npos) << server.Received(0);
    EXPECT_EQ(dir_.Names().size(), 2u);
  }
}

// Only 465 implies TLS from the start. Port 587 implies no security by itself, so STARTTLS there
// has to be configured explicitly.
TEST(SmtpSecurity, TheModeAPortImplies) {
  EXPECT_EQ(core::EffectiveSecurity(core::kSecurityByPort, 465, delivery::kSmtpTlsPort),
            core::kSecurityImplicit);
  EXPECT_EQ(core::EffectiveSecurity(core::kSecurityByPort, 587, delivery::kSmtpTlsPort),
            core::kSecurityNone);
  EXPECT_EQ(core::EffectiveSecurity(core::kSecurityStartTls, 587, delivery::kSmtpTlsPort),
            core::kSecurityStartTls);
}

}  // namespace
