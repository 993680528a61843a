// The fault sweep over the GSM sender: one run with the Nth operation of the
// file layer or of the serial port failing, for N = 1, 2, ... until none is
// left to fail; then fault-free runs. Every SMS must end up taken by the
// modem, waiting or in "failed", exactly once; a text may reach the modem
// twice only when the failure came after the modem had taken it (its answer
// was lost or the spool file could not be deleted). The SIM never sees its
// PIN twice, whatever failed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/config.h"
#include "delivery/gsm_sender.h"
#include "delivery/spool.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sim_gsm.h"
#include "support/fault_files.h"
#include "support/fault_sweep.h"
#include "support/test_util.h"

namespace {

using Plan = testutil::SweepPlan;

// The simulated modem behind a port whose Nth operation fails.
class FaultySerial final : public plat::SerialPorts {
 public:
  FaultySerial(gsmtest::SimGsm* modem, Plan* plan) : m_(modem), plan_(plan) {}
  bool CreateCompletionEvent() override { return m_->CreateCompletionEvent(); }
  plat::PortHandle Open(const std::string& n) override {
    return Fails("port open") ? plat::kNoPort : m_->Open(n);
  }
  bool GetLine(plat::PortHandle p, plat::LineSettings* s) override {
    return !Fails("port get line") && m_->GetLine(p, s);
  }
  bool SetLine(plat::PortHandle p, const plat::LineSettings& s) override {
    return !Fails("port set line") && m_->SetLine(p, s);
  }
  bool RaiseDtr(plat::PortHandle p) override { return m_->RaiseDtr(p); }
  bool GetModemLines(plat::PortHandle p, plat::ModemLines* l) override {
    return m_->GetModemLines(p, l);
  }
  bool SetReadTimeouts(plat::PortHandle p, uint32_t a, uint32_t b, uint32_t c) override {
    return !Fails("port time-outs") && m_->SetReadTimeouts(p, a, b, c);
  }
  bool ReadByte(plat::PortHandle p, uint8_t* b, bool* got) override {
    *got = false;
    if (Fails("port read")) return false;
    return m_->ReadByte(p, b, got);
  }
  bool Write(plat::PortHandle p, const void* d, uint32_t n, uint32_t* w) override {
    *w = 0;
    if (Fails("port write")) return false;
    return m_->Write(p, d, n, w);
  }
  bool Close(plat::PortHandle p) override { return m_->Close(p); }

 private:
  bool Fails(const char* op) {
    if (!plan_->Fail(op)) return false;
    plat::SetLastError(31);
    return true;
  }
  gsmtest::SimGsm* m_;
  Plan* plan_;
};

int Count(const std::vector<std::string>& texts, const std::string& token) {
  int n = 0;
  for (const std::string& t : texts) n += t.find(token) != std::string::npos ? 1 : 0;
  return n;
}

TEST(GsmFaultSweep, EverySmsEndsTakenWaitingOrFailedExactlyOnceAndThePinIsOfferedOnce) {
  const std::vector<std::string> tokens = {"token-alpha", "token-beta refuse-me", "token-gamma"};
  std::vector<std::string> faults;
  int operations = 0;
  for (int n = 1; n < 5000; ++n) {
    testutil::TempDir dir;
    core::Settings s;
    core::Config& c = s.config;
    std::snprintf(c.CommPort, sizeof c.CommPort, "COM5");
    std::snprintf(c.Nr, sizeof c.Nr, "+420777123456");
    std::snprintf(c.DataDir, sizeof c.DataDir, "%s", dir.path().c_str());
    std::snprintf(c.GsmPin, sizeof c.GsmPin, "2468");
    c.GsmReports = 1;  // the delivery reports' commands and lines too
    for (size_t i = 0; i < tokens.size(); ++i) {
      // The step number makes every text new to the spool, which remembers
      // the files it had to leave in place by name and content.
      // The last text takes two UCS-2 parts of one message.
      const std::string more =
          i + 1 < tokens.size()
              ? ""
              : " \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148" + std::string(70, '.');
      testutil::WriteFile(dir.File("00" + std::to_string(i) + ".sms"),
                          "B:" + tokens[i] + " #" + std::to_string(n) + more);
    }
    delivery::ForgetRefusedPin(dir.path());
    modemtest::FakeClock clock;
    gsmtest::SimGsm modem(&clock);
    modem.pin = "2468";
    modem.refuse = "refuse-me";
    Plan plan;
    plan.fail_at = n;
    FaultySerial serial(&modem, &plan);
    testutil::FaultFiles files([&plan](const std::string& op, const std::string& path) {
      return plan.Fail(op + " " + path);
    });
    testutil::LogCapture log;
    {
      modemtest::Install install(&clock, &serial);
      testutil::FilesScope scope(&files);
      delivery::GsmSendSpool(s);
    }
    if (!plan.fired) break;
    operations = n;
    const size_t taken_in_fault_run = modem.texts.size();
    {
      modemtest::Install install(&clock, &serial);
      for (int i = 0; i < 3; ++i) delivery::GsmSendSpool(s);
    }
    std::vector<std::string> accepted;
    for (const gsmtest::SimGsm::Text& t : modem.texts) {
      if (t.accepted) accepted.push_back(t.text);
    }
    const std::vector<std::string> waiting = testutil::SpoolTexts(dir.path());
    const std::vector<std::string> failed = testutil::SpoolTexts(dir.File("failed"));
    const bool pin_refused = testutil::FileExists(dir.File(delivery::kRefusedPinFile));
    // The modem's answer to a text it took was lost, or the file it took
    // could not be deleted: sending again is then the only safe choice.
    const bool may_repeat =
        (plan.what == "port read" && taken_in_fault_run > 0) || plan.what.rfind("delete", 0) == 0;
    const std::string where = "operation " + std::to_string(n) + " (" + plan.what + "): ";
    for (const std::string& token : tokens) {
      const int a = Count(accepted, token), w = Count(waiting, token), f = Count(failed, token);
      if (a + w + f == 0) faults.push_back(where + token + " lost");
      if (w + f > 1) faults.push_back(where + token + " kept twice");
      if (a > 1 && !may_repeat) faults.push_back(where + token + " sent twice");
      if (a > 0 && token.find("refuse-me") != std::string::npos) {
        faults.push_back(where + "a refused text passed for sent");
      }
    }
    if (modem.pin_tries > 1) faults.push_back(where + "the PIN was offered twice");
    // Only a PIN whose answer was lost keeps the texts waiting for the user,
    // and a refused text that could not be moved to "failed" stays in place
    // (untried again) until the program starts anew.
    const bool set_aside_failed =
        plan.what.rfind("mkdir", 0) == 0 ||
        plan.what.find(std::string(delivery::kFailedFolder) + plat::kPathSep) != std::string::npos;
    if (!waiting.empty() && !pin_refused && !set_aside_failed) {
      faults.push_back(where + "texts still waiting");
    }
    testutil::TraceSweepStep(n, plan, log.Joined());
    delivery::ForgetRefusedPin(dir.path());
  }
  testutil::ExpectSweepClean("gsm fault sweep", operations, faults);
}

}  // namespace
