// The worker thread and its check cycle: dial when needed, deliver waiting
// SMS files or read the mailbox, hang up what it dialed. Every outcome is
// reported in the event log; nothing here throws or retries at once, the
// next cycle tries again.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/config.h"

namespace scheduler {

// 1 asks for a cycle at the next poll; cleared by the worker after a cycle.
extern std::atomic<int32_t> CheckNow;
// Set once at shutdown; the worker leaves its poll loop when it sees it.
extern std::atomic<int32_t> StopWorker;
// When the last cycle ended, in seconds since 1970 (signed 32-bit).
extern std::atomic<int32_t> LastCheckTime;

// The stack size asked for at thread creation. The system may give more:
// Windows commits this much and lets the stack grow to the program's
// reserve; POSIX stacks do not grow, so the platform raises small requests.
constexpr uint32_t kWorkerStackSize = 8192;
constexpr uint32_t kStartDelayMs = 10;
constexpr uint32_t kPollMs = 200;
// The first automatic check comes when the clock has moved on by more than
// this many seconds from the worker's start.
constexpr int32_t kFirstCheckLead = 6;
constexpr uint32_t kAfterHangUpMs = 3000;
constexpr uint32_t kBeforeUnloadMs = 200;
// Shutdown waits at most this long for a running cycle to end before it
// gives up; the dial-up library then stays loaded until the process ends.
constexpr uint32_t kShutdownWaitMs = 30000;

// Loads the configuration into the shared settings, then starts the worker
// thread. False (reported) when the configuration could not be loaded or
// the thread could not be created: the program then runs without checks.
bool StartWorker();
// StartWorker's first step alone: ConfigLoad into the shared settings,
// reporting "Failed to load configuration." when it fails.
bool LoadWorkerConfig();
// Asks for a check at the next poll.
void RequestCheck();
// At shutdown: saves the configuration, stops the worker, hangs up a line
// the program dialed, waits for a running cycle to end (bounded) and
// unloads the dial-up library.
void StopAndSave();
// The same order after one check run without a worker thread (the command
// line's "check"): no worker poll to wait for.
void StopAfterCheck();

// The thread procedure: 0 when the socket library failed to start, else 1.
uint32_t WorkerProc(void* unused);
// The worker's start-up before its poll loop: the banner, the socket
// library and the dial-up library. False (reported) when sockets failed.
bool PrepareWorker();
// True from StartWorker until the worker thread has left its loop.
bool WorkerRunning();

// One check cycle on a fresh snapshot of the shared settings.
void RunCheckCycle();
// One check cycle on the given settings.
void RunCheckCycle(core::Settings& s);

// The mail check and the two senders the cycle calls. The real ones unless
// a test installs stand-ins; SetCycleSteps(nullptr) restores them and the
// previous table is returned.
struct CycleSteps {
  bool (*fetch_new_mail)(core::Settings& s, const char* user, const char* password,
                         const char* server);
  bool (*smtp_send_spool)(core::Settings& s, const char* server);
  bool (*modem_send_spool)(core::Settings& s);
};
const CycleSteps& RealCycleSteps();
const CycleSteps* SetCycleSteps(const CycleSteps* steps);

}  // namespace scheduler
