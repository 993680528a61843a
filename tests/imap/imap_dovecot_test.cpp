// IMAP visits against the run's own Dovecot: plain, STARTTLS and implicit
// TLS read the folder once; new mail while idling is announced at once; a
// 10 MB attachment never travels; no flag changes; a new UIDVALIDITY
// neither resends nor misses; a cut IDLE and a server without IDLE.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/config.h"
#include "intake/composer.h"
#include "intake/imap_session.h"
#include "intake/imap_state.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "pop3/pop3_fixtures.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "tls/tls_peers.h"

#if !defined(_WIN32)
#include <utime.h>
#endif

namespace {

// Counts the bytes every receive of the real socket service brings.
class CountingNet final : public plat::Sockets {
 public:
  bool Startup(uint32_t* e) override { return real_.Startup(e); }
  plat::Socket Create() override { return real_.Create(); }
  bool Resolve(const std::string& h, uint32_t* a) override { return real_.Resolve(h, a); }
  bool Connect(plat::Socket s, uint32_t a, uint16_t p) override { return real_.Connect(s, a, p); }
  bool SetTimeouts(plat::Socket s, uint32_t a, uint32_t b) override {
    return real_.SetTimeouts(s, a, b);
  }
  int Send(plat::Socket s, const void* d, int n) override { return real_.Send(s, d, n); }
  int Receive(plat::Socket s, void* b, int n) override {
    int got = real_.Receive(s, b, n);
    // Only a positive result is a byte count. Cast to uint64_t, a negative result would wrap to a
    // huge number and ruin the total.
    if (got > 0) received += static_cast<uint64_t>(got);
    return got;
  }
  void Close(plat::Socket s) override { real_.Close(s); }
  uint32_t LastError() override { return real_.LastError(); }
  int WaitReadable(plat::Socket s, uint32_t ms) override { return real_.WaitReadable(s, ms); }
  // Runs on over all sockets and is not reset, so a measurement starts with a fresh object.
  uint64_t received = 0;

 private:
  // Bound when the object is constructed, before SetSockets installs it, so a forwarded call
  // cannot come back to this object.
  plat::Sockets& real_ = plat::RealSockets();
};

// Gives each test its settings, a data directory and ways to put mail into a Maildir behind the
// server's back. The Maildirs lie under TlsState(), outside the temporary directory, and the
// fixture does not empty them. So each test uses mailbox users of its own (box33 to box42), and
// the exact message counts presuppose that these start empty.
class ImapDovecot : public tlstest::TlsPeers {
 protected:
  void SetUp() override {
    TlsPeers::SetUp();
    // This return leaves only SetUp, not the test, which is why each test body asks Ready() again.
    if (!Ready()) return;
    Prepare(dir_.path());
  }
  // The session belongs to the intake module and not to the fixture: without this call a
  // connection left idling would pass into the next test.
  void TearDown() override { intake::ImapClose(); }

  // Separate from SetUp so that a test can point the same settings at another data directory
  // halfway through, as the loop over the three kinds of security does.
  void Prepare(const std::string& data) {
    pop3test::PrepareSettings(s_, data);
    s_.config.MailProtocol = core::kProtocolImap;
    // The POP3 security field governs the IMAP connection too. Visit sets it again on each call,
    // so a test chooses the security through Visit's argument.
    s_.config.Pop3Security = core::kSecurityNone;
    intake::ResetSpoolCounter(0);
  }

  static std::string Maildir(const std::string& user) {
    return testutil::TlsState() + "/peers/dovecot/mail/" + user + "/Maildir";
  }

  // Delivers a whole message (LF line ends, as Maildir files have them),
  // natively as if it had arrived age seconds ago.
  void Deliver(const std::string& user, const std::string& text, int age = 0) {
    // The counter alone makes the name unique: the first file is 1700000000.M1P1.imap, the second
    // 1700000000.M2P1.imap. The name has no ":2," part, so the message starts without flags.
    const std::string name = "1700000000.M" + std::to_string(++added_) + "P1.imap";
    const std::string tmp = testutil::HostPath(Maildir(user) + "/tmp/" + name);
    testutil::WriteFile(tmp, text);
#if !defined(_WIN32)
    if (age > 0) {
      struct utimbuf t;
      // The time is set while the file is still in tmp. The move keeps it, so the server meets the
      // message with its final age.
      t.actime = t.modtime = std::time(nullptr) - age;
      ASSERT_EQ(utime(tmp.c_str(), &t), 0);
    }
#else
    (void)age;
#endif
    // Maildir delivery: the file is written in tmp and then moved to new, so the server cannot
    // pick up a half-written message. A failed ASSERT here leaves only Deliver; the calling test
    // runs on with the failure recorded.
    ASSERT_TRUE(plat::Files().Replace(tmp, testutil::HostPath(Maildir(user) + "/new/" + name)));
  }
  void Add(const std::string& user, const std::string& subject) {
    Deliver(user, "From: Ann <ann@example.org>\nSubject: " + subject + "\nMessage-ID: <" +
                      std::to_string(added_ + 1) + "." + user +
                      "@example.org>\nDate: Tue, 14 Nov 2023 10:00:00 +0100\n\nbody of " + subject +
                      "\n");
  }

  // One visit; its log lines after the start line.
  std::vector<std::string> Visit(const std::string& user, const std::string& server,
                                 int32_t security = core::kSecurityNone) {
    // Stays in s_ after the visit; a later call without the argument goes back to no security.
    s_.config.Pop3Security = security;
    testutil::LogCapture log;
    // The password follows from the user name, "pw-box36" for box36. The connection is left as the
    // visit leaves it, because the IDLE tests go on to wait on it.
    intake::FetchNewMailImap(s_, user.c_str(), ("pw-" + user).c_str(), server.c_str());
    std::vector<std::string> lines = log.Lines();
    // Erasing from an empty vector is undefined, so a visit that logged nothing returns an empty
    // list.
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  // Waits in IDLE until new mail is announced (true) or 10 s passed.
  static bool WaitForNews() {
    // 50 waits of 200 ms make the 10 s. A lost connection ends the loop early, and the result then
    // looks the same as a timeout.
    for (int i = 0; i < 50; ++i) {
      intake::IdleNews n = intake::ImapIdleWait(200);
      if (n == intake::IdleNews::kNewMail) return true;
      if (n == intake::IdleNews::kLost) return false;
    }
    return false;
  }

  // Reads the fixture's own directory only; a test that calls Prepare with another one must read
  // the spool there.
  std::vector<std::string> Sms() const {
    return testutil::SpoolTexts(dir_.path());
  }
  static std::string Plain() {
    return "127.0.0.1:" + testutil::TlsPort("imap_port");
  }

  testutil::TempDir dir_;
  core::Settings s_;
  int added_ = 0;
};

// The number in "downloading message" counts within one visit, so a mailbox's third message is
// again "message 1" when it arrives alone.
const std::vector<std::string> kOne = {"downloading message 1", "new messages: 1"};
const std::vector<std::string> kNone = {"no new mail"};

TEST_F(ImapDovecot, PlainStartTlsAndImapsReadTheFolderOnce) {
  if (!Ready()) return;
  struct {
    const char* user;
    std::string server;
    int32_t security;
  } cases[] = {
      {"box33", Plain(), core::kSecurityNone},
      {"box34", "localhost:" + testutil::TlsPort("imap_port"), core::kSecurityStartTls},
      {"box35", "localhost:" + testutil::TlsPort("imaps_port"), core::kSecurityImplicit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // A fresh directory per case starts with no folder state and no spooled texts, so the counts
    // below hold for each kind of security.
    testutil::TempDir data;
    Prepare(data.path());
    Add(c.user, "first");
    Add(c.user, "second");
    std::vector<std::string> lines = Visit(c.user, c.server, c.security);
    EXPECT_EQ(lines, (std::vector<std::string>{"downloading message 1", "downloading message 2",
                                               "new messages: 2"}));
    std::vector<std::string> sms = testutil::SpoolTexts(data.path());
    // ASSERT rather than EXPECT, since the next lines index the vector.
    ASSERT_EQ(sms.size(), 2u);
    EXPECT_NE(sms[0].find("first"), std::string::npos) << sms[0];
    EXPECT_NE(sms[1].find("body of second"), std::string::npos) << sms[1];
    EXPECT_EQ(Visit(c.user, c.server, c.security), kNone);
    Add(c.user, "third");
    EXPECT_EQ(Visit(c.user, c.server, c.security), kOne);
    intake::ImapClose();
    // A new connection (a restart) remembers as well.
    EXPECT_EQ(Visit(c.user, c.server, c.security), kNone);
    EXPECT_EQ(testutil::SpoolTexts(data.path()).size(), 3u);
    // Nothing the visits did shows to other mail programs: no message
    // carries \Seen (Maildir's "S" flag) or left the folder.
    size_t messages = 0;
    // A message may lie in either directory, depending on whether a mail program has taken it up,
    // so both are searched.
    for (const char* sub : {"/new", "/cur"}) {
      for (const std::string& name : testutil::ListDir(testutil::HostPath(Maildir(c.user) + sub))) {
        ++messages;
        // Flags are the letters after ":2,". The search starts there so that an S in the unique
        // part of the name does not count, and a name without ":2," has no flags.
        size_t flags = name.find(":2,");
        if (flags != std::string::npos) {
          EXPECT_EQ(name.find('S', flags), std::string::npos) << name;
        }
      }
    }
    // Two messages from the start and "third"; a smaller number would mean that a visit removed
    // one.
    EXPECT_EQ(messages, 3u);
    intake::ImapClose();
  }
}

TEST_F(ImapDovecot, NewMailWhileIdleStartsTheVisitAtOnce) {
  if (!Ready()) return;
  EXPECT_EQ(Visit("box36", Plain()), kNone);
  ASSERT_TRUE(intake::ImapIdlingFor(s_.config) || intake::ImapIdling());
  // Quiet first: this shows that the announcement awaited below comes from the new message and not
  // from something left over.
  EXPECT_EQ(intake::ImapIdleWait(300), intake::IdleNews::kNothing);
  Add("box36", "one");
  ASSERT_TRUE(WaitForNews());
  EXPECT_EQ(Visit("box36", Plain()), kOne);
  // Several at once: one announcement, one visit for all.
  ASSERT_TRUE(intake::ImapIdling());
  Add("box36", "two");
  Add("box36", "three");
  Add("box36", "four");
  ASSERT_TRUE(WaitForNews());
  plat::SleepMs(300);  // the three files land within this
  std::vector<std::string> lines = Visit("box36", Plain());
  EXPECT_EQ(lines.back(), "new messages: 3") << testutil::SpoolTexts(dir_.path()).size();
  // One text from the first announcement and three from the second.
  EXPECT_EQ(Sms().size(), 4u);
}

TEST_F(ImapDovecot, OnlyTheTextPartOfAMessageWithTenMegabytesTravels) {
  if (!Ready()) return;
  std::string attachment;
  // 76 characters and a line end make 77 bytes, so the loop stops after 136179 lines with 10485783
  // bytes, just past 10 MB. Q is a valid Base64 character, so the attachment is well formed.
  const std::string line(76, 'Q');
  while (attachment.size() < 10u * 1024 * 1024) attachment += line + "\n";
  Deliver("box37",
          "From: Ann <ann@example.org>\nSubject: Report\nDate: Tue, 14 Nov 2023 10:00:00 +0100\n"
          "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XX\"\n\n--XX\n"
          "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
          "The figures are attached.\n--XX\nContent-Type: application/octet-stream\n"
          "Content-Disposition: attachment; filename=\"big.bin\"\n"
          "Content-Transfer-Encoding: base64\n\n" +
              attachment + "--XX--\n");
  CountingNet counting;
  plat::Sockets* before = plat::SetSockets(&counting);
  std::vector<std::string> lines = Visit("box37", Plain());
  // Closed while the counting service is still installed, so the goodbye is counted and the socket
  // is closed by the service that opened it. The old service must be back before the local object
  // goes out of scope, which is why no ASSERT stands in between.
  intake::ImapClose();
  plat::SetSockets(before);
  EXPECT_EQ(lines, kOne);
  std::vector<std::string> sms = Sms();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].find("The figures are attached."), std::string::npos) << sms[0];
  // The whole dialogue, greeting to goodbye, in a few kilobytes.
  EXPECT_LT(counting.received, 16u * 1024) << counting.received;
}

TEST_F(ImapDovecot, ANewUidValidityNeitherResendsNorMisses) {
  if (!Ready()) return;
  Add("box38", "old one");
  Add("box38", "old two");
  EXPECT_EQ(Visit("box38", Plain()).back(), "new messages: 2");
  // The next visit must open the folder anew, because the UIDVALIDITY is announced at that point.
  intake::ImapClose();
  // The server forgets its UIDs (its index files are gone), and a message
  // arrives later than the newest handled one.
  for (const std::string& name : testutil::ListDir(testutil::HostPath(Maildir("box38")))) {
    // True for names that begin with "dovecot". The new and cur directories do not match, so the
    // messages themselves stay.
    if (name.rfind("dovecot", 0) == 0) {
      plat::Files().Delete(testutil::HostPath(Maildir("box38") + "/" + name));
    }
  }
  plat::SleepMs(1100);  // arrival times have whole seconds
  Add("box38", "new one");
  std::vector<std::string> lines = Visit("box38", Plain());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("UIDVALIDITY changed"), std::string::npos) << lines[0];
  // All three messages have new UIDs, so arrival time decides: the two old ones are not later than
  // the newest handled one, which leaves one to forward.
  EXPECT_NE(lines[0].find("1 of its 3 messages"), std::string::npos) << lines[0];
  EXPECT_EQ(lines.back(), "new messages: 1");
  std::vector<std::string> sms = Sms();
  ASSERT_EQ(sms.size(), 3u);
  EXPECT_NE(sms[2].find("new one"), std::string::npos) << sms[2];
  // The new UIDVALIDITY has been recorded, so the comparison by date is not repeated.
  EXPECT_EQ(Visit("box38", Plain()), kNone);
}

TEST_F(ImapDovecot, ACutIdleIsNoticedAndTheNextVisitCatchesUp) {
  if (!Ready()) return;
#if defined(_WIN32)
  GTEST_SKIP() << "doveadm is run natively";
#else
  EXPECT_EQ(Visit("box39", Plain()), kNone);
  ASSERT_TRUE(intake::ImapIdling());
  const std::string conf = testutil::TlsState() + "/peers/dovecot/dovecot.conf";
  // Makes the server drop this user's connection while the client idles. system() gives 0 only if
  // the command ran and succeeded.
  ASSERT_EQ(std::system(("/usr/bin/doveadm -c " + conf + " kick box39 >/dev/null").c_str()), 0);
  intake::IdleNews n = intake::IdleNews::kNothing;
  // WaitForNews would not do here: it returns false for a lost connection and for a timeout alike,
  // and the test has to tell them apart.
  for (int i = 0; i < 50 && n == intake::IdleNews::kNothing; ++i) n = intake::ImapIdleWait(200);
  EXPECT_EQ(n, intake::IdleNews::kLost);
  EXPECT_FALSE(intake::ImapIdling());
  Add("box39", "while away");
  // The visit gets no hint that the connection went; it connects again by itself and finds the
  // mail delivered in between.
  EXPECT_EQ(Visit("box39", Plain()), kOne);
  EXPECT_TRUE(intake::ImapIdling());
#endif
}

TEST_F(ImapDovecot, AServerWithoutIdleIsLoggedOut) {
  if (!Ready()) return;
  // The same port on another loopback address, where the client is to find no IDLE.
  const std::string server = "127.0.0.9:" + testutil::TlsPort("imap_port");
  Add("box40", "polled");
  EXPECT_EQ(Visit("box40", server), kOne);
  EXPECT_FALSE(intake::ImapIdling());
  // With no connection kept, this visit logs in again and relies on the saved folder state alone.
  EXPECT_EQ(Visit("box40", server), kNone);
}

TEST_F(ImapDovecot, AWrongPasswordAndAMissingFolder) {
  if (!Ready()) return;
  {
    testutil::LogCapture log;
    // Called directly because Visit would supply the right password.
    intake::FetchNewMailImap(s_, "box41", "wrong", Plain().c_str());
    EXPECT_TRUE(log.Contains("Failed to open mailbox: NO")) << log.Joined();
    EXPECT_FALSE(log.Contains("wrong")) << log.Joined();
  }
  // This time the login succeeds, as Visit passes the matching password, and opening the folder is
  // what fails.
  std::snprintf(s_.config.ImapFolder, sizeof s_.config.ImapFolder, "%s", "Nowhere");
  std::vector<std::string> lines = Visit("box41", Plain());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Failed to open folder Nowhere: NO"), std::string::npos) << lines[0];
  EXPECT_FALSE(intake::ImapIdling());
}

// A folder never seen forwards only what arrived in the recent window (the
// server's arrival time, which Dovecot takes from the file's time), and
// records the rest as handled, with one line saying so.
TEST_F(ImapDovecot, AFirstVisitForwardsOnlyTheRecentMail) {
  if (!Ready()) return;
#if defined(_WIN32)
  GTEST_SKIP() << "the arrival times are set natively";
#else
  s_.config.FirstVisitRecent = 1;
  // The window is 900 seconds. The messages aged 7200 and 3600 seconds fall outside it, and
  // "fresh", delivered with age 0, falls inside.
  s_.config.FirstVisitMinutes = 15;
  Deliver("box42", "Subject: old one\n\nold\n", 7200);
  Deliver("box42", "Subject: old two\n\nold\n", 3600);
  Add("box42", "fresh");
  std::vector<std::string> lines = Visit("box42", Plain());
  // One line for the messages passed over, one for the download and one for the count.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("2 messages"), std::string::npos) << lines[0];
  EXPECT_EQ(lines.back(), "new messages: 1");
  std::vector<std::string> sms = Sms();
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_NE(sms[0].find("fresh"), std::string::npos) << sms[0];
  // Passed over is handled: the next visit finds nothing.
  EXPECT_EQ(Visit("box42", Plain()), kNone);
#endif
}

}  // namespace
