// The GSM sender on a real pty with the real POSIX serial code: a scripted
// modem on the other end takes three texts in one run, the SIM PIN first.
// This way needs no modem lines, so nothing stands in for them.
#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "delivery/gsm_sender.h"
#include "modem/sim_modem.h"
#include "platform/files.h"
#include "platform/thread.h"
#include "support/scripted_gsm.h"
#include "support/test_util.h"

namespace {

// Runs the sender's whole dialogue over a pseudo-terminal: the sender opens the slave end by name
// as its serial port, while a thread reads the master end and writes back the scripted modem's
// replies. Three spooled texts, a PIN and a number written with spaces go in; the modem's record,
// the log and the emptied data folder are checked afterwards.
TEST(GsmPty, ThreeTextsThroughARealLine) {
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  testutil::TempDir dir;
  core::Settings s;
  core::Config& c = s.config;
  std::snprintf(c.CommPort, sizeof c.CommPort, "%s", name);
  std::snprintf(c.Nr, sizeof c.Nr, "+420 777 123 456");
  std::snprintf(c.DataDir, sizeof c.DataDir, "%s", dir.path().c_str());
  std::snprintf(c.GsmPin, sizeof c.GsmPin, "4321");
  c.ModemBaudRate = 115200;
  c.ModemByteSize = 8;
  c.ModemParity = 0;
  const std::vector<std::string> texts = {"F:bob@example.org\nS:One\nB:first line\nsecond line",
                                          "S:Two_2 costs $5", "S:Three\n"};
  for (size_t i = 0; i < texts.size(); ++i) {
    testutil::WriteFile(dir.File("00" + std::to_string(i) + ".sms"), texts[i]);
  }

  testutil::ScriptedGsm modem("4321");
  std::atomic<bool> stop{false};
  std::thread far_end([&] {
    while (!stop.load()) {
      pollfd p{master, POLLIN, 0};
      // The 20 ms limit brings the loop back to the stop flag, so the join below does not hang on
      // a silent line.
      if (poll(&p, 1, 20) <= 0) continue;
      char ch;
      if (::read(master, &ch, 1) != 1) continue;
      const std::string reply = modem.Feed(ch);
      if (!reply.empty() && ::write(master, reply.data(), reply.size()) < 0) break;
    }
  });
  testutil::LogCapture log;
  modemtest::NoPauseClock clock;
  plat::Clock* old_clock = plat::SetClock(&clock);
  delivery::GsmSendSpool(s);
  // The old clock is put back before the local one goes out of scope, since plat::SetClock was
  // given a pointer to it.
  plat::SetClock(old_clock);
  stop = true;
  // After the join no other thread uses the modem or the master end, so the checks read the modem
  // without a lock.
  far_end.join();
  ::close(master);
  ::close(slave);

  ASSERT_EQ(modem.texts().size(), texts.size()) << log.Joined();
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(modem.texts()[i], texts[i]);
    EXPECT_EQ(modem.numbers()[i], "+420777123456");
  }
  EXPECT_EQ(modem.pin_tries(), 1) << "once unlocked the SIM asks no more";
  EXPECT_TRUE(log.Contains("messages sent: 3")) << log.Joined();
  EXPECT_TRUE(log.Contains("+CMGS: 3"));
  EXPECT_FALSE(log.Contains("4321"));
  for (const std::string& n : testutil::ListDir(dir.path())) {
    EXPECT_EQ(n.find(".sms"), std::string::npos) << n;
  }
}

}  // namespace
#endif
