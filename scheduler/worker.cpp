// The worker thread: a 200 ms poll that runs a check cycle when the check
// interval has passed or a check was asked for. The cycle works on its own
// snapshot of the settings, so an edit made meanwhile is seen whole by the
// next cycle, never half by this one.
#include "scheduler/worker.h"

#include <algorithm>

#include "core/app_state.h"
#include "core/event_log.h"
#include "core/message_table.h"
#include "delivery/gsm_sender.h"
#include "delivery/http_sender.h"
#include "delivery/modem_sender.h"
#include "delivery/smtp_sender.h"
#include "delivery/spool.h"
#include "intake/imap_session.h"
#include "intake/pop3_session.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "scheduler/dialup.h"
#include "scheduler/limits.h"

namespace scheduler {

std::atomic<int32_t> CheckNow{0};
std::atomic<int32_t> StopWorker{0};
std::atomic<int32_t> LastCheckTime{0};

namespace {

constexpr int32_t kSendGateway = 0;
constexpr int32_t kSendModem = 1;
constexpr int32_t kSendGsm = 2;
constexpr int32_t kSendHttp = 3;
constexpr uint32_t kShutdownSliceMs = 50;

const CycleSteps kRealSteps = {intake::FetchNewMail, delivery::SmtpSendSpool,
                               delivery::ModemSendSpool};
std::atomic<const CycleSteps*> g_steps{&kRealSteps};
std::atomic<int32_t> g_worker_running{0};

// Differences of calendar seconds as the signed 32-bit values they are,
// without overflow in the arithmetic.
int32_t Minus(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t SharedCheckInterval() {
  core::LockSettings();
  int32_t interval = core::SharedSettings().config.CheckInterval;
  core::UnlockSettings();
  return interval;
}

// IMAP with IDLE: the worker's pause between polls is spent waiting in
// IDLE, so new mail starts a cycle at once. A connection lost while idling
// is opened again by a cycle after a pause that doubles with each loss in
// a row, from 1 s up to 5 minutes; an IDLE that lasts resets it.
constexpr uint32_t kFirstReconnectMs = 1000;
constexpr uint32_t kLongestReconnectMs = 300000;
uint32_t g_reconnect_pause = 0;  // 0: no loss since the last IDLE began
uint64_t g_reconnect_at = 0;     // tick of the next try, 0 for none
uint64_t g_idle_began = 0;       // tick the present IDLE connection began, 0 for none
// An IDLE that held this long before it broke counts as working again.
constexpr uint64_t kIdleHeldMs = 60000;

bool SharedIdlingStillWanted() {
  core::LockSettings();
  bool wanted = intake::ImapIdlingFor(core::SharedSettings().config);
  core::UnlockSettings();
  return wanted;
}

void PausePoll() {
  if (!intake::ImapIdling()) {
    plat::SleepMs(kPollMs);
    return;
  }
  // A changed mailbox, folder or protocol is not waited on: the next cycle
  // connects as the settings now say.
  if (!SharedIdlingStillWanted()) {
    intake::ImapClose();
    return;
  }
  switch (intake::ImapIdleWait(kPollMs)) {
    case intake::IdleNews::kNewMail:
      CheckNow.store(1);
      break;
    case intake::IdleNews::kLost:
      if (g_idle_began != 0 && plat::TickMs() - g_idle_began >= kIdleHeldMs) g_reconnect_pause = 0;
      g_idle_began = 0;
      g_reconnect_pause = g_reconnect_pause == 0
                              ? kFirstReconnectMs
                              : std::min(g_reconnect_pause * 2, kLongestReconnectMs);
      g_reconnect_at = plat::TickMs() + g_reconnect_pause;
      core::EventLogLine("IMAP: connecting again in %lu s",
                         static_cast<unsigned long>(g_reconnect_pause / 1000));
      break;
    case intake::IdleNews::kNothing:
      break;
  }
}

// After a cycle: a reconnect that failed waits twice as long before the
// next try.
void AfterCycle(const core::Config& c) {
  if (c.MailProtocol != core::kProtocolImap) {
    intake::ImapClose();
    g_reconnect_pause = 0;
    g_reconnect_at = 0;
    g_idle_began = 0;
    return;
  }
  if (intake::ImapIdling()) {
    if (g_idle_began == 0) g_idle_began = plat::TickMs();
    g_reconnect_at = 0;
    return;
  }
  g_idle_began = 0;
  if (g_reconnect_pause != 0 && g_reconnect_at == 0) {
    g_reconnect_pause = std::min(g_reconnect_pause * 2, kLongestReconnectMs);
    g_reconnect_at = plat::TickMs() + g_reconnect_pause;
  }
}

}  // namespace

const CycleSteps& RealCycleSteps() {
  return kRealSteps;
}

const CycleSteps* SetCycleSteps(const CycleSteps* steps) {
  return g_steps.exchange(steps != nullptr ? steps : &kRealSteps);
}

bool LoadWorkerConfig() {
  // Loaded into a copy, so the lock is not held across registry reads; the
  // copy already carries the operator list that the early load read.
  core::Settings loaded;
  core::TakeSnapshot(&loaded);
  if (!core::ConfigLoad(loaded)) {
    uint32_t err = plat::LastError();
    core::EventLogError(core::kSeverityError, err, "%s", core::Msg(core::kMsgLoadFailed));
    return false;
  }
  core::LockSettings();
  core::SharedSettings() = loaded;
  core::UnlockSettings();
  return true;
}

bool StartWorker() {
  if (!LoadWorkerConfig()) return false;
  g_worker_running.store(1);
  if (!plat::StartThread(WorkerProc, nullptr, kWorkerStackSize)) {
    uint32_t err = plat::LastError();
    g_worker_running.store(0);
    core::EventLogError(core::kSeverityError, err, "%s", core::Msg(core::kMsgThreadFailed));
    return false;
  }
  return true;
}

void RequestCheck() {
  CheckNow.store(1);
}

bool WorkerRunning() {
  return g_worker_running.load() != 0;
}

bool PrepareWorker() {
  core::EventLogWrite("%s %s\n\n", core::Msg(core::kMsgBanner), core::App().Version);
  uint32_t error = 0;
  if (!plat::Net().Startup(&error)) {
    core::EventLogError(core::kSeverityError, error, "%s", core::Msg(core::kMsgSocketsFailed));
    return false;
  }
  DialUpStart();
  return true;
}

uint32_t WorkerProc(void*) {
  plat::SleepMs(kStartDelayMs);
  if (!PrepareWorker()) {
    g_worker_running.store(0);
    return 0;
  }
  // The clock minus the interval plus 6, wrapping as the clock does.
  LastCheckTime.store(Minus(Minus(plat::Now(), SharedCheckInterval()), -kFirstCheckLead));
  plat::SleepMs(kPollMs);
  for (;;) {
    if (StopWorker.load() == 1) break;
    if (Minus(plat::Now(), LastCheckTime.load()) > SharedCheckInterval()) CheckNow.store(1);
    if (g_reconnect_at != 0 && plat::TickMs() >= g_reconnect_at) {
      g_reconnect_at = 0;
      CheckNow.store(1);
    }
    if (CheckNow.load() == 1) {
      RunCheckCycle();
      // A request made while the cycle ran is dropped here, on purpose: the
      // cycle that just ended has done what it asked for.
      CheckNow.store(0);
    }
    PausePoll();
  }
  // Closing the program ends an IDLE at once, before the shutdown stops
  // waiting for this thread.
  intake::ImapClose();
  g_worker_running.store(0);
  return 1;
}

void RunCheckCycle() {
  core::Settings snapshot;
  core::TakeSnapshot(&snapshot);
  RunCheckCycle(snapshot);
}

void RunCheckCycle(core::Settings& s) {
  core::App().Busy.store(1);
  const CycleSteps& steps = *g_steps.load();
  const core::Config& c = s.config;
  bool dialed = false;
  bool proceed = true;

  if (c.RasEntry[0] != '\0' && !DialUpIsConnected(c.RasEntry)) {
    core::EventLogLine("%s", core::Msg(core::kMsgConnecting));
    if (DialUpDial(c.RasEntry)) {
      dialed = true;
    } else {
      proceed = false;  // no mail and no delivery without the line
    }
  }

  if (proceed) {
    // SMS files waiting from an earlier cycle are delivered first; mail is
    // read only when none is left, so a failing gateway cannot pile up
    // more and more of them.
    bool waiting = delivery::SpoolWaiting(c.DataDir);
    auto fetch =
        c.MailProtocol == core::kProtocolImap ? intake::FetchNewMailImap : steps.fetch_new_mail;
    if (!waiting && fetch(s, c.Pop3Username, c.Pop3Password, c.Pop3Server)) {
      waiting = delivery::SpoolWaiting(c.DataDir);
    }
    // Quiet hours and the hourly limit hold the texts in the queue; while
    // the gate is shut no connection is opened for them at all.
    LimitsGate gate(s);
    if (waiting && delivery::GateOpen()) {
      if (c.SendType == kSendGateway) {
        steps.smtp_send_spool(s, delivery::GatewayServer(c).c_str());
      } else if (c.SendType == kSendHttp) {
        delivery::HttpSendSpool(s);
      } else if (c.SendType == kSendModem || c.SendType == kSendGsm) {
        // The modem may be the one the dial-up line is using.
        if (dialed) {
          DialUpHangUp();
          dialed = false;
        }
        if (c.SendType == kSendModem) {
          steps.modem_send_spool(s);
        } else {
          delivery::GsmSendSpool(s);
        }
      }
    }
  }

  // A connection held open over a line about to go down would only break.
  if (dialed) intake::ImapClose();
  AfterCycle(c);
  if (dialed) DialUpHangUp();
  LastCheckTime.store(plat::Now());
  core::App().Busy.store(0);
}

namespace {

// The shutdown order; the 200 ms let a worker's poll see StopWorker, so a
// run without a worker thread (one check from the command line) skips them.
void Shutdown(bool worker_poll) {
  {
    core::Settings copy;
    core::TakeSnapshot(&copy);
    core::ConfigSave(copy);
  }
  plat::RasHandle connection = DialUpConnection();
  StopWorker.store(1);
  if (connection != 0) {
    DialUpHangUp();
    plat::SleepMs(kAfterHangUpMs);
  }
  if (worker_poll) plat::SleepMs(kBeforeUnloadMs);
  // A cycle still running may be inside the dial-up library: it is not
  // unloaded under it. The worker leaves its loop at the first poll after
  // its cycle ends.
  const uint64_t start = plat::TickMs();
  while (WorkerRunning() && plat::TickMs() - start < kShutdownWaitMs) {
    plat::SleepMs(kShutdownSliceMs);
  }
  if (WorkerRunning()) {
    // The process ends under the cycle: a line it dialed after the handle
    // was taken above would otherwise stay up with nobody to end it.
    DialUpHangUp();
    core::EventLogError(core::kSeverityWarning, 0,
                        "Check still running at exit; dial-up library left loaded");
    return;
  }
  DialUpStop();
}

}  // namespace

void StopAndSave() {
  Shutdown(true);
}

void StopAfterCheck() {
  // The check ran on this thread, so its IMAP connection is this thread's
  // to end.
  intake::ImapClose();
  Shutdown(false);
}

}  // namespace scheduler
