// End to end through the real peers: new mail becomes SMS texts at the
// gateway exactly once; texts whose delivery failed wait and are delivered
// by the next cycle, which reads no mail; tellurio-cli itself, as a user
// runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/scramble.h"
#include "core/text.h"
#include "delivery/spool.h"
#include "cli_runner.h"
#include "e2e_peers.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "scheduler/worker.h"
#include "support/test_ca.h"
#include "support/test_util.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace {

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::PeersReady()) GTEST_SKIP() << "Dovecot and the SMTP sink are not running";
    core::FillAppState();
    uint32_t err = 0;
    plat::Net().Startup(&err);
  }
  testutil::LogCapture log_;
};

TEST_F(CheckTest, NewMailReachesTheGatewayOnceAndASecondCheckFindsNothingNew) {
  e2e::Mailbox box("box20");
  testutil::TempDir data;
  const std::string number = e2e::Number(2001);
  box.Add("Lunch", "Table booked for one, token-lunch.");
  box.Add("Invoice 42", "Please pay by Friday, token-invoice.");
  core::Settings s = e2e::CheckSettings(box, number, data.path());

  scheduler::RunCheckCycle(s);
  std::vector<std::string> mails = e2e::SinkMails(number);
  ASSERT_EQ(mails.size(), 2u) << log_.Joined();
  EXPECT_EQ(e2e::Count(mails, "token-lunch"), 1);
  EXPECT_EQ(e2e::Count(mails, "token-invoice"), 1);
  EXPECT_EQ(e2e::Count(mails, "Invoice 42"), 1);
  EXPECT_TRUE(e2e::SpoolTexts(data.path()).empty());
  EXPECT_TRUE(testutil::FileExists(data.File("uidl")));
  EXPECT_TRUE(log_.Contains("messages sent: 2")) << log_.Joined();

  log_.Clear();
  scheduler::RunCheckCycle(s);
  EXPECT_TRUE(log_.Contains("no new mail")) << log_.Joined();
  EXPECT_EQ(e2e::SinkMails(number).size(), 2u);

  // A message added later is forwarded by the next check, alone.
  box.Add("Late", "token-late");
  scheduler::RunCheckCycle(s);
  mails = e2e::SinkMails(number);
  ASSERT_EQ(mails.size(), 3u) << log_.Joined();
  EXPECT_EQ(e2e::Count(mails, "token-late"), 1);
}

TEST_F(CheckTest, TextsWhoseDeliveryFailedAreDeliveredByTheNextCycleWithoutReadingMail) {
  struct Case {
    const char* name;
    const char* user;
    int number;
    bool sink_down;      // the gateway does not answer at all
    const char* refuse;  // the gateway's answer to RCPT TO
    bool waits;          // the texts stay in the spool (else: moved to "failed")
  } cases[] = {
      {"gateway down", "box21", 2101, true, "", true},
      {"gateway busy (451)", "box22", 2201, false, "451 4.3.0 try later", true},
      // A refused number is the same for every text: they wait like the rest.
      {"number refused (550)", "box23", 2301, false, "550 5.1.1 no such number", true},
      {"text refused (554 to the end of data)", "box30", 3001, false,
       "DATA 554 5.7.1 content refused", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Mailbox box(c.user);
    const std::string number = e2e::Number(c.number);
    testutil::TempDir data;
    box.Add("First", "token-first");
    box.Add("Second", "token-second");
    core::Settings s = e2e::CheckSettings(box, number, data.path());
    const std::string working_gateway = s.config.SmtpServer;
    if (c.sink_down) core::CopyText(s.config.SmtpServer, "127.0.0.1:1");
    e2e::SinkRefuse(number, c.refuse);

    scheduler::RunCheckCycle(s);
    EXPECT_TRUE(e2e::SinkMails(number).empty());
    const std::vector<std::string> waiting = e2e::SpoolTexts(data.path());
    const std::vector<std::string> failed = e2e::SpoolTexts(data.File("failed"));
    const std::vector<std::string>& kept = c.waits ? waiting : failed;
    EXPECT_EQ(kept.size(), 2u) << log_.Joined();
    EXPECT_EQ(e2e::Count(kept, "token-first"), 1);
    EXPECT_EQ(e2e::Count(kept, "token-second"), 1);
    EXPECT_EQ((c.waits ? failed : waiting).size(), 0u);

    // The gateway works again; meanwhile a new message came in.
    core::CopyText(s.config.SmtpServer, working_gateway.c_str());
    e2e::SinkRefuse(number, "");
    box.Add("Third", "token-third");
    const std::string uidl_before = testutil::ReadFile(data.File("uidl"));
    log_.Clear();
    scheduler::RunCheckCycle(s);
    std::vector<std::string> mails = e2e::SinkMails(number);
    if (c.waits) {
      // Only the waiting texts went out: no mailbox visit in this cycle.
      EXPECT_EQ(mails.size(), 2u) << log_.Joined();
      EXPECT_EQ(e2e::Count(mails, "token-first"), 1);
      EXPECT_EQ(e2e::Count(mails, "token-second"), 1);
      EXPECT_EQ(e2e::Count(mails, "token-third"), 0);
      EXPECT_FALSE(log_.Contains("checking for new mail")) << log_.Joined();
      EXPECT_EQ(testutil::ReadFile(data.File("uidl")), uidl_before);
      EXPECT_TRUE(e2e::SpoolTexts(data.path()).empty());
      scheduler::RunCheckCycle(s);
      mails = e2e::SinkMails(number);
    }
    // Refused texts stay in "failed" and do not block the mail that follows.
    EXPECT_EQ(e2e::Count(mails, "token-third"), 1) << log_.Joined();
    EXPECT_EQ(mails.size(), c.waits ? 3u : 1u);
    EXPECT_EQ(e2e::SpoolTexts(data.File("failed")).size(), c.waits ? 0u : 2u);
  }
}

// Files in the data folder that the program never writes (copied there by
// hand, say) are set aside by the next delivery run; mail reading goes on
// from the cycle after it, and the new mail reaches the gateway.
TEST_F(CheckTest, FilesOfOtherNamesGoToFailedAndDoNotStopMailReading) {
  e2e::Mailbox box("box31");
  testutil::TempDir data;
  const std::string number = e2e::Number(3101);
  box.Add("Status", "All well, token-status.");
  for (const char* name : {"ab.sms", "1234.sms", "005.SMS"}) {
    testutil::WriteFile(data.File(name), std::string("B:left here as ") + name);
  }
  core::Settings s = e2e::CheckSettings(box, number, data.path());

  scheduler::RunCheckCycle(s);
  scheduler::RunCheckCycle(s);
  std::vector<std::string> mails = e2e::SinkMails(number);
  // Where names ignore case (Windows), "005.SMS" is the program's own
  // "005.sms" and is sent; elsewhere it is another file.
  const bool own_005 = plat::kNamesIgnoreCase;
  ASSERT_EQ(mails.size(), own_005 ? 2u : 1u) << log_.Joined();
  EXPECT_EQ(e2e::Count(mails, "token-status"), 1);
  EXPECT_EQ(e2e::Count(mails, "left here"), own_005 ? 1 : 0);
  EXPECT_EQ(testutil::ListDir(data.File("failed")),
            own_005 ? (std::vector<std::string>{"1234.sms", "ab.sms"})
                    : (std::vector<std::string>{"005.SMS", "1234.sms", "ab.sms"}));
  EXPECT_TRUE(log_.Contains("does not have a name this program writes")) << log_.Joined();
  EXPECT_FALSE(delivery::SpoolWaiting(data.path()));
}

// --- tellurio-cli as a child process -----------------------------------------

using e2e::CliPath;
using e2e::RunCli;
#if !defined(_WIN32)
using e2e::RegistryFile;
using e2e::Spawned;
using e2e::StartCli;

TEST_F(CheckTest, CliCheckForwardsNewMailAndSavesTheConfigurationBack) {
  e2e::Mailbox box("box24");
  testutil::TempDir home;
  const std::string number = e2e::Number(2401);
  const std::string data = home.File("data");
  testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile());
  testutil::WriteFile(home.File("registry.reg"), RegistryFile(box, number, data, 300));
  box.Add("Hello from the cli", "token-cli");
  const std::vector<std::string> args = {
      "--registry", home.File("registry.reg"), "--program-folder", home.path(), "--user", "carol",
      "check"};

  EXPECT_EQ(RunCli(args, home.File("out1")), 0);
  std::string out = testutil::ReadFile(home.File("out1"));
  EXPECT_EQ(out.rfind("Tellurio! 1.0\n\n", 0), 0u) << out;
  EXPECT_NE(out.find("new messages: 1"), std::string::npos) << out;
  EXPECT_NE(out.find("messages sent: 1"), std::string::npos) << out;
  std::vector<std::string> mails = e2e::SinkMails(number);
  ASSERT_EQ(mails.size(), 1u) << out;
  EXPECT_EQ(e2e::Count(mails, "token-cli"), 1);

  // Saved back at the end, as the program does at exit: the settings stay,
  // the password stays scrambled.
  const std::string saved = testutil::ReadFile(home.File("registry.reg"));
  EXPECT_NE(saved.find("\"Nr\"=\"" + number + "\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"DataDir\"=\"" + data + "\""), std::string::npos) << saved;
  EXPECT_EQ(saved.find(box.password()), std::string::npos) << saved;
  EXPECT_EQ(out.find(box.password()), std::string::npos) << out;

  EXPECT_EQ(RunCli(args, home.File("out2")), 0);
  out = testutil::ReadFile(home.File("out2"));
  EXPECT_NE(out.find("no new mail"), std::string::npos) << out;
  EXPECT_EQ(e2e::SinkMails(number).size(), 1u);
}

TEST_F(CheckTest, CliSetPasswordStoresItScrambledFromStandardInput) {
  testutil::TempDir home;
  const std::string reg = home.File("registry.reg");
  const std::vector<std::string> args = {"--registry", reg, "--program-folder", home.path(),
                                         "set-password"};
  const std::string long_one(40, 'p');  // continued in a second value
  for (const std::string& password : {std::string("s3cret pass"), long_one}) {
    SCOPED_TRACE(password);
    testutil::WriteFile(home.File("in"), password + "\n");
    EXPECT_EQ(RunCli(args, home.File("out"), home.File("in")), 0);
    const std::string saved = testutil::ReadFile(reg);
    EXPECT_EQ(saved.find(password), std::string::npos) << saved;
    EXPECT_EQ(testutil::ReadFile(home.File("out")).find(password), std::string::npos);
    const std::string scrambled = core::ScramblePassword(password);
    EXPECT_NE(saved.find(scrambled.substr(0, 32)), std::string::npos) << saved;
  }
  testutil::WriteFile(home.File("in"), std::string(256, 'x') + "\n");
  EXPECT_EQ(RunCli(args, home.File("out"), home.File("in")), 2);
  EXPECT_EQ(
      testutil::ReadFile(reg).find(core::ScramblePassword(std::string(255, 'x')).substr(0, 32)),
      std::string::npos);
}

TEST_F(CheckTest, CliSetPasswordSmtpStoresTheGatewayPasswordBesideTheMailboxOne) {
  testutil::TempDir home;
  const std::string reg = home.File("registry.reg");
  const std::vector<std::string> base = {"--registry", reg, "--program-folder", home.path()};
  struct {
    std::vector<std::string> extra;
    std::string password;
  } steps[] = {{{"set-password"}, "mailbox pw"}, {{"set-password", "--smtp"}, "gateway pw"}};
  for (const auto& step : steps) {
    std::vector<std::string> args = base;
    args.insert(args.end(), step.extra.begin(), step.extra.end());
    testutil::WriteFile(home.File("in"), step.password + "\n");
    EXPECT_EQ(RunCli(args, home.File("out"), home.File("in")), 0);
    const std::string saved = testutil::ReadFile(reg);
    EXPECT_EQ(saved.find(step.password), std::string::npos) << saved;
  }
  plat::SetRegistryFile(reg);
  core::Settings s;
  EXPECT_TRUE(core::ConfigLoad(s));
  plat::SetRegistryFile("");
  EXPECT_STREQ(s.config.Pop3Password, "mailbox pw");
  EXPECT_STREQ(s.config.SmtpPassword, "gateway pw");
  // The option belongs to set-password alone.
  std::vector<std::string> wrong = base;
  wrong.insert(wrong.end(), {"--smtp", "check"});
  EXPECT_EQ(RunCli(wrong, home.File("out")), 2);
}

TEST_F(CheckTest, CliRunChecksUntilItIsTerminatedThenShutsDownInOrder) {
  e2e::Mailbox box("box25");
  testutil::TempDir home;
  const std::string number = e2e::Number(2501);
  testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile());
  testutil::WriteFile(home.File("registry.reg"), RegistryFile(box, number, home.File("data"), 300));
  box.Add("Loop", "token-loop");
  Spawned runner(StartCli({"--registry", home.File("registry.reg"), "--program-folder", home.path(),
                           "--user", "dave", "run"},
                          home.File("out")));
  ASSERT_GT(runner.pid(), 0);
  // The first automatic check comes about 7 s after the start.
  bool sent = false;
  for (int i = 0; i < 300 && !sent; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sent = testutil::ReadFile(home.File("out")).find("messages sent: 1") != std::string::npos;
  }
  EXPECT_TRUE(sent) << testutil::ReadFile(home.File("out"));
  EXPECT_EQ(runner.Stop(SIGTERM), 0);
  EXPECT_EQ(e2e::Count(e2e::SinkMails(number), "token-loop"), 1);
  // Saved on the way out.
  EXPECT_NE(testutil::ReadFile(home.File("registry.reg")).find("\"Nr\"=\"" + number + "\""),
            std::string::npos);
}

// One runner per data folder: while a "run" works on it, a second "run" or
// a "check" (even one with a configuration file of its own) is refused with
// exit code 1 before it reads mail; once the runner is gone, even killed
// without a chance to clean up, the next one works.
TEST_F(CheckTest, CliOneRunnerPerDataFolder) {
  e2e::Mailbox box("box26");
  testutil::TempDir home;
  const std::string number = e2e::Number(2601);
  const std::string data = home.File("data");
  testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile());
  testutil::WriteFile(home.File("registry.reg"), RegistryFile(box, number, data, 300));
  testutil::WriteFile(home.File("other.reg"), RegistryFile(box, number, data, 300));
  box.Add("First", "token-first");
  auto args = [&](const char* reg, const char* command) {
    return std::vector<std::string>{
        "--registry", home.File(reg), "--program-folder", home.path(), "--user", "erin", command};
  };
  Spawned runner(StartCli(args("registry.reg", "run"), home.File("out")));
  ASSERT_GT(runner.pid(), 0);
  bool sent = false;
  for (int i = 0; i < 300 && !sent; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sent = testutil::ReadFile(home.File("out")).find("messages sent: 1") != std::string::npos;
  }
  ASSERT_TRUE(sent) << testutil::ReadFile(home.File("out"));

  box.Add("Second", "token-second");
  struct Case {
    const char* reg;
    const char* command;
  } cases[] = {{"registry.reg", "check"}, {"registry.reg", "run"}, {"other.reg", "check"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reg) + " " + c.command);
    // A "run" that is let in would run for ever: it is given 20 s.
    Spawned second(StartCli(args(c.reg, c.command), home.File("refused")));
    ASSERT_GT(second.pid(), 0);
    int code = -1;
    EXPECT_TRUE(second.EndsWithin(20000, &code)) << "a second runner was let in";
    EXPECT_EQ(code, 1);
    const std::string out = testutil::ReadFile(home.File("refused"));
    EXPECT_EQ(out, "tellurio-cli: another check or run is working on the data folder " + data +
                       "; nothing was done\n");
  }
  EXPECT_EQ(e2e::Count(e2e::SinkMails(number), "token-second"), 0);

  runner.Stop(SIGKILL);
  EXPECT_EQ(RunCli(args("registry.reg", "check"), home.File("out2")), 0);
  EXPECT_EQ(e2e::Count(e2e::SinkMails(number), "token-second"), 1)
      << testutil::ReadFile(home.File("out2"));
  EXPECT_EQ(e2e::Count(e2e::SinkMails(number), "token-first"), 1);
}

TEST_F(CheckTest, CliExitCodes) {
  testutil::TempDir home;
  testutil::WriteFile(home.File("broken.reg"),
                      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\n\"x\"=\n");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* output;
  } cases[] = {
      {{}, 2, "usage: tellurio-cli"},
      {{"fetch"}, 2, "usage: tellurio-cli"},
      {{"check", "run"}, 2, "usage: tellurio-cli"},
      {{"--registry"}, 2, "usage: tellurio-cli"},
      {{"--colour", "check"}, 2, "usage: tellurio-cli"},
      {{"--registry", home.File("broken.reg"), "--program-folder", home.path(), "check"},
       1,
       "Failed to load configuration."},
      {{"--registry", home.File("broken.reg"), "--program-folder", home.path(), "run"},
       1,
       "Failed to load configuration."},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_EQ(RunCli(c.args, home.File("out")), c.code);
    std::string out = testutil::ReadFile(home.File("out"));
    EXPECT_NE(out.find(c.output), std::string::npos) << out;
  }
  // A configuration file that cannot be read is never overwritten.
  EXPECT_EQ(testutil::ReadFile(home.File("broken.reg")),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\n\"x\"=\n");
}
#endif

// tellurio-cli over TLS as a user runs it: POP3S or STLS for the mailbox
// and a STARTTLS gateway with a login, the test authority trusted the way
// the platform trusts one (SSL_CERT_FILE, the ROOT store). Each bad mailbox
// certificate is refused with its reason and fingerprint while the mail
// waits; the pinned one lets it through, once.
TEST_F(CheckTest, CliChecksAMailboxOverTlsWithTheCertificateChecked) {
  if (testutil::TlsState().empty()) GTEST_SKIP() << "TELLURIO_TLS not set";
  ASSERT_TRUE(testutil::TrustAuthority(testutil::TlsState() + "/ca/ca.pem"));
  e2e::Mailbox box("box27");
  testutil::TempDir home;
  const std::string number = e2e::Number(2701);
  testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile());
  ASSERT_TRUE(testutil::AddTlsMessage("box27", "1700000000.M1P1.box27", "Secured", "token-tls"));
  const std::string pop3s = testutil::TlsPort("tls_port");
  const std::string plain = testutil::TlsPort("port");
  const std::string refused = "Failed to open mailbox: ";
  struct {
    std::string server;
    int32_t security;
    const char* pin_of;
    std::string expected;
  } runs[] = {
      {"127.0.0.3:" + pop3s, core::kSecurityImplicit, "",
       refused + "expired certificate, SHA-256 " + testutil::CertFact("expired.sha256")},
      {"127.0.0.2:" + plain, core::kSecurityStartTls, "",
       refused + "certificate for another name, SHA-256 " + testutil::CertFact("wrongname.sha256")},
      {"127.0.0.5:" + pop3s, core::kSecurityImplicit, "", refused + "untrusted certificate"},
      {"localhost:" + plain, core::kSecurityStartTls, "unknown",
       refused + "certificate differs from the pinned fingerprint, SHA-256 " +
           testutil::CertFact("good.sha256")},
      {"127.0.0.5:" + pop3s, core::kSecurityImplicit, "unknown", "new messages: 1"},
      {"localhost:" + plain, core::kSecurityStartTls, "", "no new mail"},
  };
  int n = 0;
  for (const auto& run : runs) {
    SCOPED_TRACE(run.server);
    core::Settings s = e2e::CheckSettings(box, number, home.File("data"));
    core::CopyText(s.config.Pop3Server, run.server.c_str());
    s.config.Pop3Security = run.security;
    if (*run.pin_of != '\0') {
      core::CopyText(s.config.Pop3CertPin,
                     testutil::CertFact(std::string(run.pin_of) + ".sha256").c_str());
    }
    core::CopyText(s.config.SmtpServer, ("localhost:" + testutil::TlsSinkPort("port")).c_str());
    s.config.SmtpSecurity = core::kSecurityStartTls;
    core::CopyText(s.config.SmtpUsername, "gateway");
    core::CopyText(s.config.SmtpPassword, "gw-secret");
    const std::string out = home.File("out" + std::to_string(++n));
#if defined(_WIN32)
    ASSERT_TRUE(core::ConfigSave(s));
    EXPECT_EQ(RunCli("--program-folder \"" + home.path() + "\" --user carol check", out), 0);
#else
    const std::string reg = home.File("registry.reg");
    plat::SetRegistryFile(reg);
    ASSERT_TRUE(core::ConfigSave(s));
    plat::SetRegistryFile("");
    EXPECT_EQ(
        RunCli({"--registry", reg, "--program-folder", home.path(), "--user", "carol", "check"},
               out),
        0);
#endif
    const std::string text = testutil::ReadFile(out);
    EXPECT_NE(text.find(run.expected), std::string::npos) << text;
    EXPECT_EQ(text.find(box.password()), std::string::npos) << text;
    EXPECT_EQ(text.find("gw-secret"), std::string::npos) << text;
  }
  std::vector<std::string> mails = testutil::TlsSinkMails(number + "@" + std::string(e2e::kDomain));
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(e2e::Count(mails, "token-tls"), 1);
}

#if defined(_WIN32)
// tellurio-cli.exe as a user runs it on Windows: its configuration in the
// registry (written here as the program writes it), one check, the texts at
// the gateway, and a second check that finds nothing new.
TEST_F(CheckTest, CliExeCheckForwardsNewMailFromTheRegistryConfiguration) {
  e2e::Mailbox box("box26");
  testutil::TempDir home;
  const std::string number = e2e::Number(2601);
  testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile());
  core::Settings s = e2e::CheckSettings(box, number, home.File("data"));
  ASSERT_TRUE(core::ConfigSave(s));
  box.Add("Hello from the exe", "token-exe");
  const std::string args = "--program-folder \"" + home.path() + "\" --user carol check";

  EXPECT_EQ(RunCli(args, home.File("out1")), 0);
  std::string out = testutil::ReadFile(home.File("out1"));
  EXPECT_EQ(out.rfind("Tellurio! 1.0", 0), 0u) << out;
  EXPECT_NE(out.find("new messages: 1"), std::string::npos) << out;
  EXPECT_NE(out.find("messages sent: 1"), std::string::npos) << out;
  EXPECT_EQ(out.find(box.password()), std::string::npos) << out;
  std::vector<std::string> mails = e2e::SinkMails(number);
  ASSERT_EQ(mails.size(), 1u) << out;
  EXPECT_EQ(e2e::Count(mails, "token-exe"), 1);

  EXPECT_EQ(RunCli(args, home.File("out2")), 0);
  out = testutil::ReadFile(home.File("out2"));
  EXPECT_NE(out.find("no new mail"), std::string::npos) << out;
  EXPECT_EQ(e2e::SinkMails(number).size(), 1u);
}

TEST_F(CheckTest, CliExeRefusesBadArguments) {
  testutil::TempDir home;
  int rc = RunCli("--colour check", home.File("out"));
  EXPECT_EQ(rc, 2);
  EXPECT_NE(testutil::ReadFile(home.File("out")).find("usage: tellurio-cli"), std::string::npos);
}
#endif

}  // namespace
