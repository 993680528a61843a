// tellurio-cli signs the mailbox in by the device flow as a user does: it
// prints the code and the address, the user approves on another device
// (here the scripted browser, after the first poll was answered
// authorization_pending), and the next check reads the mailbox with the
// token. Neither token is on the console or in the REGEDIT4 file; sign-out
// removes them. With --browser it prints the address for a browser on the
// same computer and waits on its loopback listener. Natively only: the
// program is the Linux one.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/oauth_token.h"
#include "oauth_peers.h"
#include "platform/registry.h"
#include "platform/secrets.h"
#include "support/scripted_browser.h"
#include "support/test_util.h"

namespace {

using oauthtest::Control;

std::string CliPath() {
  return std::string(TELLURIO_BINARY_DIR) + "/tellurio-cli";
}

// The program with args, its output (both streams) into output; ended by
// the guard on every way out of the test.
class Cli {
 public:
  Cli(const std::vector<std::string>& args, const std::string& output) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      if (std::freopen(output.c_str(), "w", stdout) == nullptr || dup2(fileno(stdout), 2) < 0 ||
          std::freopen("/dev/null", "r", stdin) == nullptr) {
        _exit(127);
      }
      std::vector<std::string> copy = args;
      std::string path = CliPath();
      std::vector<char*> argv = {&path[0]};
      for (std::string& a : copy) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Cli() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Cli(const Cli&) = delete;
  Cli& operator=(const Cli&) = delete;
  // The exit code once it ended within ms, else -1.
  int EndsWithin(int ms) {
    for (int waited = 0; waited <= ms; waited += 50) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits until what() is true, at most ms.
template <typename F>
bool Eventually(F what, int ms = 15000) {
  for (int waited = 0; waited <= ms; waited += 50) {
    if (what()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class CliSignIn : public oauthtest::OAuthPeers {};

TEST_F(CliSignIn, DeviceFlowThenACheckWithTheToken) {
  if (!Ready()) return;
  const std::string user = "box11";
  testutil::TempDir home;
  core::Settings s = Settings(user);
  s.config.Pop3OAuth.Login = core::kLoginPassword;  // sign-in turns it on
  core::CopyText(s.config.DataDir, home.File("data").c_str());
  plat::Files().CreateFolder(s.config.DataDir);
  const std::string registry = home.File("registry.reg");
  plat::SetRegistryFile(registry);
  ASSERT_TRUE(core::ConfigSave(s));
  testutil::WriteFile(home.File("operator.ini"), std::string("Name:other\nType:1\nDomain:") +
                                                     oauthtest::kDomain + "\nSmsLen:160\n\n");
  const std::vector<std::string> base = {"--registry", registry, "--program-folder",
                                         home.path(),  "--user", "carol"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> a = base;
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };

  const std::string out = home.File("sign-in.out");
  Cli cli(with({"sign-in"}), out);
  std::smatch m;
  const std::regex prompt("To sign in, open (https://\\S+) and enter the code (\\S+)\n");
  std::string printed;
  ASSERT_TRUE(Eventually([&] {
    printed = testutil::ReadFile(out);
    return std::regex_search(printed, m, prompt);
  })) << printed;
  const std::string uri = m[1], code = m[2];
  // The user approves only after the program has asked once in vain.
  ASSERT_TRUE(Eventually([&] {
    return Control("events", "?").find("device authorization_pending") != std::string::npos;
  }));
  ASSERT_TRUE(testutil::ApproveDeviceCode(uri, code, user));
  EXPECT_EQ(cli.EndsWithin(15000), 0) << testutil::ReadFile(out);
  printed = testutil::ReadFile(out);
  EXPECT_NE(printed.find("The mailbox is signed in as box11@example.org."), std::string::npos)
      << printed;
  EXPECT_NE(oauthtest::Events(user).find("device ok"), std::string::npos);

  ASSERT_TRUE(AddMessage(user, "Device hello", "token-device"));
  const std::string check_out = home.File("check.out");
  {
    Cli check(with({"check"}), check_out);
    EXPECT_EQ(check.EndsWithin(30000), 0) << testutil::ReadFile(check_out);
  }
  EXPECT_EQ(testutil::SpoolTexts(s.config.DataDir),
            std::vector<std::string>{"S:Device hello\nB:token-device\n"})
      << testutil::ReadFile(check_out);

  // The tokens: only in the owner-only secret file.
  struct stat st {};
  const std::string secret = plat::SecretPath(s.config.DataDir, "pop3-oauth");
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string reg = testutil::ReadFile(registry);
  EXPECT_NE(reg.find("\"Pop3Login\"=dword:00000001"), std::string::npos) << reg;
  ExpectNoTokenIn(s, printed + testutil::ReadFile(check_out) + reg);

  const std::string out2 = home.File("sign-out.out");
  Cli sign_out(with({"sign-out"}), out2);
  EXPECT_EQ(sign_out.EndsWithin(10000), 0);
  EXPECT_EQ(testutil::ReadFile(out2), "The mailbox is signed out.\n");
  EXPECT_FALSE(testutil::FileExists(secret));
}

TEST_F(CliSignIn, BrowserSignInOfTheGatewayPrintsTheAddressToOpen) {
  if (!Ready()) return;
  const std::string user = "box14";
  testutil::TempDir home;
  core::Settings s = Settings(user);
  core::CopyText(s.config.DataDir, home.File("data").c_str());
  plat::Files().CreateFolder(s.config.DataDir);
  const std::string registry = home.File("registry.reg");
  plat::SetRegistryFile(registry);
  ASSERT_TRUE(core::ConfigSave(s));
  const std::string out = home.File("sign-in.out");
  Cli cli({"--registry", registry, "--program-folder", home.path(), "--user", "carol", "sign-in",
           "--smtp", "--browser"},
          out);
  std::smatch m;
  const std::regex prompt("on this computer:\n(https://\\S+)\n");
  std::string printed;
  ASSERT_TRUE(Eventually([&] {
    printed = testutil::ReadFile(out);
    return std::regex_search(printed, m, prompt);
  })) << printed;
  testutil::BrowserVisit v = testutil::ApproveSignIn(m[1], user);
  ASSERT_TRUE(v.ok) << v.failure;
  EXPECT_EQ(cli.EndsWithin(15000), 0) << testutil::ReadFile(out);
  EXPECT_NE(testutil::ReadFile(out).find("The gateway is signed in as box14@example.org."),
            std::string::npos);
  core::OAuthTokens t;
  EXPECT_EQ(core::LoadTokens(s.config, core::OAuthLink::kGateway, &t), core::TokenLoad::kOk);
  ExpectNoTokenIn(s, testutil::ReadFile(out) + testutil::ReadFile(registry));
}

}  // namespace
#endif
