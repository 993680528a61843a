// tellurio-cli against a scripted modem on a real pty. The one PIN try
// across processes: it runs twice, so nothing but the data folder carries
// what the first run learnt. A wrong PIN, and a try the first process never
// saw answered (it is killed while it waits), each make one try in all; a
// SIM that asks for its PIN2 gets no PIN at all. And "find-modem" names the
// modem on the configured port.
#if !defined(_WIN32)
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/scramble.h"
#include "delivery/gsm_sender.h"
#include "platform/files.h"
#include "support/scripted_gsm.h"
#include "support/test_util.h"

namespace {

// The scripted modem on the master side of a pty, served by a thread.
class PtyModem {
 public:
  explicit PtyModem(const std::string& pin) : modem_(pin) {
    char name[256] = {};
    ok_ = openpty(&master_, &slave_, name, nullptr, nullptr) == 0;
    port_ = name;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~PtyModem() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (ok_) {
      ::close(master_);
      ::close(slave_);
    }
  }
  bool ok() const { return ok_; }
  const std::string& port() const { return port_; }
  template <typename F>
  auto With(F f) {
    std::lock_guard<std::mutex> g(mu_);
    return f(modem_);
  }

 private:
  void Serve() {
    while (!stop_.load()) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char c;
      if (::read(master_, &c, 1) != 1) continue;
      const std::string reply = With([c](testutil::ScriptedGsm& m) { return m.Feed(c); });
      if (!reply.empty() && ::write(master_, reply.data(), reply.size()) < 0) break;
    }
  }
  testutil::ScriptedGsm modem_;
  std::mutex mu_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  int master_ = -1, slave_ = -1;
  std::string port_;
  std::thread thread_;
};

// One check by tellurio-cli, started in the background; the data folder
// holds one waiting text, so the check only delivers.
class Cli {
 public:
  Cli(const testutil::TempDir& home, const std::string& port, const std::string& pin,
      const char* command = "check") {
    testutil::WriteFile(home.File("operator.ini"),
                        "SendType:gsm\n\nName:Line\nType:1\nDomain:-\nSmsLen:160\n\n");
    const std::string data = home.File("data");
    testutil::WriteFile(home.File("registry.reg"),
                        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quillon\\Tellurio]\n"
                        "\"Pop3Server\"=\"127.0.0.1:1\"\n\"Nr\"=\"+420777000111\"\n"
                        "\"OperatorName\"=\"Line\"\n\"DataDir\"=\"" +
                            data + "\"\n\"CommPort\"=\"" + port + "\"\n\"GsmPin\"=\"" +
                            core::ScramblePassword(pin) +
                            "\"\n\"ModemBaudRate\"=dword:0001c200\n"
                            "\"ModemByteSize\"=dword:00000008\n\"ModemParity\"=dword:00000000\n");
    if (!testutil::FileExists(data + "/000.sms")) {
      plat::Files().CreateFolder(data);
      testutil::WriteFile(data + "/000.sms", "B:hello");
    }
    out_ = home.File("out");
    const std::string cli = std::string(TELLURIO_BINARY_DIR) + "/tellurio-cli";
    const std::string reg = home.File("registry.reg");
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen(out_.c_str(), "w", stdout) || dup2(1, 2) < 0) _exit(3);
      execl(cli.c_str(), cli.c_str(), "--registry", reg.c_str(), "--program-folder",
            home.path().c_str(), "--user", "carol", command, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Cli() { Kill(); }
  int Wait() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string Output() const { return testutil::ReadFile(out_); }

 private:
  pid_t pid_ = -1;
  std::string out_;
};

TEST(GsmRestart, OnePinTryInAllAcrossTwoProcesses) {
  struct Case {
    const char* name;
    const char* sim_pin;  // the SIM's PIN
    const char* set_pin;  // the PIN in the settings
    const char* asks;     // what the SIM reports it wants
    bool silent;          // the try is never answered: the first run is killed
    int tries;            // PIN tries the SIM saw after both runs
    const char* second;   // in the second run's output
  } cases[] = {
      {"wrong PIN", "2468", "1357", "SIM PIN", false, 1, "SIM refused this PIN before"},
      {"try without an answer", "2468", "2468", "SIM PIN", true, 1, "SIM refused this PIN before"},
      {"PIN2 prompt", "2468", "2468", "SIM PIN2", false, 0, "SIM asks for SIM PIN2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PtyModem line(k.sim_pin);
    ASSERT_TRUE(line.ok());
    line.With([&k](testutil::ScriptedGsm& m) {
      m.set_asks(k.asks);
      m.set_silent_pin(k.silent);
      return 0;
    });
    testutil::TempDir home;
    {
      Cli first(home, line.port(), k.set_pin);
      if (k.silent) {
        // Killed while it waits for the SIM's answer.
        for (int i = 0; i < 500; ++i) {
          if (line.With([](testutil::ScriptedGsm& m) { return m.pin_tries(); }) > 0) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        first.Kill();
      } else {
        EXPECT_EQ(first.Wait(), 0) << first.Output();
      }
    }
    line.With([](testutil::ScriptedGsm& m) {
      m.set_silent_pin(false);
      return 0;
    });
    Cli second(home, line.port(), k.set_pin);
    EXPECT_EQ(second.Wait(), 0);
    const std::string out = second.Output();
    EXPECT_EQ(line.With([](testutil::ScriptedGsm& m) { return m.pin_tries(); }), k.tries) << out;
    EXPECT_NE(out.find(k.second), std::string::npos) << out;
    EXPECT_TRUE(testutil::FileExists(home.File("data/000.sms"))) << "the text waits";
    EXPECT_EQ(out.find(k.set_pin), std::string::npos) << "the PIN is never shown";
  }
}

TEST(GsmRestart, FindModemNamesTheModemOnThePort) {
  PtyModem line("");
  ASSERT_TRUE(line.ok());
  testutil::TempDir home;
  Cli cli(home, line.port(), "", "find-modem");
  EXPECT_EQ(cli.Wait(), 0) << cli.Output();
  EXPECT_NE(
      cli.Output().find("modem found on port " + line.port() + ": SIMCOM_Ltd SIMCOM_SIM7600E-H"),
      std::string::npos)
      << cli.Output();
  EXPECT_TRUE(testutil::FileExists(home.File("data/000.sms"))) << "nothing sent";
}

}  // namespace
#endif
