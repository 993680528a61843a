// Windows threads, the CRITICAL_SECTION lock and the system clock. The
// millisecond tick is GetTickCount widened to 64 bits, so it keeps counting
// past the 49.7-day wrap instead of jumping back to zero.
#include "platform/thread.h"

#include <windows.h>

#include <atomic>
#include <ctime>
#include <new>

namespace plat {

namespace {

struct Start {
  ThreadProc proc;
  void* arg;
};

DWORD WINAPI Trampoline(LPVOID p) {
  Start s = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  return s.proc(s.arg);
}

// The last tick seen (low half) and the number of wraps (high half), in one
// word so that two threads reading the clock agree.
std::atomic<uint64_t> g_tick_state{0};

class SystemClockImpl final : public Clock {
 public:
  int32_t Now() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // 100 ns steps since 1601 to seconds since 1970.
    return static_cast<int32_t>((t - 116444736000000000ull) / 10000000ull);
  }
  TimeOfDay LocalTime() override {
    SYSTEMTIME st;
    GetLocalTime(&st);
    TimeOfDay d;
    d.hour = st.wHour;
    d.minute = st.wMinute;
    d.second = st.wSecond;
    d.weekday = st.wDayOfWeek;
    return d;
  }
  uint64_t TickMs() override {
    uint32_t now = GetTickCount();
    uint64_t state = g_tick_state.load();
    for (;;) {
      uint64_t next = WidenTicks(state, now);
      if (g_tick_state.compare_exchange_weak(state, next)) return next;
      now = GetTickCount();
    }
  }
  void SleepMs(uint32_t ms) override { Sleep(ms); }
};

SystemClockImpl g_system_clock;

}  // namespace

bool StartThread(ThreadProc proc, void* arg, uint32_t stack_size) {
  auto* start = new (std::nothrow) Start{proc, arg};
  if (start == nullptr) {
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, stack_size, Trampoline, start, 0, &id);
  if (h == nullptr) {
    DWORD e = GetLastError();
    delete start;
    ::SetLastError(e);
    return false;
  }
  // Nobody waits for the thread: it ends on its own.
  CloseHandle(h);
  return true;
}

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");

Lock::Lock() {
  InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
Lock::~Lock() {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void Lock::Enter() {
  EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void Lock::Leave() {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

Clock& SystemClock() {
  return g_system_clock;
}

}  // namespace plat
