// The limits against SMS storms through the real peers: the first visit of
// a full mailbox forwards only its recent mail (also after the seen list
// was lost, and everything when asked to), repeats are counted into the
// first text, and the hourly limit holds across a restart of tellurio-cli;
// every text held back is sent once the limits allow, none twice.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/text.h"
#include "core/scramble.h"
#include "e2e_peers.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "scheduler/limits.h"
#include "scheduler/worker.h"
#include "support/test_util.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::PeersReady()) GTEST_SKIP() << "Dovecot and the SMTP sink are not running";
    core::FillAppState();
    uint32_t err = 0;
    plat::Net().Startup(&err);
  }
  testutil::LogCapture log_;
};

#if !defined(_WIN32)
long long Ago(long long seconds) {
  return static_cast<long long>(std::time(nullptr)) - seconds;
}

// (Natively only: under Wine filling the Maildir through the emulated file
// layer alone takes half a minute, and the visit is the same code.)
// A mailbox of 5,000 messages of the last days and two of the last minutes,
// in the order they arrived: the first visit forwards the two and records
// the rest as seen; so does a visit that finds the seen list lost; and the
// setting that asks for everything forwards everything.
TEST_F(LimitsTest, FirstVisitOfAFullMailboxForwardsOnlyItsRecentMail) {
  e2e::Mailbox box("box40");
  // The second visit finds the seen list lost, as with a new data folder.
  testutil::TempDir data, lost;
  const std::string number = e2e::Number(4001);
  for (int i = 0; i < 5000; ++i) {
    box.Add("Old " + std::to_string(i), "token-old-" + std::to_string(i),
            testutil::MailDate(Ago(3 * 86400 - i * 40)));
  }
  box.Add("Recent one", "token-recent-1", testutil::MailDate(Ago(300)));
  box.Add("Recent two", "token-recent-2", testutil::MailDate(Ago(60)));
  core::Settings s = e2e::CheckSettings(box, number, data.path());
  ASSERT_EQ(s.config.FirstVisitRecent, 1) << "the default of a new configuration";

  for (const testutil::TempDir* folder : {&data, &lost}) {
    const char* visit = folder == &data ? "first visit" : "seen list lost";
    SCOPED_TRACE(visit);
    log_.Clear();
    core::CopyText(s.config.DataDir, folder->path().c_str());
    scheduler::RunCheckCycle(s);
    EXPECT_TRUE(
        log_.Contains("First visit of this mailbox: 5000 messages already there are "
                      "recorded as seen and not forwarded, 2 of the last 15 minutes are"))
        << log_.Joined();
    const std::vector<std::string> mails = e2e::SinkMails(number);
    EXPECT_EQ(e2e::Count(mails, "token-recent-1"), std::string(visit) == "first visit" ? 1 : 2);
    EXPECT_EQ(e2e::Count(mails, "token-recent-2"), std::string(visit) == "first visit" ? 1 : 2);
    EXPECT_EQ(e2e::Count(mails, "token-old-"), 0);
    // Every message is in the seen list: the next visit finds nothing new.
    std::string uidl;
    ASSERT_TRUE(plat::ReadWholeFile(folder->File("uidl"), &uidl, 1 << 20));
    EXPECT_EQ(uidl.size(), 5002u * 72u);
  }
  log_.Clear();
  scheduler::RunCheckCycle(s);
  EXPECT_TRUE(log_.Contains("no new mail")) << log_.Joined();
  EXPECT_EQ(e2e::SinkMails(number).size(), 4u);

  // Asked for everything, a first visit forwards every message.
  e2e::Mailbox all("box41");
  testutil::TempDir all_data;
  const std::string all_number = e2e::Number(4101);
  for (int i = 0; i < 3; ++i) {
    all.Add("Old " + std::to_string(i), "token-all-" + std::to_string(i),
            testutil::MailDate(Ago(86400)));
  }
  core::Settings every = e2e::CheckSettings(all, all_number, all_data.path());
  every.config.FirstVisitRecent = 0;
  log_.Clear();
  scheduler::RunCheckCycle(every);
  EXPECT_FALSE(log_.Contains("First visit")) << log_.Joined();
  EXPECT_EQ(e2e::Count(e2e::SinkMails(all_number), "token-all-"), 3);
}

#endif

// The same sender and subject again within the repeat window: one text,
// showing the count while it waited; a repeat after it went is not sent
// again; with the window off every one is sent.
TEST_F(LimitsTest, RepeatsAreCountedIntoTheFirstText) {
  e2e::Mailbox box("box42");
  testutil::TempDir data;
  const std::string number = e2e::Number(4201);
  box.Add("Disk full on db1", "token-disk-1");
  box.Add("Backup done", "token-backup");
  box.Add("Disk full on db1", "token-disk-2");
  box.Add("Disk full on db1", "token-disk-3");
  core::Settings s = e2e::CheckSettings(box, number, data.path());
  ASSERT_EQ(s.config.RepeatMinutes, 10);
  scheduler::RunCheckCycle(s);
  std::vector<std::string> mails = e2e::SinkMails(number);
  ASSERT_EQ(mails.size(), 2u) << log_.Joined();
  EXPECT_EQ(e2e::Count(mails, "(3x) "), 1) << mails[0];
  EXPECT_EQ(e2e::Count(mails, "token-disk-1"), 1);
  EXPECT_EQ(e2e::Count(mails, "token-backup"), 1);
  EXPECT_TRUE(log_.Contains(
      "\"Disk full on db1\" from ann@example.org again (3x): counted in its waiting text"))
      << log_.Joined();

  box.Add("Disk full on db1", "token-disk-4");
  log_.Clear();
  scheduler::RunCheckCycle(s);
  EXPECT_EQ(e2e::SinkMails(number).size(), 2u);
  EXPECT_TRUE(log_.Contains("again (4x) within 10 minutes: not sent again")) << log_.Joined();

  e2e::Mailbox off("box43");
  testutil::TempDir off_data;
  const std::string off_number = e2e::Number(4301);
  off.Add("Disk full on db2", "token-off-1");
  off.Add("Disk full on db2", "token-off-2");
  core::Settings each = e2e::CheckSettings(off, off_number, off_data.path());
  each.config.RepeatMinutes = 0;
  scheduler::RunCheckCycle(each);
  mails = e2e::SinkMails(off_number);
  EXPECT_EQ(mails.size(), 2u);
  EXPECT_EQ(e2e::Count(mails, "(2x)"), 0);
}

#if !defined(_WIN32)
int RunCli(const std::string& registry, const std::string& folder, const std::string& output) {
  const std::string command = "\"" + e2e::CliPath() + "\" --registry \"" + registry +
                              "\" --program-folder \"" + folder + "\" check >\"" + output +
                              "\" 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// At most two texts an hour, counted across two runs of tellurio-cli: the
// first sends two of three and says the limit is reached; the second, a
// new process, sends none; once the hour of the record has passed the
// third goes, and sending resumes.
TEST_F(LimitsTest, HourlyLimitHoldsAcrossARestart) {
  e2e::Mailbox box("box44");
  testutil::TempDir home;
  const std::string number = e2e::Number(4401);
  const std::string data = home.File("data");
  testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile());
  testutil::WriteFile(home.File("registry.reg"),
                      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quillon\\Tellurio]\n"
                      "\"Pop3Server\"=\"" +
                          e2e::Pop3Server() + "\"\n\"Pop3Username\"=\"" + box.user() +
                          "\"\n\"Pop3Password\"=\"" + core::ScramblePassword(box.password()) +
                          "\"\n\"SmtpServer\"=\"" + e2e::SmtpServer() + "\"\n\"Nr\"=\"" + number +
                          "\"\n\"OperatorName\"=\"" + e2e::kOperatorName + "\"\n\"DataDir\"=\"" +
                          data + "\"\n\"SmsPerHour\"=dword:00000002\n");
  box.Add("First", "token-first");
  box.Add("Second", "token-second");
  box.Add("Third", "token-third");
  const std::string reg = home.File("registry.reg");

  ASSERT_EQ(RunCli(reg, home.path(), home.File("out1")), 0);
  std::string out = testutil::ReadFile(home.File("out1"));
  EXPECT_EQ(e2e::SinkMails(number).size(), 2u) << out;
  EXPECT_NE(out.find("The limit of 2 texts an hour is reached: the waiting texts go from "),
            std::string::npos)
      << out;
  EXPECT_EQ(e2e::SpoolTexts(data).size(), 1u);

  ASSERT_EQ(RunCli(reg, home.path(), home.File("out2")), 0);
  out = testutil::ReadFile(home.File("out2"));
  EXPECT_EQ(e2e::SinkMails(number).size(), 2u) << out;
  EXPECT_EQ(out.find("sending message"), std::string::npos) << out;
  EXPECT_EQ(out.find("The limit of"), std::string::npos) << "said once: " << out;

  // An hour later, as the record sees it.
  std::string record = testutil::ReadFile(home.File("data/sent.times"));
  std::string aged;
  for (size_t from = 0; from < record.size();) {
    size_t cut = record.find('\n', from);
    const std::string line = record.substr(from, cut - from);
    from = cut + 1;
    aged += line == "held" ? line : std::to_string(std::atoll(line.c_str()) - 3600);
    aged += "\n";
  }
  testutil::WriteFile(home.File("data/sent.times"), aged);
  ASSERT_EQ(RunCli(reg, home.path(), home.File("out3")), 0);
  out = testutil::ReadFile(home.File("out3"));
  const std::vector<std::string> mails = e2e::SinkMails(number);
  ASSERT_EQ(mails.size(), 3u) << out;
  for (const char* token : {"token-first", "token-second", "token-third"})
    EXPECT_EQ(e2e::Count(mails, token), 1) << token;
  EXPECT_NE(out.find("The hourly limit allows more texts: sending resumes"), std::string::npos)
      << out;
  EXPECT_TRUE(e2e::SpoolTexts(data).empty());
}
#endif

}  // namespace
