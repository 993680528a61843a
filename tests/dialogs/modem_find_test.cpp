// "Find modem" in the Modem Settings of the running Tellurio.exe: the
// button asks the selected port (COM23 of the test's socat pair, a scripted
// GSM modem on its far end, COM24) for AT and the modem's maker and model,
// shows what answered and keeps that port; OK stores it. Only ports of the
// test's own pair are ever opened: the port that answers is asked first.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "dialog_driver.h"
#include "support/com_end.h"
#include "support/scripted_gsm.h"
#include "support/test_util.h"

namespace {

// The scripted modem on COM24, answered from a thread of its own.
class FarModem {
 public:
  FarModem() : com_("COM24") {
    if (com_.ok()) thread_ = std::thread([this] { Serve(); });
  }
  ~FarModem() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return com_.ok(); }
  int commands() const { return commands_.load(); }

 private:
  void Serve() {
    while (!stop_.load()) {
      const int c = com_.ReadOne();
      if (c < 0) continue;
      const std::string reply = modem_.Feed(static_cast<char>(c));
      commands_ = static_cast<int>(modem_.commands().size());
      if (!reply.empty()) com_.Send(reply);
    }
  }
  testutil::ComEnd com_;
  testutil::ScriptedGsm modem_;
  std::atomic<bool> stop_{false};
  std::atomic<int> commands_{0};
  std::thread thread_;
};

TEST(ModemFind, FindModemShowsTheModemThatAnswersAndOkKeepsItsPort) {
  if (!testutil::ComPairReady("gsm-com")) GTEST_SKIP() << "no socat pty pair (socat missing?)";
  FarModem modem;
  ASSERT_TRUE(modem.ok());
  uitest::ClearConfig();
  uitest::Program p(dlgtest::kModemOperators);
  ASSERT_TRUE(dlgtest::StartPastSplash(
      p,
      "\"CommPort\"=\"COM23\"\r\n\"ModemBaudRate\"=dword:0001c200\r\n"
      "\"ModemByteSize\"=dword:00000008\r\n\"ModemParity\"=dword:00000000\r\n"));
  HWND d = dlgtest::Open(p, dlgtest::kOperatorButton, "Modem Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::Text(d, 1182), "COM23") << "the stored port, listed";
  EXPECT_EQ(dlgtest::Text(d, 1301), "");
  dlgtest::Click(d, 1300);
  ASSERT_TRUE(uitest::WaitFor(
      [&] { return dlgtest::Text(d, 1301) != "" && dlgtest::Text(d, 1301) != "Searching..."; },
      10000));
  EXPECT_EQ(dlgtest::Text(d, 1301), "COM23: SIMCOM_Ltd SIMCOM_SIM7600E-H");
  EXPECT_EQ(dlgtest::Text(d, 1182), "COM23");
  EXPECT_EQ(modem.commands(), 3) << "AT, AT+CGMI, AT+CGMM and nothing else";
  dlgtest::Picture(d, "modem-settings-found");
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  ASSERT_TRUE(uitest::WaitFor([] { return uitest::ReadText("CommPort") == "COM23"; }, 3000))
      << uitest::DumpConfig();
  EXPECT_EQ(p.Close(), 0u);
  uitest::ClearConfig();
}

}  // namespace
