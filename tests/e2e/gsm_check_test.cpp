// End to end through the GSM way: new mail in the real Dovecot, "SendType:gsm"
// in operator.ini, tellurio-cli (natively on a pty, tellurio-cli.exe under
// Wine on a COM port of a socat pair) and a scripted modem on the far end of
// the line. The first check finds no modem and leaves the texts waiting;
// the second delivers them, and the modem must get exactly what the spool
// files held, line breaks included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/scramble.h"
#include "core/text.h"
#include "delivery/gsm_sender.h"
#include "e2e_peers.h"
#include "support/com_end.h"
#include "support/scripted_gsm.h"
#include "support/test_util.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr char kPin[] = "8642";

std::string GsmOperatorFile() {
  return std::string("SendType:gsm\n\nName:") + e2e::kOperatorName +
         "\nType:1\nDomain:" + e2e::kDomain + "\nSmsLen:160\n\n";
}

// The far end of the line, answered by the scripted modem on a thread of
// its own while the program runs.
class FarEnd {
 public:
  FarEnd() : modem_(kPin) {
#if defined(_WIN32)
    ok_ = com_.ok();
    port_ = "COM23";
#else
    char name[256] = {};
    ok_ = openpty(&master_, &slave_, name, nullptr, nullptr) == 0;
    port_ = name;
#endif
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~FarEnd() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
#if !defined(_WIN32)
    if (ok_) {
      ::close(master_);
      ::close(slave_);
    }
#endif
  }
  bool ok() const {
    return ok_;
  }
  const std::string& port() const {
    return port_;
  }  // as CommPort names it
  // Read once the program has ended.
  const testutil::ScriptedGsm& modem() const {
    return modem_;
  }

 private:
  void Serve() {
    while (!stop_.load()) {
      int c = ReadOne();
      if (c < 0) continue;
      const std::string reply = modem_.Feed(static_cast<char>(c));
      if (!reply.empty()) Send(reply);
    }
  }
#if defined(_WIN32)
  int ReadOne() {
    return com_.ReadOne();
  }
  void Send(const std::string& s) {
    com_.Send(s);
  }
  testutil::ComEnd com_{"COM24"};  // the far end of the program's COM23
#else
  int ReadOne() {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) return -1;
    char c;
    return ::read(master_, &c, 1) == 1 ? static_cast<unsigned char>(c) : -1;
  }
  void Send(const std::string& s) {
    if (::write(master_, s.data(), s.size()) < 0) stop_ = true;
  }
  int master_ = -1, slave_ = -1;
#endif
  testutil::ScriptedGsm modem_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::string port_;
  std::thread thread_;
};

#if defined(_WIN32)
bool PairReady() {
  return testutil::ComPairReady("gsm-com");
}

// tellurio-cli.exe reads the Wine registry, written here as the program
// writes it.
int Check(const std::string& home, const core::Settings& s, const std::string& out) {
  EXPECT_TRUE(core::ConfigSave(s));
  const std::string command = "\"\"" + testutil::HostPath(e2e::CliPath()) +
                              "\" --program-folder \"" + home + "\" --user carol check >\"" + out +
                              "\" 2>&1\"";
  return std::system(command.c_str());
}
#else
bool PairReady() {
  return true;
}

std::string RegText(const char* name, const std::string& value) {
  return std::string("\"") + name + "\"=\"" + value + "\"\n";
}

std::string RegNumber(const char* name, int32_t value) {
  char dword[16];
  std::snprintf(dword, sizeof dword, "%08x", static_cast<unsigned>(value));
  return std::string("\"") + name + "\"=dword:" + dword + "\n";
}

// tellurio-cli with the configuration of s as a REGEDIT4 file.
int Check(const std::string& home, const core::Settings& s, const std::string& out) {
  const core::Config& c = s.config;
  const std::string reg =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quillon\\Tellurio]\n" +
      RegText("Pop3Server", c.Pop3Server) + RegText("Pop3Username", c.Pop3Username) +
      RegText("Pop3Password", core::ScramblePassword(c.Pop3Password)) + RegText("Nr", c.Nr) +
      RegText("OperatorName", c.OperatorName) + RegText("DataDir", c.DataDir) +
      RegText("CommPort", c.CommPort) + RegText("GsmPin", core::ScramblePassword(c.GsmPin)) +
      RegNumber("ModemBaudRate", c.ModemBaudRate) + RegNumber("ModemByteSize", c.ModemByteSize) +
      RegNumber("ModemParity", c.ModemParity);
  const std::string file = home + "/registry.reg";
  testutil::WriteFile(file, reg);
  const std::string command = "\"" + e2e::CliPath() + "\" --registry \"" + file +
                              "\" --program-folder \"" + home + "\" --user carol check >\"" + out +
                              "\" 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

TEST(GsmCheck, NewMailArrivesAtTheModemExactlyAsSpooledAfterAFirstCheckWithoutIt) {
  if (!e2e::PeersReady()) GTEST_SKIP() << "Dovecot is not running";
  if (!PairReady()) GTEST_SKIP() << "no socat pty pair (socat missing?)";
  core::FillAppState();
  e2e::Mailbox box("box32");
  testutil::TempDir home;
  const std::string data = home.File("data");
  testutil::WriteFile(home.File("operator.ini"), GsmOperatorFile());
  box.Add("Two lines", "First line of the body,\nsecond line: ann@example.org, 5$ (ok)_");
  box.Add("Lunch_menu", "token-lunch");
  // A UTF-8 body: the spool holds it as UTF-8, the air as UCS-2.
  box.Add("Meeting", "P\u0159ij\u010f v \u00fater\u00fd, \u0416\u043e\u0440\u0430 \U0001f600");
  core::Settings s = e2e::CheckSettings(box, "+420 777 000 111", data);
  core::Config& c = s.config;
  core::CopyText(c.CommPort, "COM87");  // no such port: the texts wait
  core::CopyText(c.GsmPin, kPin);
  c.ModemBaudRate = 115200;
  c.ModemByteSize = 8;
  c.ModemParity = 0;

  EXPECT_EQ(Check(home.path(), s, home.File("out1")), 0);
  std::string out = testutil::ReadFile(home.File("out1"));
  EXPECT_NE(out.find("new messages: 3"), std::string::npos) << out;
  EXPECT_NE(out.find("Failed to open port COM87"), std::string::npos) << out;
  const std::vector<std::string> spooled = e2e::SpoolTexts(data);
  ASSERT_EQ(spooled.size(), 3u) << out;
  EXPECT_NE(spooled[2].find("\u0416\u043e\u0440\u0430 \U0001f600"), std::string::npos)
      << spooled[2];
  EXPECT_NE(spooled[0].find('\n'), std::string::npos) << "texts with line breaks";

  std::vector<std::string> texts;
  {
    FarEnd line;
    ASSERT_TRUE(line.ok());
    core::CopyText(c.CommPort, line.port().c_str());
    EXPECT_EQ(Check(home.path(), s, home.File("out2")), 0);
    out = testutil::ReadFile(home.File("out2"));
    for (const std::string& t : line.modem().texts()) {
      texts.push_back(t);
    }
    EXPECT_EQ(line.modem().pin_tries(), 1);
    for (const std::string& n : line.modem().numbers()) EXPECT_EQ(n, "+420777000111");
  }
  EXPECT_EQ(texts, spooled) << out;
  EXPECT_NE(out.find("messages sent: 3"), std::string::npos) << out;
  EXPECT_EQ(out.find("checking for new mail"), std::string::npos) << "waiting texts first";
  EXPECT_EQ(out.find(kPin), std::string::npos) << out;
  EXPECT_TRUE(e2e::SpoolTexts(data).empty());
}

}  // namespace
