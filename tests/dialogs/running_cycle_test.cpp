// A filter dialog confirmed while a check cycle runs: the running cycle
// keeps the rules it started with from its first step to its last, and the
// next cycle has the new ones. The cycle runs on the worker's own code in
// this program with its mailbox step held open; the dialog is the
// program's, on a thread of its own, worked from the test's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/config.h"
#include "core/text.h"
#include "dialog_driver.h"
#include "scheduler/worker.h"
#include "support/test_util.h"
#include "ui/filter_dialogs.h"
#include "ui/framework.h"

namespace {

// What the mailbox step saw of the filter, when it began and when it ended.
struct Seen {
  int rules = -1;
  int32_t default_action = -1;
};
std::atomic<bool> g_entered{false};
std::atomic<bool> g_release{false};
Seen g_at_start, g_at_end;

Seen Look(const core::Settings& s) {
  return Seen{s.filters.Count(), s.config.FormatFilterType};
}

bool HeldMailboxStep(core::Settings& s, const char*, const char*, const char*) {
  g_at_start = Look(s);
  g_entered = true;
  while (!g_release) Sleep(10);
  g_at_end = Look(s);
  return true;
}
bool NoDelivery(core::Settings&, const char*) {
  return true;
}
bool NoModem(core::Settings&) {
  return true;
}
const scheduler::CycleSteps kHeldSteps = {HeldMailboxStep, NoDelivery, NoModem};

class RunningCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::CApplication::Init(GetModuleHandleA(nullptr));
    uitest::ClearConfig();
    core::LockSettings();
    core::Settings& s = core::SharedSettings();
    s.filters.SetCountZero();
    s.config.FormatFilterType = 0;
    core::CopyText(s.config.DataDir, data_.path().c_str());
    core::UnlockSettings();
    old_ = scheduler::SetCycleSteps(&kHeldSteps);
  }
  void TearDown() override {
    scheduler::SetCycleSteps(old_);
    core::LockSettings();
    core::SharedSettings().filters.SetCountZero();
    core::SharedSettings().config.FormatFilterType = 0;
    core::SharedSettings().config.DataDir[0] = '\0';
    core::UnlockSettings();
    uitest::ClearConfig();
    ui::CApplication::Release();
  }
  testutil::TempDir data_;
  const scheduler::CycleSteps* old_ = nullptr;
};

TEST_F(RunningCycleTest, TheRunningCycleKeepsItsRulesAndTheNextOneHasTheNewOnes) {
  g_entered = false;
  g_release = false;
  std::thread cycle([] { scheduler::RunCheckCycle(); });
  ASSERT_TRUE(uitest::WaitFor([] { return g_entered.load(); }, 10000));

  std::thread dialog([] {
    ui::CMessageFilterDialog d(nullptr);
    d.DoModal();
  });
  HWND d = dlgtest::WaitDialog(GetCurrentProcessId(), "Message Filter");
  ASSERT_NE(d, nullptr);
  dlgtest::Press(d, 1127);  // "Do not forward any message"
  dlgtest::Click(d, 1001);  // "Add..."
  HWND e = dlgtest::WaitDialog(GetCurrentProcessId(), "Filter Entry");
  ASSERT_NE(e, nullptr);
  uitest::SetWindowTextRemote(GetDlgItem(e, 1130), "wanted");
  dlgtest::Press(e, 1154);  // "Forward"
  dlgtest::Click(e, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(e));
  dlgtest::Click(d, IDOK);
  dialog.join();

  core::Settings now;
  core::TakeSnapshot(&now);
  EXPECT_EQ(now.filters.Count(), 1);
  EXPECT_EQ(now.config.FormatFilterType, 1);

  g_release = true;
  cycle.join();
  EXPECT_EQ(g_at_start.rules, 0);
  EXPECT_EQ(g_at_end.rules, 0) << "the running cycle saw the dialog's rules";
  EXPECT_EQ(g_at_end.default_action, 0);

  g_entered = false;
  scheduler::RunCheckCycle();
  EXPECT_EQ(g_at_start.rules, 1);
  EXPECT_EQ(g_at_start.default_action, 1);
}

}  // namespace
