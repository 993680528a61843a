// End to end over IMAP: tellurio-cli reads the run's Dovecot over IMAP; as
// a runner it waits in IDLE, so a new message reaches the gateway long
// before the check interval, and ending the runner ends the IDLE with a
// logout. Under Wine, tellurio-cli.exe checks the same way from the
// registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_runner.h"
#include "core/app_state.h"
#include "core/config.h"
#include "core/text.h"
#include "e2e_peers.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "support/test_util.h"

namespace {

class ImapCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::PeersReady() || e2e::ImapServer().empty()) {
      GTEST_SKIP() << "Dovecot and the SMTP sink are not running";
    }
    core::FillAppState();
    uint32_t err = 0;
    plat::Net().Startup(&err);
  }
};

#if defined(_WIN32)
TEST_F(ImapCheck, CliExeChecksTheFolderOverImapOnce) {
  e2e::Mailbox box("box46");
  testutil::TempDir home;
  const std::string number = e2e::Number(4301);
  testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile());
  core::Settings s = e2e::CheckSettings(box, number, home.File("data"));
  core::CopyText(s.config.Pop3Server, e2e::ImapServer().c_str());
  s.config.MailProtocol = core::kProtocolImap;
  ASSERT_TRUE(core::ConfigSave(s));
  box.Add("Over IMAP", "token-imap-exe");
  // What an earlier run left at the sink for the same number.
  const size_t before = e2e::SinkMails(number).size();
  const int earlier = e2e::Count(e2e::SinkMails(number), "token-imap-exe");
  const std::string args = "--program-folder \"" + home.path() + "\" --user carol check";
  EXPECT_EQ(e2e::RunCli(args, home.File("out1")), 0);
  std::string out = testutil::ReadFile(home.File("out1"));
  EXPECT_NE(out.find("new messages: 1"), std::string::npos) << out;
  EXPECT_NE(out.find("messages sent: 1"), std::string::npos) << out;
  EXPECT_EQ(e2e::Count(e2e::SinkMails(number), "token-imap-exe"), earlier + 1);
  EXPECT_EQ(e2e::RunCli(args, home.File("out2")), 0);
  out = testutil::ReadFile(home.File("out2"));
  EXPECT_NE(out.find("no new mail"), std::string::npos) << out;
  EXPECT_EQ(e2e::SinkMails(number).size(), before + 1);
  s.config.MailProtocol = core::kProtocolPop3;
  ASSERT_TRUE(core::ConfigSave(s));
}
#else
TEST_F(ImapCheck, CliRunForwardsNewMailAtOnceThroughIdleAndLogsOutAtTheEnd) {
  e2e::Mailbox box("box45");
  testutil::TempDir home;
  const std::string number = e2e::Number(4201);
  testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile());
  // An interval of an hour: only IDLE can bring the second message soon.
  testutil::WriteFile(home.File("registry.reg"),
                      e2e::RegistryFile(box, number, home.File("data"), 3600, e2e::ImapServer()) +
                          "\"MailProtocol\"=dword:00000001\n");
  box.Add("Before", "token-before");
  e2e::Spawned runner(e2e::StartCli({"--registry", home.File("registry.reg"), "--program-folder",
                                     home.path(), "--user", "erin", "run"},
                                    home.File("out")));
  ASSERT_GT(runner.pid(), 0);
  auto wait_for = [&](const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (testutil::ReadFile(home.File("out")).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  // The first check comes about 7 s after the start.
  ASSERT_TRUE(wait_for("messages sent: 1")) << testutil::ReadFile(home.File("out"));
  box.Add("While idling", "token-idle");
  int idle_mails = 0;
  for (int i = 0; i < 300 && idle_mails == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    idle_mails = e2e::Count(e2e::SinkMails(number), "token-idle");
  }
  EXPECT_EQ(idle_mails, 1) << testutil::ReadFile(home.File("out"));

  kill(runner.pid(), SIGTERM);
  int code = -1;
  EXPECT_TRUE(runner.EndsWithin(5000, &code));
  EXPECT_EQ(code, 0);
  // The server saw a logout, not a connection dropped in IDLE.
  const std::string log =
      testutil::ReadFile(std::string(TELLURIO_BINARY_DIR) + "/e2e/peers/dovecot/dovecot.log");
  size_t last = log.rfind("imap(box45)");
  ASSERT_NE(last, std::string::npos);
  std::string line = log.substr(last, log.find('\n', last) - last);
  EXPECT_NE(line.find("Logged out"), std::string::npos) << line;
}
#endif

}  // namespace
