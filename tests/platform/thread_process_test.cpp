// Threads, the lock, the clocks and the process facts on the real system.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <ctime>
#include <string>

#include "platform/process.h"
#include "platform/thread.h"

namespace {

struct Counter {
  plat::Lock lock;
  long value = 0;  // guarded by lock
  std::atomic<int> finished{0};
  std::atomic<int> arg_sum{0};
};

struct Job {
  Counter* counter;
  int id;
};

uint32_t CountUp(void* p) {
  auto* job = static_cast<Job*>(p);
  job->counter->arg_sum.fetch_add(job->id);
  for (int i = 0; i < 20000; ++i) {
    plat::LockGuard g(job->counter->lock);
    // Read, pause, write: without the lock two threads lose updates.
    long v = job->counter->value;
    if (i % 1000 == 0) plat::SleepMs(0);
    job->counter->value = v + 1;
  }
  job->counter->finished.fetch_add(1);
  return 0;
}

TEST(Threads, RunWithTheirArgumentAndTheLockExcludes) {
  constexpr int kThreads = 4;
  Counter counter;
  Job jobs[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    jobs[i] = Job{&counter, i + 1};
    // A small stack request is honoured or rounded up, never refused.
    ASSERT_TRUE(plat::StartThread(CountUp, &jobs[i], 16 * 1024)) << plat::LastError();
  }
  for (int wait = 0; wait < 3000 && counter.finished.load() < kThreads; ++wait) plat::SleepMs(10);
  ASSERT_EQ(counter.finished.load(), kThreads);
  EXPECT_EQ(counter.arg_sum.load(), 1 + 2 + 3 + 4);
  plat::LockGuard g(counter.lock);
  EXPECT_EQ(counter.value, kThreads * 20000L);
}

TEST(Clock, WidenedTicksCountWraps) {
  struct Case {
    uint64_t last;
    uint32_t now;
    uint64_t expect;
  } cases[] = {
      {0, 5, 5},
      {100, 100, 100},
      {0xfffffff0u, 0x10, 0x100000010ull},
      {0x100000010ull, 0x20, 0x100000020ull},
      {0x1ffffffffull, 0, 0x200000000ull},
      {0x2000000ffull, 0xfe, 0x3000000feull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::WidenTicks(c.last, c.now), c.expect) << std::hex << c.last << " " << c.now;
  }
}

TEST(Clock, SystemClockAgreesWithTheCalendarAndMovesOn) {
  plat::Clock& clock = plat::SystemClock();
  int32_t now = clock.Now();
  int32_t calendar = static_cast<int32_t>(std::time(nullptr));
  EXPECT_LE(now - calendar, 2);
  EXPECT_GE(now - calendar, -2);
  plat::TimeOfDay t = clock.LocalTime();
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.minute, 60);
  EXPECT_LT(t.second, 61);

  uint64_t before = clock.TickMs();
  clock.SleepMs(60);
  uint64_t after = clock.TickMs();
  // The system tick may be coarse (about 16 ms on Windows, and a tick read
  // on either side of the sleep may be one behind), but a sleep that returns
  // at once is a fault.
  EXPECT_GE(after, before + 25);
  EXPECT_GE(clock.TickMs(), after);
}

class FixedClock final : public plat::Clock {
 public:
  int32_t Now() override { return 1000; }
  plat::TimeOfDay LocalTime() override { return plat::TimeOfDay{}; }
  uint64_t TickMs() override { return 42; }
  void SleepMs(uint32_t) override {}
};

TEST(Clock, ReplacedAndRestored) {
  FixedClock fixed;
  plat::Clock* old = plat::SetClock(&fixed);
  EXPECT_EQ(old, &plat::SystemClock());
  EXPECT_EQ(plat::Now(), 1000);
  EXPECT_EQ(plat::TickMs(), 42u);
  EXPECT_EQ(plat::SetClock(nullptr), &fixed);
  EXPECT_EQ(&plat::CurrentClock(), &plat::SystemClock());
}

std::string Lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

uint32_t SetOtherError(void* p) {
  plat::SetLastError(77);
  static_cast<std::atomic<uint32_t>*>(p)->store(plat::LastError() + 1);
  return 0;
}

TEST(Process, FactsOfTheRunningProgram) {
  std::string path = plat::ProgramPath();
#ifdef _WIN32
  const std::string name = "test_platform.exe";
#else
  const std::string name = "test_platform";
#endif
  ASSERT_GT(path.size(), name.size());
  EXPECT_EQ(Lowered(path.substr(path.size() - name.size())), name) << path;
  EXPECT_EQ(path[path.size() - name.size() - 1], plat::kPathSep) << path;
  EXPECT_FALSE(plat::UserName().empty());

  plat::OsVersion v = plat::QueryOsVersion();
  EXPECT_EQ(v.platform_id, 2u);
#ifdef _WIN32
  EXPECT_GE(v.major, 5u);
#else
  EXPECT_EQ(v.major, 0u);
#endif

  // The last error belongs to the thread that set it.
  plat::SetLastError(1234);
  std::atomic<uint32_t> other{0};
  ASSERT_TRUE(plat::StartThread(SetOtherError, &other, 64 * 1024));
  for (int wait = 0; wait < 1000 && other.load() == 0; ++wait) plat::SleepMs(5);
  EXPECT_EQ(other.load(), 78u);
  plat::SetLastError(1234);
  EXPECT_EQ(plat::LastError(), 1234u);
}

}  // namespace
