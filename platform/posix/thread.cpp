// POSIX threads, locks and clocks for the logic.
#include "platform/thread.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <mutex>
#include <new>

namespace plat {

namespace {

// Starts detached threads, and supplies the clock and the mutex-backed lock. StartThread packs the
// procedure and its argument into a heap Start, which passes to Trampoline once the thread exists.
// Lock builds a std::mutex inside its own raw storage, so construction and destruction are
// explicit.
struct Start {
  ThreadProc proc;
  void* arg;
};

void* Trampoline(void* p) {
  // Copied and freed before the procedure runs, so the block does not live as long as the thread.
  Start s = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  s.proc(s.arg);
  return nullptr;
}

// pthread stacks do not grow: the logic keeps buffers of several KiB in its
// frames, so a small request is raised to a size that holds them.
constexpr size_t kMinStack = 1024 * 1024;

class SystemClockImpl final : public Clock {
 public:
  int32_t Now() override { return static_cast<int32_t>(::time(nullptr)); }
  TimeOfDay LocalTime() override {
    time_t t = ::time(nullptr);
    struct tm tm {};
    localtime_r(&t, &tm);
    TimeOfDay d;
    d.hour = static_cast<uint16_t>(tm.tm_hour);
    d.minute = static_cast<uint16_t>(tm.tm_min);
    d.second = static_cast<uint16_t>(tm.tm_sec);
    d.weekday = static_cast<uint16_t>(tm.tm_wday);
    return d;
  }
  // Monotonic, so setting the wall clock does not disturb intervals; only differences between
  // ticks carry meaning.
  uint64_t TickMs() override {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  }
  void SleepMs(uint32_t ms) override {
    struct timespec ts {};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the unslept time back into ts, so a signal does not shorten or restart the
    // sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

SystemClockImpl g_system_clock;

}  // namespace

bool StartThread(ThreadProc proc, void* arg, uint32_t stack_size) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  size_t stack = stack_size < kMinStack ? kMinStack : stack_size;
  pthread_attr_setstacksize(&attr, stack);
  // Nobody joins the thread: its resources go when it ends, and a caller that must know of the end
  // needs its own signal.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new (std::nothrow) Start{proc, arg};
  if (start == nullptr) {
    pthread_attr_destroy(&attr);
    errno = ENOMEM;
    return false;
  }
  pthread_t t;
  int rc = pthread_create(&t, &attr, Trampoline, start);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error instead of setting errno. Trampoline never ran, so start is
  // still owned here.
  if (rc != 0) {
    delete start;
    errno = rc;
    return false;
  }
  return true;
}

static_assert(sizeof(std::mutex) <= 64, "lock storage too small");

Lock::Lock() {
  new (storage_) std::mutex();
}
Lock::~Lock() {
  reinterpret_cast<std::mutex*>(storage_)->~mutex();
}
// Not recursive: a thread that already holds the lock must not enter again.
void Lock::Enter() {
  reinterpret_cast<std::mutex*>(storage_)->lock();
}
void Lock::Leave() {
  reinterpret_cast<std::mutex*>(storage_)->unlock();
}

Clock& SystemClock() {
  return g_system_clock;
}

}  // namespace plat
