// The fault sweep: one check cycle against the real peers with the Nth
// operation of the file layer (Close and Find included) or the socket layer
// failing, for N = 1, 2, ... until no operation is left to fail; then
// fault-free cycles until nothing changes. Every SMS must end up delivered,
// waiting or in "failed"; none may be lost. A text may reach the gateway
// twice, never more, and only when its message had been fetched before the
// fault: the gateway's verdict was lost, the sent file could not be
// deleted, or the identifier file could not be written. A text whose spool
// file could not be written during the visit is taken back and must not
// repeat at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "e2e_peers.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "scheduler/worker.h"
#include "support/fault_files.h"
#include "support/fault_sweep.h"
#include "support/test_util.h"

namespace {

// One counter over both layers; the operation numbered fail_at fails.
struct FaultPlan : testutil::SweepPlan {
  bool after_end_of_data = false;  // it was the wait for the gateway's verdict
  bool in_visit = false;           // the mailbox visit is running
  bool during_visit = false;       // the failed operation came inside it
  std::string received;            // every byte the servers sent so far
  std::string received_at_fault;   // what had arrived when the fault came

  bool Fail(const std::string& op) {
    if (!SweepPlan::Fail(op)) return false;
    during_visit = in_visit;
    received_at_fault = received;
    return true;
  }
};

FaultPlan* g_plan = nullptr;

// The real mailbox visit, marked in the plan while it runs.
bool MarkedVisit(core::Settings& s, const char* user, const char* password, const char* server) {
  g_plan->in_visit = true;
  bool result = scheduler::RealCycleSteps().fetch_new_mail(s, user, password, server);
  g_plan->in_visit = false;
  return result;
}

// The shared failing file layer, every call counted in the plan.
class FaultyFiles final : public testutil::FaultFiles {
 public:
  explicit FaultyFiles(FaultPlan& plan)
      : testutil::FaultFiles(
            [&plan](const std::string& op, const std::string& path) {
              return plan.Fail("file " + op + " " + path);
            },
            kAllCalls) {}
};

class FaultyNet final : public plat::Sockets {
 public:
  explicit FaultyNet(FaultPlan& plan) : plan_(plan), real_(plat::RealSockets()) {}

  bool Startup(uint32_t* error) override { return real_.Startup(error); }
  plat::Socket Create() override { return Fail("create") ? plat::kNoSocket : Real(real_.Create()); }
  bool Resolve(const std::string& host, uint32_t* address) override {
    return !Fail("resolve " + host) && Real(real_.Resolve(host, address));
  }
  bool Connect(plat::Socket s, uint32_t address, uint16_t port) override {
    return !Fail("connect " + std::to_string(port)) && Real(real_.Connect(s, address, port));
  }
  bool SetTimeouts(plat::Socket s, uint32_t send_ms, uint32_t receive_ms) override {
    return !Fail("timeouts") && Real(real_.SetTimeouts(s, send_ms, receive_ms));
  }
  int Send(plat::Socket s, const void* data, int size) override {
    if (Broken(s) || Fail("send " + std::string(static_cast<const char*>(data),
                                                static_cast<size_t>(size < 12 ? size : 12)))) {
      broken_.insert(s);
      return -1;
    }
    int sent = Real(real_.Send(s, data, size));
    // The end of a mail's data: the next reply is the gateway's verdict.
    const char* bytes = static_cast<const char*>(data);
    if (sent == size && size >= 5 && std::memcmp(bytes + size - 5, "\r\n.\r\n", 5) == 0) {
      awaiting_verdict_.insert(s);
    } else {
      awaiting_verdict_.erase(s);
    }
    return sent;
  }
  int Receive(plat::Socket s, void* buffer, int size) override {
    if (Broken(s)) return -1;
    if (Fail("receive")) {
      plan_.after_end_of_data = awaiting_verdict_.count(s) != 0;
      broken_.insert(s);
      return -1;
    }
    int got = Real(real_.Receive(s, buffer, size));
    if (got > 0) plan_.received.append(static_cast<const char*>(buffer), static_cast<size_t>(got));
    if (got > 0 && std::memchr(buffer, '\n', static_cast<size_t>(got)) != nullptr) {
      awaiting_verdict_.erase(s);
    }
    return got;
  }
  void Close(plat::Socket s) override {
    broken_.erase(s);
    awaiting_verdict_.erase(s);
    real_.Close(s);
  }
  uint32_t LastError() override { return injected_ ? kInjected : real_.LastError(); }

 private:
  // The connection-reset code of the platform is what a dropped line gives.
  static constexpr uint32_t kInjected = 10054;
  bool Fail(const std::string& op) {
    injected_ = plan_.Fail("socket " + op);
    return injected_;
  }
  // A failed send or receive is a dropped line: everything after it on the
  // same connection fails too, as on a real reset connection.
  bool Broken(plat::Socket s) {
    injected_ = broken_.count(s) != 0;
    return injected_;
  }
  template <typename T>
  T Real(T result) {
    injected_ = false;
    return result;
  }
  FaultPlan& plan_;
  plat::Sockets& real_;
  bool injected_ = false;
  std::set<plat::Socket> broken_;
  std::set<plat::Socket> awaiting_verdict_;
};

// The system clock without its pauses: the senders' pauses between texts
// would make the sweep take hours and change nothing it looks at.
class NoPauseClock final : public plat::Clock {
 public:
  int32_t Now() override { return plat::SystemClock().Now(); }
  plat::TimeOfDay LocalTime() override { return plat::SystemClock().LocalTime(); }
  uint64_t TickMs() override { return plat::SystemClock().TickMs() + skipped_; }
  void SleepMs(uint32_t ms) override { skipped_ += ms; }

 private:
  uint64_t skipped_ = 0;
};

struct Outcome {
  int delivered = 0, waiting = 0, failed = 0;
};

TEST(FaultSweep, EverySmsEndsDeliveredWaitingOrFailedExactlyOnce) {
  if (!e2e::PeersReady()) GTEST_SKIP() << "Dovecot and the SMTP sink are not running";
  core::FillAppState();
  uint32_t err = 0;
  plat::Net().Startup(&err);
  e2e::Mailbox box("box28");
  const std::vector<std::string> tokens = {"token-alpha", "token-beta", "token-gamma"};
  box.Add("Alpha", tokens[0]);
  box.Add("Beta", tokens[1] + " " + std::string(300, 'b'));  // two SMS texts
  box.Add("Gamma", tokens[2]);

  NoPauseClock clock;
  plat::Clock* old_clock = plat::SetClock(&clock);
  FaultPlan plan;
  FaultyFiles files(plan);
  FaultyNet net(plan);
  testutil::LogCapture log;
  std::vector<std::string> faults;  // one line per broken promise
  int operations = 0;
  for (int n = 1; n < 5000; ++n) {
    // A number of its own per step keeps the gateway's records apart, and
    // a fresh data folder makes every message new again.
    const std::string number = e2e::Number(n);
    testutil::TempDir data;
    core::Settings s = e2e::CheckSettings(box, number, data.path());
    s.config.FwOptSplit = 2;
    log.Clear();

    plan = FaultPlan{};
    plan.fail_at = n;
    g_plan = &plan;
    scheduler::CycleSteps steps = scheduler::RealCycleSteps();
    steps.fetch_new_mail = MarkedVisit;
    const scheduler::CycleSteps* old_steps = scheduler::SetCycleSteps(&steps);
    plat::FileSystem* old_files = plat::SetFiles(&files);
    plat::Sockets* old_net = plat::SetSockets(&net);
    scheduler::RunCheckCycle(s);
    plat::SetFiles(old_files);
    plat::SetSockets(old_net);
    scheduler::SetCycleSteps(old_steps);
    if (!plan.fired) break;
    operations = n;
    // Fault-free cycles deliver what waits and read what was not read.
    for (int i = 0; i < 4; ++i) scheduler::RunCheckCycle(s);

    const std::vector<std::string> delivered = e2e::SinkMails(number);
    const std::vector<std::string> waiting = e2e::SpoolTexts(data.path());
    const std::vector<std::string> failed = e2e::SpoolTexts(data.File("failed"));
    // A text may reach the gateway once more only when its message had
    // arrived before the fault and the fault left no safe choice but to
    // send it again: the gateway's verdict was lost, the sent file could not
    // be deleted, or the identifiers of the messages read could not be
    // stored. A visit that breaks off keeps what it spooled as seen, and a
    // text whose spooling failed is taken back and composed anew: neither
    // may repeat.
    const bool spooling_failed = plan.during_visit && plan.what.find(".sms") != std::string::npos;
    const bool resend_is_safe =
        !spooling_failed && (plan.after_end_of_data || plan.what.rfind("file delete", 0) == 0 ||
                             plan.what.find("uidl") != std::string::npos);
    const std::string where = "operation " + std::to_string(n) + " (" + plan.what + "): ";
    for (const std::string& token : tokens) {
      Outcome o{e2e::Count(delivered, token), e2e::Count(waiting, token),
                e2e::Count(failed, token)};
      const bool fetched_before = plan.received_at_fault.find(token) != std::string::npos;
      if (o.delivered + o.waiting + o.failed == 0) faults.push_back(where + token + " lost");
      if (o.waiting + o.failed > 1) faults.push_back(where + token + " kept twice");
      if (o.delivered > 2) {
        faults.push_back(where + token + " sent " + std::to_string(o.delivered) + " times");
      } else if (o.delivered == 2 && !(resend_is_safe && fetched_before)) {
        faults.push_back(where + token + " sent twice");
      }
    }
    if (!waiting.empty()) faults.push_back(where + "texts still waiting after four cycles");
    testutil::TraceSweepStep(n, plan, log.Joined());
  }
  plat::SetClock(old_clock);
  testutil::ExpectSweepClean("fault sweep", operations, faults);
}

}  // namespace
