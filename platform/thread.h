// Threads, the one lock type, sleeps and clocks. The clock is reached through
// a replaceable object so that timing rules can be tested without sleeping.
#pragma once
#include <cstdint>

namespace plat {

using ThreadProc = uint32_t (*)(void* arg);

// Starts a thread running proc(arg) with the requested stack size (the
// system may round it up). The thread is detached; false when it could not
// be created (LastError tells why).
bool StartThread(ThreadProc proc, void* arg, uint32_t stack_size);

// A non-recursive mutual-exclusion lock (CRITICAL_SECTION on Windows).
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  void Enter();
  void Leave();

 private:
  alignas(8) unsigned char storage_[64];
};

class LockGuard {
 public:
  explicit LockGuard(Lock& lock) : lock_(lock) { lock_.Enter(); }
  ~LockGuard() { lock_.Leave(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Lock& lock_;
};

struct TimeOfDay {
  uint16_t hour = 0, minute = 0, second = 0;
  uint16_t weekday = 0;  // 0 Sunday, 1 Monday ... 6 Saturday
};

// Time as the logic sees it. The system clock is the default; tests install
// a controllable one.
class Clock {
 public:
  virtual ~Clock() = default;
  // Calendar time: whole seconds since 1 January 1970 (UTC).
  virtual int32_t Now() = 0;
  // Local time of day and day of the week.
  virtual TimeOfDay LocalTime() = 0;
  // Milliseconds from an arbitrary start, never going back.
  virtual uint64_t TickMs() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
};

Clock& SystemClock();
// The clock in use; SetClock(nullptr) restores the system clock. Returns the
// clock that was in use before.
Clock& CurrentClock();
Clock* SetClock(Clock* clock);

// Widens a 32-bit millisecond counter that wraps (GetTickCount) to 64 bits:
// given the last widened value and a new reading, the new widened value. A
// reading below the low half of the last value counts as one wrap, so the
// counter must be read at least once per wrap period (49.7 days).
uint64_t WidenTicks(uint64_t last, uint32_t now);

// Short forms through the current clock.
inline int32_t Now() {
  return CurrentClock().Now();
}
inline uint64_t TickMs() {
  return CurrentClock().TickMs();
}
inline void SleepMs(uint32_t ms) {
  CurrentClock().SleepMs(ms);
}

}  // namespace plat
