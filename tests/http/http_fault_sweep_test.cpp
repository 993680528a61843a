// The fault sweep over the HTTP providers' sender: one run with the Nth
// operation of the file layer or of the HTTP service failing, for N = 1,
// 2, ... until none is left to fail; then fault-free runs. Every SMS must
// end up taken by the provider, waiting or in "failed", exactly once; a
// text may reach the provider twice only when the failure came after the
// provider had it (its answer was lost, or the spool file it took could
// not be deleted).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/text.h"
#include "delivery/http_sender.h"
#include "delivery/spool.h"
#include "platform/http.h"
#include "smtp/smtp_fixtures.h"
#include "support/fake_provider.h"
#include "support/fault_files.h"
#include "support/fault_sweep.h"
#include "support/test_ca.h"
#include "support/test_util.h"

namespace {

using Plan = testutil::SweepPlan;

// The real service, whose Nth operation fails: before a request goes out
// (nothing reaches the provider), or after its answer came (the provider
// has the text, the sender never hears of it).
class FaultyHttp final : public plat::Http {
 public:
  explicit FaultyHttp(Plan* plan) : plan_(plan) {}
  class Session final : public plat::HttpSession {
   public:
    Session(std::unique_ptr<plat::HttpSession> real, Plan* plan)
        : real_(std::move(real)), plan_(plan) {}
    bool Send(const plat::HttpRequest& request, plat::HttpAnswer* answer) override {
      if (plan_->Fail("http send")) return Lost(answer, plat::HttpResult::kConnect);
      const bool ok = real_->Send(request, answer);
      if (plan_->Fail("http answer")) return Lost(answer, plat::HttpResult::kProtocol);
      return ok;
    }

   private:
    static bool Lost(plat::HttpAnswer* answer, plat::HttpResult result) {
      *answer = plat::HttpAnswer();
      answer->result = result;
      answer->detail = "injected";
      return false;
    }
    std::unique_ptr<plat::HttpSession> real_;
    Plan* plan_;
  };
  std::unique_ptr<plat::HttpSession> Open() override {
    if (plan_->Fail("http open")) return nullptr;
    return std::make_unique<Session>(plat::RealHttp().Open(), plan_);
  }

 private:
  Plan* plan_;
};

int Count(const std::vector<std::string>& texts, const std::string& token) {
  int n = 0;
  for (const std::string& t : texts) n += t.find(token) != std::string::npos ? 1 : 0;
  return n;
}

TEST(HttpFaultSweep, EverySmsEndsTakenWaitingOrFailedExactlyOnce) {
  if (testutil::ProviderState().empty()) GTEST_SKIP() << "TELLURIO_PROVIDER not set";
  ASSERT_TRUE(testutil::TrustAuthority(testutil::TlsState() + "/ca/ca.pem"));
  // Enough texts that the sweep meets every kind of operation many times.
  std::vector<std::string> tokens;
  for (int i = 0; i < 10; ++i) tokens.push_back("token-" + std::to_string(10 + i) + "-end");
  smtptest::PauseClock clock;
  std::vector<std::string> faults;
  int operations = 0;
  for (int n = 1; n < 5000; ++n) {
    testutil::TempDir dir;
    const std::string run = "sweep-" + std::to_string(n);
    core::Settings s;
    core::Config& c = s.config;
    core::CopyText(c.DataDir, dir.path().c_str());
    core::CopyText(c.Nr, "+447700900000");
    core::CopyText(c.HttpProvider, "bulksms");
    core::CopyText(c.HttpAccount, "tid");
    core::CopyText(c.HttpToken, "secret");
    core::CopyText(c.HttpUrl, testutil::ProviderBase("ok", run).c_str());
    for (size_t i = 0; i < tokens.size(); ++i) {
      // The step number makes every text new to the spool, which remembers
      // the files it had to leave in place by name and content.
      testutil::WriteFile(dir.File("0" + std::to_string(10 + i) + ".sms"),
                          tokens[i] + " #" + std::to_string(n));
    }
    delivery::ResetHttpSender();
    Plan plan;
    plan.fail_at = n;
    FaultyHttp http(&plan);
    testutil::FaultFiles files(
        [&plan](const std::string& op, const std::string& path) {
          return plan.Fail(op + " " + path);
        },
        testutil::FaultFiles::kAllCalls);
    testutil::LogCapture log;
    plat::Http* before = plat::SetHttp(&http);
    {
      testutil::FilesScope scope(&files);
      delivery::HttpSendSpool(s);
    }
    if (!plan.fired) {
      plat::SetHttp(before == &http ? nullptr : before);
      break;
    }
    operations = n;
    const size_t taken_in_fault_run = testutil::ProviderRequests(run).size();
    for (int i = 0; i < 3; ++i) delivery::HttpSendSpool(s);
    plat::SetHttp(before == &http ? nullptr : before);

    std::vector<std::string> taken;
    for (const auto& r : testutil::ProviderRequests(run)) taken.push_back(r.body);
    const std::vector<std::string> waiting = testutil::SpoolTexts(dir.path());
    const std::vector<std::string> failed = testutil::SpoolTexts(dir.File("failed"));
    const bool may_repeat =
        (plan.what == "http answer" && taken_in_fault_run > 0) || plan.what.rfind("delete", 0) == 0;
    const std::string where = "operation " + std::to_string(n) + " (" + plan.what + "): ";
    for (const std::string& token : tokens) {
      const int a = Count(taken, token), w = Count(waiting, token), f = Count(failed, token);
      if (a + w + f == 0) faults.push_back(where + token + " lost");
      if (w + f > 1) faults.push_back(where + token + " kept twice");
      if (a > 2 || (a == 2 && !may_repeat)) faults.push_back(where + token + " sent twice");
      if (a > 0 && w + f > 0) faults.push_back(where + token + " sent and still kept");
    }
    // A file that could not be opened or read is set aside in "failed"
    // (it stays when even that fails); nothing else may still wait.
    const bool set_aside =
        plan.what.rfind("open", 0) == 0 || plan.what.rfind("read", 0) == 0 ||
        plan.what.rfind("mkdir", 0) == 0 ||
        plan.what.find(std::string(delivery::kFailedFolder) + plat::kPathSep) != std::string::npos;
    if (!waiting.empty() && !set_aside) faults.push_back(where + "texts still waiting");
    testutil::TraceSweepStep(n, plan, log.Joined());
  }
  delivery::ResetHttpSender();
  testutil::ExpectSweepClean("http fault sweep", operations, faults);
}

}  // namespace
