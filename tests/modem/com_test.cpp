// The Win32 serial port code on a real COM port: COM21 and COM22 are the two
// ends of a socat pty pair in the test prefix (see com-pty). Settings,
// overlapped reads and writes with their time-outs, reopening, and
// a whole dialogue through RunDialScript with the modem played on COM22.
// ptys have no modem lines, so a thin seam answers DTR and the status lines.
#if defined(_WIN32)
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "core/app_state.h"
#include "core/config.h"
#include "delivery/modem_sender.h"
#include "platform/serial.h"
#include "sim_modem.h"
#include "support/com_end.h"
#include "support/test_util.h"

namespace {

bool PairReady() {
  return testutil::ComPairReady("modem-com");
}

// The far end of the program's COM21.
class FarEnd : public testutil::ComEnd {
 public:
  FarEnd() : ComEnd("COM22") {}
};

TEST(Win32SerialCom, SettingsBytesAndReopening) {
  if (!PairReady()) GTEST_SKIP() << "no socat pty pair (socat missing?)";
  FarEnd remote;
  ASSERT_TRUE(remote.ok()) << GetLastError();
  plat::SerialPorts& real = plat::RealSerial();
  ASSERT_TRUE(real.CreateCompletionEvent());
  const plat::PortHandle port = real.Open("COM21");
  ASSERT_NE(port, plat::kNoPort) << plat::LastError();
  // No second-open check here: the port is opened without sharing, which
  // Windows' serial driver enforces, but Wine 8 lets a second open of a COM
  // device through.

  plat::LineSettings line;
  ASSERT_TRUE(real.GetLine(port, &line)) << plat::LastError();
  line.baud = 9600;
  line.byte_size = 8;
  line.parity = 0;
  line.stop_bits = 0;
  ASSERT_TRUE(real.SetLine(port, line)) << plat::LastError();
  plat::LineSettings back;
  ASSERT_TRUE(real.GetLine(port, &back));
  EXPECT_EQ(back.baud, 9600u);
  EXPECT_EQ(back.byte_size, 8u);

  const std::string out("ATDT123\r\n\x00\xff", 11);
  uint32_t written = 0;
  ASSERT_TRUE(real.Write(port, out.data(), static_cast<uint32_t>(out.size()), &written))
      << plat::LastError();
  EXPECT_EQ(written, out.size());
  EXPECT_EQ(remote.Receive(300), out);

  remote.Send("OK\r\n");
  ASSERT_TRUE(real.SetReadTimeouts(port, 50, 50, 0));
  std::string got;
  for (int i = 0; i < 100 && got.size() < 4; ++i) {
    uint8_t b = 0;
    bool one = false;
    ASSERT_TRUE(real.ReadByte(port, &b, &one)) << plat::LastError();
    if (one) got += static_cast<char>(b);
  }
  EXPECT_EQ(got, "OK\r\n");
  // A read that times out is "no byte", not a failure (Wine reports it as
  // error 1460).
  uint8_t b = 0;
  bool one = true;
  ASSERT_TRUE(real.ReadByte(port, &b, &one)) << plat::LastError();
  EXPECT_FALSE(one);

  plat::ModemLines lines;
  EXPECT_FALSE(real.RaiseDtr(port)) << "ptys have no modem lines";
  EXPECT_FALSE(real.GetModemLines(port, &lines));
  ASSERT_TRUE(real.Close(port));
  const plat::PortHandle again = real.Open("COM21");
  EXPECT_NE(again, plat::kNoPort) << "closing frees the port";
  if (again != plat::kNoPort) real.Close(again);
}

TEST(Win32SerialCom, MissingPort) {
  EXPECT_EQ(plat::RealSerial().Open("COM87"), plat::kNoPort);
  EXPECT_NE(plat::LastError(), 0u);
}

TEST(Win32SerialCom, WholeDialogue) {
  if (!PairReady()) GTEST_SKIP() << "no socat pty pair (socat missing?)";
  FarEnd remote;
  ASSERT_TRUE(remote.ok()) << GetLastError();
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("script.mo"), "send \"$PhoneNr:$Text\\r\"\nrecv 5 \"ACK\"\n");
  std::snprintf(core::App().ProgramFolder, sizeof core::App().ProgramFolder, "%s",
                dir.path().c_str());
  core::Settings s;
  std::snprintf(s.config.CommPort, sizeof s.config.CommPort, "COM21");
  std::snprintf(s.config.SmsGwNr, sizeof s.config.SmsGwNr, "0900123");
  s.config.ModemBaudRate = 9600;
  s.config.ModemByteSize = 8;

  modemtest::LineSeam seam;
  modemtest::NoPauseClock clock;
  modemtest::Install install(&clock, &seam);

  std::atomic<bool> stop{false};
  modemtest::FarModem far_end(&seam);
  std::thread modem([&] {
    while (!stop.load()) {
      int c = remote.ReadOne();
      if (c < 0) continue;
      const std::string reply = far_end.Feed(static_cast<char>(c));
      if (!reply.empty()) remote.Send(reply);
    }
  });

  testutil::LogCapture log;
  const bool ran = delivery::RunDialScript(s, "script.mo", "+420777123456", "hello\r\nworld");
  stop = true;
  modem.join();

  EXPECT_TRUE(ran) << log.Joined();
  EXPECT_EQ(far_end.heard, "AT\rATDT0900123\r+420777123456:hello  world\r");
  EXPECT_TRUE(log.Contains("CONNECT 9600"));
  EXPECT_TRUE(log.Contains("ACK"));
}

}  // namespace
#endif
