// The POSIX serial port code on a real pty: line settings applied and read
// back, bytes passing unchanged both ways, exclusive opening, read
// time-outs, and a whole dialogue through RunDialScript with a modem played
// on the pty's other end. ptys have no modem lines, so a thin seam answers
// DTR and the status lines; everything else is the real code.
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/app_state.h"
#include "core/config.h"
#include "delivery/modem_sender.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "sim_modem.h"
#include "support/test_util.h"

namespace {

struct Pty {
  Pty() {
    char name[256] = {};
    ok = openpty(&master, &slave, name, nullptr, nullptr) == 0;
    path = name;
  }
  ~Pty() {
    if (ok) {
      ::close(master);
      ::close(slave);
    }
  }
  // Everything the far end has received within ms.
  std::string Drain(int ms) {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      char buf[256];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  bool ok = false;
  int master = -1, slave = -1;
  std::string path;
};

TEST(PosixSerialPty, SettingsBytesAndExclusiveUse) {
  Pty pty;
  ASSERT_TRUE(pty.ok);
  plat::SerialPorts& real = plat::RealSerial();
  const plat::PortHandle port = real.Open(pty.path);
  ASSERT_NE(port, plat::kNoPort) << plat::LastError();

  EXPECT_EQ(real.Open(pty.path), plat::kNoPort) << "a port is for one user at a time";
  EXPECT_EQ(plat::LastError(), plat::kErrPortInUse);

  plat::LineSettings line;
  ASSERT_TRUE(real.GetLine(port, &line));
  line.baud = 9600;
  line.byte_size = 8;
  line.parity = 0;
  line.stop_bits = 2;
  ASSERT_TRUE(real.SetLine(port, line));
  plat::LineSettings back;
  ASSERT_TRUE(real.GetLine(port, &back));
  EXPECT_EQ(back.baud, 9600u);
  EXPECT_EQ(back.byte_size, 8u);
  EXPECT_EQ(back.parity, 0u);
  EXPECT_EQ(back.stop_bits, 2u);
  // The line carries bytes as they are: no echo, no line editing, no
  // newline translation in either direction.
  termios t{};
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  line.baud = 12345;  // no such rate: refused, not silently replaced
  EXPECT_FALSE(real.SetLine(port, line));
  line.baud = 9600;
  line.parity = 5;
  EXPECT_FALSE(real.SetLine(port, line));

  const char out[] = "AT\r\nx\x00\xff";
  uint32_t written = 0;
  ASSERT_TRUE(real.Write(port, out, sizeof out - 1, &written));
  EXPECT_EQ(written, sizeof out - 1);
  EXPECT_EQ(pty.Drain(200), std::string(out, sizeof out - 1));

  const std::string in("OK\r\n\x00z", 6);
  ASSERT_EQ(::write(pty.master, in.data(), in.size()), static_cast<ssize_t>(in.size()));
  ASSERT_TRUE(real.SetReadTimeouts(port, 50, 50, 0));
  std::string got;
  for (int i = 0; i < 100 && got.size() < in.size(); ++i) {
    uint8_t b = 0;
    bool one = false;
    ASSERT_TRUE(real.ReadByte(port, &b, &one));
    if (one) got += static_cast<char>(b);
  }
  EXPECT_EQ(got, in);
  // Nothing more to read: the read comes back empty after its time-out.
  uint8_t b = 0;
  bool one = true;
  ASSERT_TRUE(real.ReadByte(port, &b, &one));
  EXPECT_FALSE(one);

  // ptys have no modem lines; the calls fail as they do on one.
  plat::ModemLines lines;
  EXPECT_FALSE(real.RaiseDtr(port));
  EXPECT_FALSE(real.GetModemLines(port, &lines));

  ASSERT_TRUE(real.Close(port));
  const plat::PortHandle again = real.Open(pty.path);
  EXPECT_NE(again, plat::kNoPort) << "closing frees the port";
  if (again != plat::kNoPort) real.Close(again);
}

TEST(PosixSerialPty, OnlyExistingTerminals) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("plain"), "not a port");
  plat::SerialPorts& real = plat::RealSerial();
  EXPECT_EQ(real.Open(dir.File("plain")), plat::kNoPort);
  EXPECT_EQ(real.Open(dir.File("missing")), plat::kNoPort);
  EXPECT_FALSE(testutil::FileExists(dir.File("missing"))) << "opening never creates";
  EXPECT_EQ(real.Open(""), plat::kNoPort);
}

TEST(PosixSerialPty, WholeDialogue) {
  Pty pty;
  ASSERT_TRUE(pty.ok);
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("script.mo"), "send \"$PhoneNr:$Text\\r\"\nrecv 5 \"ACK\"\n");
  std::snprintf(core::App().ProgramFolder, sizeof core::App().ProgramFolder, "%s",
                dir.path().c_str());
  core::Settings s;
  std::snprintf(s.config.CommPort, sizeof s.config.CommPort, "%s", pty.path.c_str());
  std::snprintf(s.config.SmsGwNr, sizeof s.config.SmsGwNr, "0900123");
  s.config.ModemBaudRate = 9600;
  s.config.ModemByteSize = 8;

  modemtest::LineSeam seam;
  modemtest::NoPauseClock clock;
  plat::Clock* old_clock = plat::SetClock(&clock);
  plat::SerialPorts* old_serial = plat::SetSerial(&seam);

  // The modem and the SMS centre on the far end of the line.
  std::atomic<bool> stop{false};
  modemtest::FarModem far_end(&seam);
  std::thread modem([&] {
    while (!stop.load()) {
      pollfd p{pty.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char c;
      if (::read(pty.master, &c, 1) != 1) continue;
      const std::string reply = far_end.Feed(c);
      if (::write(pty.master, reply.data(), reply.size()) < 0) break;
    }
  });

  testutil::LogCapture log;
  const bool ran = delivery::RunDialScript(s, "script.mo", "+420777123456", "hello\nworld");
  stop = true;
  modem.join();
  plat::SetSerial(old_serial);
  plat::SetClock(old_clock);

  EXPECT_TRUE(ran) << log.Joined();
  EXPECT_EQ(far_end.heard, "AT\rATDT0900123\r+420777123456:hello world\r");
  EXPECT_TRUE(log.Contains("CONNECT 9600"));
  EXPECT_TRUE(log.Contains("ACK"));
}

}  // namespace
#endif
