// End to end through the HTTP way: new mail in the run's Dovecot becomes
// one provider request per SMS text at the fake provider over HTTPS,
// exactly as spooled and never twice; texts a busy provider did not take
// wait and go out with the next cycle; and tellurio-cli (tellurio-cli.exe
// under Wine, WinHTTP trusting the test authority in the prefix) does the
// same from the configuration a user saves, with "SendType:http" in its
// operator file, and stores the token it reads with set-password --http.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/json_text.h"
#include "core/scramble.h"
#include "core/text.h"
#include "delivery/http_sender.h"
#include "e2e_peers.h"
#include "delivery/http_presets.h"
#include "platform/registry.h"
#include "platform/secrets.h"
#include "platform/socket.h"
#include "scheduler/worker.h"
#include "support/fake_provider.h"
#include "support/test_ca.h"
#include "support/test_util.h"

namespace {

constexpr char kToken[] = "tok-e2e-secret";

class HttpCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::PeersReady()) GTEST_SKIP() << "Dovecot and the SMTP sink are not running";
    if (testutil::ProviderState().empty()) GTEST_SKIP() << "TELLURIO_PROVIDER not set";
    ASSERT_TRUE(testutil::TrustAuthority(testutil::TlsState() + "/ca/ca.pem"));
    core::FillAppState();
    uint32_t err = 0;
    plat::Net().Startup(&err);
    delivery::ResetHttpSender();
  }

  // Check settings for box with the HTTP way through Twilio's preset at the
  // fake provider's scenario.
  static core::Settings HttpSettings(const e2e::Mailbox& box, const std::string& data,
                                     const std::string& base) {
    core::Settings s = e2e::CheckSettings(box, "+447700900123", data);
    core::Config& c = s.config;
    c.SendType = 3;
    core::CopyText(c.HttpProvider, "twilio");
    core::CopyText(c.HttpAccount, "AC77");
    core::CopyText(c.HttpSender, "+15005550006");
    core::CopyText(c.HttpToken, kToken);
    core::CopyText(c.HttpUrl, base.c_str());
    return s;
  }

  // The Body field of every request the run's provider got, in order.
  static std::vector<std::string> Bodies(const std::string& run) {
    std::vector<std::string> bodies;
    for (const auto& r : testutil::ProviderRequests(run)) {
      const size_t at = r.body.find("&Body=");
      bodies.push_back(at == std::string::npos ? std::string() : r.body.substr(at + 6));
    }
    return bodies;
  }

  testutil::LogCapture log_;
};

int CountIn(const std::vector<std::string>& texts, const std::string& token) {
  int n = 0;
  for (const auto& t : texts) n += t.find(token) != std::string::npos ? 1 : 0;
  return n;
}

TEST_F(HttpCheck, NewMailReachesTheProviderOnceAsSpooled) {
  e2e::Mailbox box("box17");
  testutil::TempDir data;
  const std::string run = "e2e-once";
  box.Add("Lunch", "Table booked, token-lunch.");
  box.Add("Long", "token-long " + std::string(300, 'x'));
  core::Settings s = HttpSettings(box, data.path(), testutil::ProviderBase("ok", run));
  s.config.FwOptSplit = 2;

  // What the composer spools is what must arrive: the files are read
  // before the sender runs by a cycle that only reads mail.
  scheduler::CycleSteps steps = scheduler::RealCycleSteps();
  std::vector<std::string> spooled;
  s.config.SendType = 0;
  steps.smtp_send_spool = [](core::Settings&, const char*) { return true; };
  const scheduler::CycleSteps* before = scheduler::SetCycleSteps(&steps);
  scheduler::RunCheckCycle(s);
  scheduler::SetCycleSteps(before);
  spooled = testutil::SpoolTexts(data.path());
  ASSERT_EQ(spooled.size(), 3u) << log_.Joined();

  s.config.SendType = 3;
  scheduler::RunCheckCycle(s);
  const std::vector<std::string> bodies = Bodies(run);
  ASSERT_EQ(bodies.size(), 3u) << log_.Joined();
  for (size_t i = 0; i < spooled.size(); ++i) {
    EXPECT_EQ(bodies[i], core::FormEscape(spooled[i])) << i;
  }
  EXPECT_EQ(CountIn(bodies, "token-lunch"), 1);
  EXPECT_EQ(CountIn(bodies, "token-long"), 1);
  EXPECT_TRUE(testutil::SpoolTexts(data.path()).empty());
  EXPECT_TRUE(log_.Contains("messages sent: 3")) << log_.Joined();

  // Nothing new: nothing sent; a later message goes out alone.
  scheduler::RunCheckCycle(s);
  EXPECT_EQ(Bodies(run).size(), 3u);
  box.Add("Late", "token-late");
  scheduler::RunCheckCycle(s);
  ASSERT_EQ(Bodies(run).size(), 4u);
  EXPECT_EQ(CountIn(Bodies(run), "token-late"), 1);
  EXPECT_EQ(log_.Joined().find(kToken), std::string::npos);
}

TEST_F(HttpCheck, TextsABusyProviderRefusedGoOutWithTheNextCycle) {
  e2e::Mailbox box("box18");
  testutil::TempDir data;
  box.Add("First", "token-first");
  core::Settings s = HttpSettings(box, data.path(), testutil::ProviderBase("error", "e2e-busy"));
  scheduler::RunCheckCycle(s);
  EXPECT_EQ(testutil::SpoolTexts(data.path()).size(), 1u) << log_.Joined();
  core::CopyText(s.config.HttpUrl, testutil::ProviderBase("ok", "e2e-later").c_str());
  box.Add("Second", "token-second");
  scheduler::RunCheckCycle(s);
  // The waiting text went out; the new mail was not read in that cycle.
  EXPECT_EQ(Bodies("e2e-later").size(), 1u) << log_.Joined();
  EXPECT_EQ(CountIn(Bodies("e2e-later"), "token-first"), 1);
  scheduler::RunCheckCycle(s);
  EXPECT_EQ(CountIn(Bodies("e2e-later"), "token-second"), 1) << log_.Joined();
  EXPECT_EQ(Bodies("e2e-later").size(), 2u);
}

// tellurio-cli with args, its output into output; its exit code.
int RunCli(const std::string& args, const std::string& output, const std::string& input = "") {
  std::string command =
      "\"" + testutil::HostPath(e2e::CliPath()) + "\" " + args + " >\"" + output + "\" 2>&1";
  if (!input.empty()) command += " <\"" + input + "\"";
#if defined(_WIN32)
  command = "\"" + command + "\"";  // cmd.exe takes the outer quotes off
#endif
  return std::system(command.c_str());
}

TEST_F(HttpCheck, TheCliSendsThroughTheProviderWithTheTokenItWasGiven) {
  e2e::Mailbox box("box19");
  testutil::TempDir home;
  const std::string run = "e2e-cli";
  testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile() + "\nSendType:http\n");
  box.Add("From the cli", "token-cli");
  core::Settings s = HttpSettings(box, home.File("data"), testutil::ProviderBase("ok", run));
  s.config.HttpToken[0] = '\0';  // set below, as a user would
#if defined(_WIN32)
  const std::string where = "--program-folder \"" + home.path() + "\"";
  ASSERT_TRUE(core::ConfigSave(s));
#else
  const std::string reg = home.File("registry.reg");
  const std::string where = "--registry \"" + reg + "\" --program-folder \"" + home.path() + "\"";
  plat::SetRegistryFile(reg);
  ASSERT_TRUE(core::ConfigSave(s));
  plat::SetRegistryFile("");
#endif
  testutil::WriteFile(home.File("in"), std::string(kToken) + "\n");
  ASSERT_EQ(RunCli(where + " set-password --http", home.File("out0"), home.File("in")), 0)
      << testutil::ReadFile(home.File("out0"));
#if !defined(_WIN32)
  const std::string saved = testutil::ReadFile(reg);
  EXPECT_EQ(saved.find(kToken), std::string::npos) << saved;
  EXPECT_EQ(saved.find(core::ScramblePassword(kToken)), std::string::npos) << saved;
#endif
  // The token is kept in the data folder's secret store.
  EXPECT_TRUE(testutil::FileExists(plat::SecretPath(home.File("data"), "http-token")));
  EXPECT_EQ(RunCli(where + " --user carol check", home.File("out1")), 0);
  const std::string out = testutil::ReadFile(home.File("out1"));
  EXPECT_NE(out.find("messages sent: 1"), std::string::npos) << out;
  EXPECT_NE(out.find("HTTP POST localhost: 201"), std::string::npos) << out;
  EXPECT_EQ(out.find(kToken), std::string::npos) << out;
  const auto seen = testutil::ProviderRequests(run);
  ASSERT_EQ(seen.size(), 1u) << out;
  EXPECT_NE(seen[0].body.find("token-cli"), std::string::npos);
  EXPECT_EQ(seen[0].Header("Authorization"), "Basic " + delivery::BasicCredentials("AC77", kToken));
}

}  // namespace
