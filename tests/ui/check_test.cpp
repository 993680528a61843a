// Tellurio.exe checking for real: the private Dovecot and the recording
// SMTP gateway on loopback. Mail is delivered by the first automatic check,
// by "Check Now", by Ctrl+N and by the tray menu, each once; closing while
// a check hangs on the gateway ends within the bounded wait, and the texts
// it had spooled go out at the next start.
#include <gtest/gtest.h>
#include <winsock2.h>

#include "core/config.h"
#include "core/text.h"
#include "driver.h"
#include "e2e/e2e_peers.h"
#include "support/test_util.h"

namespace {

using uitest::Program;

class CheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::PeersReady()) GTEST_SKIP() << "Dovecot and the SMTP sink are not running";
    uitest::ClearConfig();
  }
  void TearDown() override { uitest::ClearConfig(); }

  // The program's configuration for the peers, saved as the program saves
  // it (the password scrambled).
  static void Configure(const e2e::Mailbox& box, const std::string& number, const Program& p,
                        const std::string& smtp = "") {
    core::Settings s = e2e::CheckSettings(box, number, p.DataDir());
    if (!smtp.empty()) core::CopyText(s.config.SmtpServer, smtp.c_str());
    ASSERT_TRUE(core::ConfigSave(s));
  }

  static bool Delivered(const std::string& number, size_t count, DWORD ms = 20000) {
    return uitest::WaitFor([&] { return e2e::SinkMails(number).size() >= count; }, ms);
  }
};

HWND PopupMenu() {
  HWND w = FindWindowA("#32768", nullptr);
  return w != nullptr && IsWindowVisible(w) ? w : nullptr;
}

TEST_F(CheckTest, EveryWayOfCheckingDeliversTheNewMailOnce) {
  e2e::Mailbox box("box29");
  const std::string number = e2e::Number(8001);
  Program p(e2e::OperatorFile());
  Configure(box, number, p);
  box.Add("Before the start", "token-auto");
  ASSERT_TRUE(p.Start());
  HWND check = p.Item(uitest::kCheckNow);

  // The first check comes by itself a few seconds after the start.
  ASSERT_TRUE(Delivered(number, 1)) << "no automatic check";
  ASSERT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 3000));

  box.Add("By the button", "token-button");
  SendMessageA(check, BM_CLICK, 0, 0);
  EXPECT_FALSE(IsWindowEnabled(check)) << "greyed at once when clicked";
  ASSERT_TRUE(Delivered(number, 2));
  // Usable again within about a second of the check's end.
  EXPECT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 3000));

  box.Add("By Ctrl+N", "token-ctrl-n");
  p.Focus(p.Item(uitest::kNumber));
  p.Keys('N', true);
  ASSERT_TRUE(Delivered(number, 3)) << "Ctrl+N started no check";
  ASSERT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 3000));

  box.Add("By the tray menu", "token-tray");
  PostMessageA(p.main(), uitest::kTrayMessage, 3, WM_RBUTTONDOWN);
  ASSERT_TRUE(uitest::WaitFor([] { return PopupMenu() != nullptr; }, 3000)) << "no tray menu";
  p.Keys('N');  // "Check &now"
  ASSERT_TRUE(Delivered(number, 4)) << "the tray menu started no check";

  const std::vector<std::string> mails = e2e::SinkMails(number);
  EXPECT_EQ(mails.size(), 4u);
  for (const char* token : {"token-auto", "token-button", "token-ctrl-n", "token-tray"}) {
    EXPECT_EQ(e2e::Count(mails, token), 1) << token;
  }
  EXPECT_EQ(p.Close(), 0u);
}

// A gateway that takes the connection and never answers.
class SilentGateway {
 public:
  SilentGateway() {
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 4);
    int n = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~SilentGateway() {
    closesocket(listener_);
    WSACleanup();
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST_F(CheckTest, ClosingDuringACheckEndsInTimeAndLosesNothing) {
  e2e::Mailbox box("box06");
  const std::string number = e2e::Number(8002);
  SilentGateway silent;
  Program p(e2e::OperatorFile());
  Configure(box, number, p, silent.Address());
  box.Add("First", "token-first");
  box.Add("Second", "token-second");
  ASSERT_TRUE(p.Start());
  // The automatic check reads both mails, spools their texts and hangs at
  // the gateway.
  ASSERT_TRUE(uitest::WaitFor([&] { return e2e::SpoolTexts(p.DataDir()).size() == 2; }, 20000));
  // Greyed within a second of the check's start, and it still runs.
  HWND button = p.Item(uitest::kCheckNow);
  ASSERT_TRUE(uitest::WaitFor([&] { return !IsWindowEnabled(button); }, 2500));
  const DWORD start = GetTickCount();
  EXPECT_EQ(p.Close(60000), 0u);
  const DWORD took = GetTickCount() - start;
  EXPECT_LT(took, 40000u) << "the bounded wait was not kept";
  const std::vector<std::string> spooled = e2e::SpoolTexts(p.DataDir());
  ASSERT_EQ(spooled.size(), 2u);
  EXPECT_EQ(e2e::Count(spooled, "token-first"), 1);
  EXPECT_EQ(e2e::Count(spooled, "token-second"), 1);
  EXPECT_TRUE(e2e::SinkMails(number).empty());

  // Started again with the real gateway: the waiting texts go out, and the
  // mails are not read again.
  Configure(box, number, p);
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(Delivered(number, 2));
  HWND check = p.Item(uitest::kCheckNow);
  ASSERT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 3000));
  SendMessageA(check, BM_CLICK, 0, 0);
  ASSERT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 10000));
  const std::vector<std::string> mails = e2e::SinkMails(number);
  EXPECT_EQ(mails.size(), 2u);
  EXPECT_EQ(e2e::Count(mails, "token-first"), 1);
  EXPECT_EQ(e2e::Count(mails, "token-second"), 1);
  EXPECT_TRUE(e2e::SpoolTexts(p.DataDir()).empty());
  EXPECT_EQ(p.Close(), 0u);
}

// Over IMAP the program waits in IDLE between checks: with an interval of
// an hour a new mail still arrives within seconds, no check asked for, and
// closing the program ends the IDLE with a logout.
TEST_F(CheckTest, OverImapANewMailArrivesWhileIdlingAndClosingLogsOut) {
  if (e2e::ImapServer().empty()) GTEST_SKIP() << "the Dovecot of the run speaks no IMAP";
  e2e::Mailbox box("box47");
  const std::string number = e2e::Number(8044);
  Program p(e2e::OperatorFile());
  core::Settings s = e2e::CheckSettings(box, number, p.DataDir());
  core::CopyText(s.config.Pop3Server, e2e::ImapServer().c_str());
  s.config.MailProtocol = core::kProtocolImap;
  s.config.CheckInterval = 3600;
  ASSERT_TRUE(core::ConfigSave(s));
  box.Add("Before the start", "token-imap-first");
  // What an earlier run left at the gateway for the same number.
  const size_t base = e2e::SinkMails(number).size();
  const int earlier = e2e::Count(e2e::SinkMails(number), "token-imap-idle");
  ASSERT_TRUE(p.Start());
  ASSERT_TRUE(Delivered(number, base + 1)) << "no automatic check";
  EXPECT_EQ(p.ItemText(1132), "&IMAP Server :");
  HWND check = p.Item(uitest::kCheckNow);
  ASSERT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 3000));
  box.Add("While idling", "token-imap-idle");
  ASSERT_TRUE(Delivered(number, base + 2, 15000)) << "IDLE brought nothing";
  EXPECT_EQ(e2e::Count(e2e::SinkMails(number), "token-imap-idle"), earlier + 1);
  const DWORD start = GetTickCount();
  EXPECT_EQ(p.Close(), 0u);
  EXPECT_LT(GetTickCount() - start, 10000u);
  const std::string log = testutil::ReadFile(
      testutil::HostPath(std::string(TELLURIO_BINARY_DIR) + "/e2e/peers/dovecot/dovecot.log"));
  size_t last = log.rfind("imap(box47)");
  ASSERT_NE(last, std::string::npos);
  const std::string line = log.substr(last, log.find('\n', last) - last);
  EXPECT_NE(line.find("Logged out"), std::string::npos) << line;
}

}  // namespace
