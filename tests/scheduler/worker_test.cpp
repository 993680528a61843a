// The worker's timing rules on a clock the test drives, the check cycle's
// choices (dial, deliver waiting files or read mail, hang up) with stand-in
// steps, and the shutdown order with its bounded wait for a running cycle.
#include "scheduler/worker.h"

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/text.h"
#include "fakes.h"
#include "platform/socket.h"
#include "scheduler/dialup.h"
#include "support/test_util.h"

namespace {

using schedtest::FakeClock;
using schedtest::FakeRas;

// What the stand-in steps saw; one recorder at a time.
struct Recorder {
  FakeClock* clock = nullptr;
  std::mutex mu;
  std::vector<std::string> events;
  std::vector<uint64_t> starts, ends;  // virtual ms of each cycle's mail step
  std::vector<int32_t> busy;           // Busy as each step saw it
  std::string server;                  // the server given to the sender
  bool fetch_result = false;
  std::string fetch_writes;  // a spool file the mail check leaves
  uint64_t cycle_ms = 0;     // how long the mail check takes
  bool request_during_cycle = false;
  std::function<void()> during_fetch;  // what happens elsewhere while mail is read
  // For the shutdown tests: the mail check waits until released.
  std::atomic<bool> hold{false};
  std::atomic<bool> in_cycle{false};

  void Note(const std::string& e) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(e);
  }
};
Recorder* g_rec = nullptr;

bool FakeFetch(core::Settings& s, const char* user, const char* password, const char* server) {
  Recorder& r = *g_rec;
  r.Note(std::string("fetch ") + user + "/" + password + "@" + server);
  r.busy.push_back(core::App().Busy.load());
  if (r.clock != nullptr) r.starts.push_back(r.clock->TickMs());
  r.in_cycle = true;
  while (r.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (r.clock != nullptr) r.clock->Advance(r.cycle_ms);
  if (r.request_during_cycle) scheduler::RequestCheck();
  if (r.during_fetch) r.during_fetch();
  if (!r.fetch_writes.empty()) {
    testutil::WriteFile(std::string(s.config.DataDir) + plat::kPathSep + r.fetch_writes, "F:x\n");
  }
  if (r.clock != nullptr) r.ends.push_back(r.clock->TickMs());
  r.Note("fetch-end");
  return r.fetch_result;
}

bool FakeSmtp(core::Settings&, const char* server) {
  g_rec->Note("smtp");
  g_rec->server = server;
  g_rec->busy.push_back(core::App().Busy.load());
  return true;
}

bool FakeModem(core::Settings&) {
  g_rec->Note("modem");
  return true;
}

const scheduler::CycleSteps kFakeSteps = {FakeFetch, FakeSmtp, FakeModem};

// A socket layer whose start-up fails; nothing else is reached.
class FailingStartup final : public plat::Sockets {
 public:
  bool Startup(uint32_t* error) override {
    *error = 10091;  // WSASYSNOTREADY
    return false;
  }
  plat::Socket Create() override { return plat::kNoSocket; }
  bool Resolve(const std::string&, uint32_t*) override { return false; }
  bool Connect(plat::Socket, uint32_t, uint16_t) override { return false; }
  bool SetTimeouts(plat::Socket, uint32_t, uint32_t) override { return false; }
  int Send(plat::Socket, const void*, int) override { return -1; }
  int Receive(plat::Socket, void*, int) override { return -1; }
  void Close(plat::Socket) override {}
  uint32_t LastError() override { return 10091; }
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::FillAppState();
    g_rec = &rec_;
    rec_.clock = &clock_;
    old_steps_ = scheduler::SetCycleSteps(&kFakeSteps);
    scheduler::CheckNow = 0;
    scheduler::StopWorker = 0;
    core::Settings defaults;
    SetShared(defaults);
  }
  void TearDown() override {
    scheduler::SetCycleSteps(old_steps_);
    scheduler::DialUpStop();
    scheduler::StopWorker = 0;
    scheduler::CheckNow = 0;
    g_rec = nullptr;
  }

  static void SetShared(const core::Settings& s) {
    core::LockSettings();
    core::SharedSettings() = s;
    core::UnlockSettings();
  }
  static void SetInterval(int32_t seconds) {
    core::LockSettings();
    core::SharedSettings().config.CheckInterval = seconds;
    core::UnlockSettings();
  }

  // Runs the worker procedure on this thread until the virtual clock has
  // passed until_ms; at_ms (if any) runs once when the clock passes it.
  uint32_t RunWorkerUntil(uint64_t until_ms, uint64_t at_ms = 0,
                          std::function<void()> at = nullptr) {
    bool done_at = false;
    clock_.on_sleep = [&](uint64_t now) {
      if (at && !done_at && now >= at_ms) {
        done_at = true;
        at();
      }
      if (now >= until_ms) scheduler::StopWorker = 1;
    };
    uint32_t rc = scheduler::WorkerProc(nullptr);
    clock_.on_sleep = nullptr;
    return rc;
  }

  Recorder rec_;
  FakeClock clock_;
  schedtest::ClockScope clock_scope_{&clock_};
  testutil::LogCapture log_;
  const scheduler::CycleSteps* old_steps_ = nullptr;
};

TEST_F(WorkerTest, BannerThenFirstCheckAboutSevenSecondsAfterStart) {
  SetInterval(300);
  EXPECT_EQ(RunWorkerUntil(20000), 1u);
  ASSERT_EQ(rec_.starts.size(), 1u);
  // The clock must read 7 s more than at the start; polls come every 200 ms.
  EXPECT_GE(rec_.starts[0], 7000u);
  EXPECT_LT(rec_.starts[0], 7000u + 200u);
  std::vector<std::string> lines = log_.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Tellurio! 1.0");
  EXPECT_EQ(lines[1], "");
}

TEST_F(WorkerTest, NextCheckComesIntervalPlusOneSecondAfterThePreviousEnded) {
  struct Case {
    int32_t interval;
    uint64_t cycle_ms;  // how long each cycle takes
    int32_t start;      // the clock's calendar start
  } cases[] = {
      {300, 0, 1700000000},   {300, 50000, 1700000000},  // a long cycle pushes the next one back
      {60, 1500, 1700000000}, {0, 0, 1700000000},    // as soon as the clock has moved on a second
      {0, 2500, 1700000000},  {300, 0, 0x7fffff00},  // the 32-bit calendar wraps during the run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "interval " << c.interval << " cycle " << c.cycle_ms << " start " << c.start);
    FakeClock clock(c.start);
    schedtest::ClockScope scope(&clock);
    Recorder rec;
    rec.clock = &clock;
    rec.cycle_ms = c.cycle_ms;
    g_rec = &rec;
    scheduler::StopWorker = 0;
    SetInterval(c.interval);
    clock.on_sleep = [&](uint64_t now) {
      if (now >= 800000 || rec.starts.size() >= 4) scheduler::StopWorker = 1;
    };
    scheduler::WorkerProc(nullptr);
    ASSERT_GE(rec.starts.size(), 3u);
    EXPECT_GE(rec.starts[0], 7000u);
    EXPECT_LT(rec.starts[0], 7200u + c.cycle_ms);
    for (size_t i = 1; i < rec.starts.size(); ++i) {
      // The calendar clock counts whole seconds: the next cycle starts at
      // the first poll at which it reads interval + 1 more than at the end.
      uint64_t end = rec.ends[i - 1];
      uint64_t earliest = (end / 1000 + static_cast<uint64_t>(c.interval) + 1) * 1000;
      EXPECT_GE(rec.starts[i], earliest);
      EXPECT_LT(rec.starts[i], earliest + 200u);
    }
    g_rec = &rec_;
  }
}

TEST_F(WorkerTest, TheStartValueWrapsAsThe32BitCalendarDoes) {
  // The interval comes from the registry as any signed number; the start
  // value is the clock minus it plus 6, wrapping like the clock itself.
  struct Case {
    int32_t start;
    int32_t interval;
  } cases[] = {
      {0x7fffffff - 103, -100},  // the "+ 6" passes the largest value
      {0x7fffff00, 0x7fffffff},
      {-2147483647 - 1, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "start " << c.start << " interval " << c.interval);
    FakeClock clock(c.start);
    schedtest::ClockScope scope(&clock);
    scheduler::StopWorker = 0;
    SetInterval(c.interval);
    // Stopped at the first poll, before any cycle replaces the value.
    clock.on_sleep = [](uint64_t now) {
      if (now >= 200) scheduler::StopWorker = 1;
    };
    EXPECT_EQ(scheduler::WorkerProc(nullptr), 1u);
    const uint32_t expected =
        static_cast<uint32_t>(c.start) - static_cast<uint32_t>(c.interval) + 6u;
    EXPECT_EQ(scheduler::LastCheckTime.load(), static_cast<int32_t>(expected));
  }
}

TEST_F(WorkerTest, CheckNowWhileIdleStartsACycleAtTheNextPoll) {
  SetInterval(300);
  RunWorkerUntil(400000, 20000, [] { scheduler::RequestCheck(); });
  ASSERT_GE(rec_.starts.size(), 3u);
  EXPECT_LT(rec_.starts[0], 7200u);          // the automatic first check
  EXPECT_GE(rec_.starts[1], 20000u);         // the requested one ...
  EXPECT_LE(rec_.starts[1], 20000u + 200u);  // ... within one poll
  // The next automatic check is measured from the end of the requested one.
  EXPECT_GE(rec_.starts[2], 20000u + 301000u - 1000u);
  EXPECT_LT(rec_.starts[2], 20000u + 301000u + 200u);
  EXPECT_EQ(scheduler::CheckNow.load(), 0);
}

TEST_F(WorkerTest, ARequestMadeDuringACycleIsDropped) {
  SetInterval(300);
  rec_.request_during_cycle = true;
  rec_.cycle_ms = 3000;
  RunWorkerUntil(400000);
  ASSERT_EQ(rec_.starts.size(), 2u);
  EXPECT_GE(rec_.starts[1] - rec_.ends[0], 300000u);  // not at the next poll
}

TEST_F(WorkerTest, SocketStartupFailureEndsTheWorkerWithoutChecks) {
  FailingStartup sockets;
  plat::Sockets* old = plat::SetSockets(&sockets);
  SetInterval(0);
  EXPECT_EQ(RunWorkerUntil(30000), 0u);
  plat::SetSockets(old);
  EXPECT_TRUE(rec_.starts.empty());
  EXPECT_TRUE(log_.Contains("Error, code 10091: Failed to initialize Windows Sockets DLL"))
      << log_.Joined();
}

// --- the check cycle -------------------------------------------------------

class CycleTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    core::App().PlatformFlags = 0x400;
    ras_.events = &rec_.events;
    core::Config& c = s_.config;
    core::CopyText(c.DataDir, data_.path().c_str());
    core::CopyText(c.Pop3Server, "pop.example.net");
    core::CopyText(c.Pop3Username, "alice");
    core::CopyText(c.Pop3Password, "secret");
    core::CopyText(c.SmtpServer, "smtp.example.net");
    c.CheckInterval = 300;
  }
  void StartDialUp() {
    ASSERT_TRUE(scheduler::DialUpStart());
    log_.Clear();
  }
  void Spool(const char* name) { testutil::WriteFile(data_.File(name), "F:x\nB:y\n"); }

  testutil::TempDir data_;
  core::Settings s_;
  FakeRas ras_;
  schedtest::RasScope ras_scope_{&ras_};
  schedtest::MemRegistry registry_;
  schedtest::RegistryScope registry_scope_{&registry_};
};

TEST_F(CycleTest, WhatTheCycleDoesWithoutDialUp) {
  struct Case {
    const char* name;
    std::vector<const char*> waiting;  // spool files before the cycle
    bool fetch_result;
    const char* fetch_writes;
    int32_t send_type;
    const char* smtp_server;
    std::vector<std::string> events;
    const char* server;  // given to the SMTP sender
  } cases[] = {
      {"new mail goes to the gateway",
       {},
       true,
       "000.sms",
       0,
       "smtp.example.net",
       {"fetch alice/secret@pop.example.net", "fetch-end", "smtp"},
       "smtp.example.net"},
      {"no SMTP server: the POP3 server is the gateway",
       {},
       true,
       "000.sms",
       0,
       "",
       {"fetch alice/secret@pop.example.net", "fetch-end", "smtp"},
       "pop.example.net"},
      {"waiting files are delivered and no mail is read",
       {"000.sms", "001.sms"},
       true,
       "",
       0,
       "smtp.example.net",
       {"smtp"},
       "smtp.example.net"},
      {"a file of another kind does not count",
       {"000.smsx", "notes.txt"},
       false,
       "",
       0,
       "smtp.example.net",
       {"fetch alice/secret@pop.example.net", "fetch-end"},
       ""},
      {"no new mail: nothing to deliver",
       {},
       false,
       "",
       0,
       "smtp.example.net",
       {"fetch alice/secret@pop.example.net", "fetch-end"},
       ""},
      {"all new mail filtered out: nothing to deliver",
       {},
       true,
       "",
       0,
       "smtp.example.net",
       {"fetch alice/secret@pop.example.net", "fetch-end"},
       ""},
      {"modem delivery", {"003.sms"}, false, "", 1, "smtp.example.net", {"modem"}, ""},
      {"an unknown delivery kind delivers nothing",
       {"003.sms"},
       false,
       "",
       7,
       "smtp.example.net",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    core::Settings s = s_;
    core::CopyText(s.config.DataDir, dir.path().c_str());
    core::CopyText(s.config.SmtpServer, c.smtp_server);
    s.config.SendType = c.send_type;
    for (const char* w : c.waiting) testutil::WriteFile(dir.File(w), "F:x\n");
    rec_.events.clear();
    rec_.busy.clear();
    rec_.server.clear();
    rec_.fetch_result = c.fetch_result;
    rec_.fetch_writes = c.fetch_writes;
    clock_.Advance(5000);
    scheduler::RunCheckCycle(s);
    EXPECT_EQ(rec_.events, c.events);
    EXPECT_EQ(rec_.server, c.server);
    for (int32_t b : rec_.busy) EXPECT_EQ(b, 1);
    EXPECT_EQ(core::App().Busy.load(), 0);
    EXPECT_EQ(scheduler::LastCheckTime.load(), clock_.Now());
  }
  EXPECT_FALSE(log_.Contains("connecting")) << log_.Joined();
}

TEST_F(CycleTest, DialsWhenNeededAndHangsUpOnlyWhatItDialed) {
  struct Case {
    const char* name;
    const char* ras_entry;
    std::vector<std::string> connections;
    uint32_t dial_result;
    int32_t send_type;
    std::vector<std::string> events;
    bool connecting_line;
  } cases[] = {
      {"no entry: nothing dialed",
       "",
       {},
       0,
       0,
       {"fetch alice/secret@pop.example.net", "fetch-end", "smtp"},
       false},
      {"already up (other letter case): used, not hung up",
       "Home ISP",
       {"HOME isp"},
       0,
       0,
       {"fetch alice/secret@pop.example.net", "fetch-end", "smtp"},
       false},
      {"dialed for the cycle and hung up at its end",
       "Home ISP",
       {},
       0,
       0,
       {"dial", "fetch alice/secret@pop.example.net", "fetch-end", "smtp", "hangup"},
       true},
      {"modem delivery: hung up before the modem, once",
       "Home ISP",
       {},
       0,
       1,
       {"dial", "fetch alice/secret@pop.example.net", "fetch-end", "hangup", "modem"},
       true},
      {"dial fails: no mail, no delivery", "Home ISP", {}, 678, 0, {"dial", "hangup"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRas ras;
    ras.events = &rec_.events;
    ras.connections = c.connections;
    ras.dial_result = c.dial_result;
    ras.error_texts[678] = "The remote computer did not respond.";
    schedtest::RasScope scope(&ras);
    StartDialUp();
    testutil::TempDir dir;
    core::Settings s = s_;
    core::CopyText(s.config.DataDir, dir.path().c_str());
    core::CopyText(s.config.RasEntry, c.ras_entry);
    s.config.SendType = c.send_type;
    rec_.events.clear();
    rec_.fetch_result = true;
    rec_.fetch_writes = "000.sms";
    scheduler::RunCheckCycle(s);
    // The failed dial's own handle is hung up inside the dial; nothing else.
    EXPECT_EQ(rec_.events, c.events);
    EXPECT_EQ(scheduler::DialUpConnection(), 0u);
    EXPECT_EQ(log_.Contains("connecting to the Internet ..."), c.connecting_line) << log_.Joined();
    if (c.dial_result != 0) {
      EXPECT_TRUE(log_.Contains(
          "Error, code 678: Failed to call RasDial(): The remote computer did not respond."))
          << log_.Joined();
    }
    scheduler::DialUpStop();
  }
}

TEST_F(CycleTest, WithoutADialUpLibraryAConfiguredEntryIsNotDialed) {
  ras_.load_result = plat::kErrModuleNotFound;
  EXPECT_FALSE(scheduler::DialUpStart());
  rec_.events.clear();
  core::CopyText(s_.config.RasEntry, "Home ISP");
  Spool("000.sms");
  scheduler::RunCheckCycle(s_);
  EXPECT_EQ(rec_.events, std::vector<std::string>{"smtp"});
  EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();
}

// The user edits the settings while a cycle reads the mailbox: the cycle
// goes on with what it took at its start (the gateway it was given, the
// way of delivery), and the next cycle takes the edit.
TEST_F(CycleTest, TheCycleWorksOnASnapshotOfTheSharedSettings) {
  core::Settings shared = s_;
  core::CopyText(shared.config.SmtpServer, "gw.example.net");
  SetShared(shared);
  rec_.fetch_result = true;
  rec_.fetch_writes = "000.sms";
  rec_.during_fetch = [] {
    core::LockSettings();
    core::Config& c = core::SharedSettings().config;
    core::CopyText(c.SmtpServer, "changed.example.net");
    core::CopyText(c.Pop3Username, "bob");
    c.SendType = 1;
    core::UnlockSettings();
  };
  scheduler::RunCheckCycle();
  EXPECT_EQ(rec_.events,
            (std::vector<std::string>{"fetch alice/secret@pop.example.net", "fetch-end", "smtp"}));
  EXPECT_EQ(rec_.server, "gw.example.net");
  core::Settings after;
  core::TakeSnapshot(&after);
  EXPECT_STREQ(after.config.SmtpServer, "changed.example.net") << "the edit is kept";

  rec_.events.clear();
  rec_.during_fetch = nullptr;
  scheduler::RunCheckCycle();
  EXPECT_EQ(rec_.events, std::vector<std::string>{"modem"});
}

TEST_F(CycleTest, WithoutAnSmtpServerTheGatewayIsThePop3HostOnItsOwnPort) {
  core::CopyText(s_.config.SmtpServer, "");
  core::CopyText(s_.config.Pop3Server, "pop.example.net:995");
  Spool("000.sms");
  scheduler::RunCheckCycle(s_);
  EXPECT_EQ(rec_.events, std::vector<std::string>{"smtp"});
  EXPECT_EQ(rec_.server, "pop.example.net");
}

// --- shutdown -------------------------------------------------------------

TEST_F(CycleTest, ShutdownHangsUpWhatTheProgramDialedAndKeepsTheWaits) {
  ras_.connections.clear();
  StartDialUp();
  ASSERT_TRUE(scheduler::DialUpDial("Home ISP"));
  rec_.events.clear();
  uint64_t before = clock_.Slept();
  scheduler::StopAndSave();
  // 800 ms inside the hang-up, then 3000 ms and 200 ms.
  EXPECT_EQ(clock_.Slept() - before, 800u + 3000u + 200u);
  EXPECT_EQ(rec_.events, (std::vector<std::string>{"hangup", "free"}));
  EXPECT_EQ(scheduler::StopWorker.load(), 1);
  EXPECT_FALSE(scheduler::DialUpAvailable());
  // The configuration was saved.
  EXPECT_EQ(registry_.keys.count("HKCU\\Software\\Quillon\\Tellurio"), 1u);

  // Nothing dialed: only the 200 ms before unloading.
  StartDialUp();
  before = clock_.Slept();
  scheduler::StopAndSave();
  EXPECT_EQ(clock_.Slept() - before, 200u);

  // After a single check there is no worker poll to wait for.
  StartDialUp();
  before = clock_.Slept();
  scheduler::StopAfterCheck();
  EXPECT_EQ(clock_.Slept() - before, 0u);
  EXPECT_FALSE(scheduler::DialUpAvailable());
}

// These two run the real worker thread, so the flags they wait on are real
// synchronisation, not timing.
TEST_F(CycleTest, ShutdownWaitsForARunningCycleBeforeUnloadingTheDialUpLibrary) {
  plat::SetClock(nullptr);  // real time: the worker runs on its own thread
  registry_.SetNumber("HKCU\\Software\\Quillon\\Tellurio", "CheckInterval", 300);
  rec_.clock = nullptr;
  rec_.hold = true;
  ASSERT_TRUE(scheduler::StartWorker()) << log_.Joined();
  scheduler::RequestCheck();
  ASSERT_TRUE(schedtest::WaitFor([&] { return rec_.in_cycle.load(); }));
  ASSERT_TRUE(scheduler::DialUpAvailable());
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    scheduler::StopAndSave();
    rec_.Note("stopped");
    stopped = true;
  });
  // Well past the 200 ms that the shutdown order waits on its own.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_FALSE(stopped.load());
  EXPECT_TRUE(scheduler::DialUpAvailable());
  rec_.hold = false;
  stopper.join();
  EXPECT_FALSE(scheduler::WorkerRunning());
  std::vector<std::string> tail(rec_.events.end() - 3, rec_.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"fetch-end", "free", "stopped"}));
}

TEST_F(CycleTest, ShutdownGivesUpWaitingAfterThirtySecondsAndLeavesTheLibraryLoaded) {
  rec_.clock = nullptr;
  rec_.hold = true;
  registry_.SetNumber("HKCU\\Software\\Quillon\\Tellurio", "CheckInterval", 300);
  ASSERT_TRUE(scheduler::StartWorker()) << log_.Joined();
  scheduler::RequestCheck();
  ASSERT_TRUE(schedtest::WaitFor([&] { return rec_.in_cycle.load(); }));
  // On the driven clock the 30 s pass at once; the cycle is still held.
  uint64_t before = clock_.TickMs();
  scheduler::StopAndSave();
  EXPECT_GE(clock_.TickMs() - before, 200u + 30000u);
  EXPECT_TRUE(scheduler::DialUpAvailable());
  EXPECT_EQ(ras_.frees, 0);
  EXPECT_TRUE(log_.Contains("Warning, code 0: Check still running at exit")) << log_.Joined();
  rec_.hold = false;
  EXPECT_TRUE(schedtest::WaitFor([&] { return !scheduler::WorkerRunning(); }));
}

TEST_F(CycleTest, ALineDialedWhileShutdownWaitsIsHungUpWhenItGivesUp) {
  // The cycle dials only after the shutdown took the connection (none then),
  // and is still reading mail when the wait runs out: the process is about
  // to end, so the line must not stay up behind it.
  rec_.clock = nullptr;
  rec_.hold = true;
  registry_.SetNumber("HKCU\\Software\\Quillon\\Tellurio", "CheckInterval", 300);
  registry_.keys["HKCU\\Software\\Quillon\\Tellurio"]["RasEntry"].text = "Home ISP";
  std::atomic<bool> in_dial{false}, dial_release{false};
  ras_.on_dial = [&] {
    in_dial = true;
    while (!dial_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  ASSERT_TRUE(scheduler::StartWorker()) << log_.Joined();
  scheduler::RequestCheck();
  ASSERT_TRUE(schedtest::WaitFor([&] { return in_dial.load(); }));
  EXPECT_EQ(scheduler::DialUpConnection(), 0u);
  // The shutdown's first wait lets the dial finish and the mail check begin.
  clock_.on_sleep = [&](uint64_t) {
    if (dial_release.exchange(true)) return;
    schedtest::WaitFor([&] { return rec_.in_cycle.load(); });
  };
  scheduler::StopAndSave();
  clock_.on_sleep = nullptr;
  EXPECT_TRUE(rec_.in_cycle.load());
  EXPECT_EQ(ras_.hung_up, std::vector<plat::RasHandle>{0x4711});
  EXPECT_EQ(scheduler::DialUpConnection(), 0u);
  EXPECT_TRUE(scheduler::DialUpAvailable());
  EXPECT_EQ(ras_.frees, 0);
  EXPECT_TRUE(log_.Contains("Warning, code 0: Check still running at exit")) << log_.Joined();
  rec_.hold = false;
  EXPECT_TRUE(schedtest::WaitFor([&] { return !scheduler::WorkerRunning(); }));
  // The cycle's own hang-up finds nothing left: the line is ended once.
  EXPECT_EQ(ras_.hung_up.size(), 1u);
}

}  // namespace
