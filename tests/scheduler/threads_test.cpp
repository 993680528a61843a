// The worker thread beside the user-interface thread: settings written while
// a check cycle runs, and the event log appended from both and read as the
// log window reads it. The thread sanitizer build runs these to find any
// access to shared state that the settings lock or the log lock misses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/event_log.h"
#include "core/text.h"
#include "fakes.h"
#include "scheduler/dialup.h"
#include "scheduler/worker.h"
#include "support/test_util.h"

namespace {

constexpr char kConfigPath[] = "HKCU\\Software\\Quillon\\Tellurio";
// Real time a test waits for the other thread before it calls it a hang.
constexpr auto kPatience = std::chrono::seconds(20);

// What the mail step saw of its settings, cycle by cycle.
struct Seen {
  std::string user, server;  // as the cycle passed them
  std::string user_after;    // the same text once the settings were written
  std::string server_after;
};

struct Shared {
  std::mutex mu;
  std::vector<Seen> cycles;
  std::vector<std::string> torn;  // snapshots whose fields came from two edits
  std::atomic<int> count{0};
  std::atomic<bool> in_first_cycle{false};
  std::atomic<bool> edited{false};
};
Shared* g_shared = nullptr;

template <typename Pred>
bool WaitFor(Pred done) {
  return schedtest::WaitFor(done, kPatience);
}

// The number an edit wrote into the server name "pop-N.example.net", or -1.
int EditOf(const std::string& server) {
  int n = -1;
  return std::sscanf(server.c_str(), "pop-%d.example.net", &n) == 1 ? n : -1;
}

// Every edit writes the same number into both fields, the user name in a
// length that changes with it, so a copy taken halfway shows.
std::string UserOf(int edit) {
  return "user-" + std::to_string(edit) + std::string(static_cast<size_t>(edit % 40), 'x');
}

bool RecordingFetch(core::Settings& s, const char* user, const char* password, const char* server) {
  (void)password;
  Shared& sh = *g_shared;
  Seen seen{user, server, "", ""};
  core::EventLogLine("checking %s at %s", user, server);
  if (sh.count.load() == 0) {
    // The first cycle waits until the other thread has written the settings.
    sh.in_first_cycle = true;
    WaitFor([&] { return sh.edited.load(); });
  }
  seen.user_after = user;
  seen.server_after = server;
  const int edit = EditOf(s.config.Pop3Server);
  if (edit >= 0 && UserOf(edit) != s.config.Pop3Username) {
    std::lock_guard<std::mutex> g(sh.mu);
    sh.torn.push_back(std::string(s.config.Pop3Server) + " / " + s.config.Pop3Username);
  }
  {
    std::lock_guard<std::mutex> g(sh.mu);
    sh.cycles.push_back(seen);
  }
  sh.count.fetch_add(1);
  return false;
}

bool NoDelivery(core::Settings&, const char*) {
  return true;
}
bool NoModem(core::Settings&) {
  return true;
}
const scheduler::CycleSteps kSteps = {RecordingFetch, NoDelivery, NoModem};

class WorkerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    core::FillAppState();
    core::EventLogInit();
    g_shared = &shared_;
    old_steps_ = scheduler::SetCycleSteps(&kSteps);
    scheduler::CheckNow = 0;
    scheduler::StopWorker = 0;
    registry_.keys[kConfigPath]["Pop3Server"].text = "pop-0.example.net";
    registry_.keys[kConfigPath]["Pop3Username"].text = UserOf(0);
    registry_.keys[kConfigPath]["DataDir"].text = data_.path();
    registry_.SetNumber(kConfigPath, "CheckInterval", 300);
  }
  void TearDown() override {
    StopWorker();
    scheduler::SetCycleSteps(old_steps_);
    scheduler::DialUpStop();
    scheduler::StopWorker = 0;
    scheduler::CheckNow = 0;
    g_shared = nullptr;
  }

  // The user interface's way of writing settings: under the lock, whole.
  static void Edit(int edit) {
    core::LockSettings();
    core::Config& c = core::SharedSettings().config;
    core::FormatText(c.Pop3Server, sizeof c.Pop3Server, "pop-%d.example.net", edit);
    core::CopyText(c.Pop3Username, UserOf(edit).c_str());
    c.CheckInterval = edit % 2;
    core::UnlockSettings();
  }

  // The log window's way of reading the log: the newest line, under its lock.
  static std::string NewestLogLine() {
    plat::LockGuard g(core::EventLogLock());
    const core::EventLogStore& log = core::EventLogData();
    if (log.head == log.tail) return "";
    const int last = (log.tail + log.capacity - 1) % log.capacity;
    return log.slots[last].text;
  }

  void StopWorker() {
    if (!scheduler::WorkerRunning()) return;
    scheduler::StopWorker = 1;
    EXPECT_TRUE(WaitFor([] { return !scheduler::WorkerRunning(); }));
  }

  Shared shared_;
  testutil::TempDir data_;
  // Virtual time: the worker's 200 ms polls pass at once.
  schedtest::FakeClock clock_;
  schedtest::ClockScope clock_scope_{&clock_};
  schedtest::MemRegistry registry_;
  schedtest::RegistryScope registry_scope_{&registry_};
  testutil::LogCapture log_;
  const scheduler::CycleSteps* old_steps_ = nullptr;
};

TEST_F(WorkerThreads, ARunningCycleKeepsItsSettingsWhileTheyAreWrittenAndTheNextSeesTheEdit) {
  ASSERT_TRUE(scheduler::StartWorker()) << log_.Joined();
  scheduler::RequestCheck();
  ASSERT_TRUE(WaitFor([&] { return shared_.in_first_cycle.load(); }));
  EXPECT_EQ(core::App().Busy.load(), 1);
  Edit(7);
  core::EventLogLine("settings changed");
  shared_.edited = true;
  // The worker's own interval may start the next cycle before this thread
  // asks for it.
  ASSERT_TRUE(WaitFor([&] { return shared_.count.load() >= 1; }));
  scheduler::RequestCheck();
  ASSERT_TRUE(WaitFor([&] { return shared_.count.load() >= 2; }));
  StopWorker();

  std::lock_guard<std::mutex> g(shared_.mu);
  ASSERT_GE(shared_.cycles.size(), 2u);
  const Seen& first = shared_.cycles[0];
  EXPECT_EQ(first.server, "pop-0.example.net");
  EXPECT_EQ(first.user, UserOf(0));
  // The edit came while the cycle ran: it is not seen, not even in part.
  EXPECT_EQ(first.server_after, "pop-0.example.net");
  EXPECT_EQ(first.user_after, UserOf(0));
  const Seen& second = shared_.cycles[1];
  EXPECT_EQ(second.server, "pop-7.example.net");
  EXPECT_EQ(second.user, UserOf(7));
  EXPECT_TRUE(log_.Contains("settings changed")) << log_.Joined();
  EXPECT_TRUE(log_.Contains("checking " + UserOf(7) + " at pop-7.example.net")) << log_.Joined();
}

TEST_F(WorkerThreads, SettingsWrittenWithoutPauseAreSeenWholeByEveryCycle) {
  shared_.edited = true;  // the first cycle need not wait here
  ASSERT_TRUE(scheduler::StartWorker()) << log_.Joined();
  constexpr int kCycles = 30;
  int edit = 1;
  std::string newest;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (shared_.count.load() < kCycles && std::chrono::steady_clock::now() < until) {
    Edit(edit++);
    scheduler::RequestCheck();
    core::EventLogLine("edit %d", edit);
    newest = NewestLogLine();
    (void)core::App().Busy.load();  // as the check-now controls read it
  }
  StopWorker();
  EXPECT_GE(shared_.count.load(), kCycles);
  EXPECT_FALSE(newest.empty());
  std::lock_guard<std::mutex> g(shared_.mu);
  EXPECT_TRUE(shared_.torn.empty()) << shared_.torn.front();
  for (const Seen& seen : shared_.cycles) {
    EXPECT_EQ(UserOf(EditOf(seen.server)), seen.user) << seen.server;
  }
}

}  // namespace
