// Mailbox visits against a real Dovecot on 127.0.0.1 (the private instance
// of the test run, tests/peers/dovecot): first and later visits, deleted and
// added messages, a refused login. Each test owns one mailbox, so the tests
// can run side by side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/composer.h"
#include "core/line_reader.h"
#include "intake/pop3_session.h"
#include "pop3_fixtures.h"
#include "platform/thread.h"
#include "support/test_util.h"

namespace {

using pop3test::StoredId;

// One user's mailbox of the private server: messages are added by writing
// the Maildir directly, removed the way a mail program would, over POP3.
class Mailbox {
 public:
  explicit Mailbox(const std::string& user) : user_(user), password_("pw-" + user) {
    // Names the state directory of the running server. Without it the object stays empty, contacts
    // nothing, and ready() returns false.
    state_ = testutil::Env("TELLURIO_DOVECOT");
    if (state_.empty()) return;
    std::string port = testutil::ReadFile(testutil::HostPath(state_ + "/port"));
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    server_ = "127.0.0.1:" + port;
    maildir_ = state_ + "/mail/" + user + "/Maildir";
    uint32_t err = 0;
    plat::Net().Startup(&err);
    // Removes what an earlier run left in the mailbox, so that a test's first message is number 1.
    // It needs the server address and the started sockets from the lines above.
    Empty();
  }
  bool ready() const { return !state_.empty(); }
  const std::string& server() const { return server_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  void Add(const std::string& subject, const std::string& body) {
    const std::string name = "1700000000.M" + std::to_string(++added_) + "P1." + user_;
    const std::string text = "From: Ann <ann@example.org>\nTo: " + user_ +
                             "@example.org\nSubject: " + subject +
                             "\nDate: " + testutil::MailDate() + "\n\n" + body + "\n";
    const std::string tmp = testutil::HostPath(maildir_ + "/tmp/" + name);
    testutil::WriteFile(tmp, text);
    ASSERT_TRUE(plat::Files().Replace(tmp, testutil::HostPath(maildir_ + "/new/" + name)));
    ++count_;
    // What a test then checks is the visit, not how soon the server notices
    // a file in its Maildir: the message is waited for until a session of
    // the server's own lists it (a few milliseconds as a rule).
    int listed = -1;
    for (int i = 0; i < 200 && listed < count_; ++i) {
      if (i > 0) plat::SleepMs(25);
      listed = Stat();
    }
    ASSERT_EQ(listed, count_) << "the server does not list the message written into its Maildir";
  }

  // Deletes message n (1-based, as listed now); 0 deletes all.
  void Delete(int n) {
    plat::Socket s = Login();
    ASSERT_NE(s, plat::kNoSocket);
    core::LineReader reader(s);
    char line[512];
    ASSERT_TRUE(reader.ReadLine(line, sizeof line));  // greeting
    for (const std::string& cmd : {"USER " + user_, "PASS " + password_}) {
      core::SendCommand(s, "%s\r\n", cmd.c_str());
      ASSERT_TRUE(reader.ReadLine(line, sizeof line));
      ASSERT_EQ(std::string(line, 3), "+OK") << line;
    }
    int count = n;
    if (n == 0) {
      core::SendCommand(s, "STAT\r\n");
      ASSERT_TRUE(reader.ReadLine(line, sizeof line));
      count = std::atoi(line + 4);
    }
    for (int i = n == 0 ? 1 : n; i <= count; ++i) {
      core::SendCommand(s, "DELE %d\r\n", i);
      ASSERT_TRUE(reader.ReadLine(line, sizeof line));
      ASSERT_EQ(std::string(line, 3), "+OK") << line;
    }
    core::SendCommand(s, "QUIT\r\n");
    reader.ReadLine(line, sizeof line);
    plat::Net().Close(s);
    count_ = n == 0 ? 0 : count_ - 1;
  }

 private:
  void Empty() { Delete(0); }

  // The number of messages a new session lists, or -1.
  int Stat() {
    plat::Socket s = Login();
    if (s == plat::kNoSocket) return -1;
    core::LineReader reader(s);
    char line[512];
    int count = -1;
    bool ok = reader.ReadLine(line, sizeof line);
    for (const std::string& cmd : {"USER " + user_, "PASS " + password_, std::string("STAT")}) {
      ok = ok && core::SendCommand(s, "%s\r\n", cmd.c_str()) &&
           reader.ReadLine(line, sizeof line) && std::string(line, 3) == "+OK";
    }
    if (ok) count = std::atoi(line + 4);
    core::SendCommand(s, "QUIT\r\n");
    reader.ReadLine(line, sizeof line);
    plat::Net().Close(s);
    return count;
  }
  plat::Socket Login() {
    std::string host;
    uint16_t port = 0;
    plat::SplitHostPort(server_, 110, &host, &port);
    plat::Socket s = plat::Net().Create();
    uint32_t address = 0;
    if (s == plat::kNoSocket || !plat::Net().Resolve(host, &address) ||
        !plat::Net().Connect(s, address, port)) {
      if (s != plat::kNoSocket) plat::Net().Close(s);
      return plat::kNoSocket;
    }
    plat::Net().SetTimeouts(s, 20000, 20000);
    return s;
  }

  std::string user_, password_, state_, server_, maildir_;
  int added_ = 0;
  int count_ = 0;  // messages in the mailbox
};

class Dovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings, spool files and identifier file all belong to this test's own directory, and the
    // spool counter starts again at 0 for each test.
    pop3test::PrepareSettings(s_, dir_.path());
    intake::ResetSpoolCounter(0);
  }
  // One visit; returns its log lines after the start line.
  std::vector<std::string> Visit(const Mailbox& box, bool* result = nullptr,
                                 const char* password = nullptr) {
    // Captures the log of this one visit only. The first line is dropped below, so tests compare
    // just what the visit found.
    testutil::LogCapture log;
    bool r = intake::FetchNewMail(
        s_, box.user().c_str(), password ? password : box.password().c_str(), box.server().c_str());
    if (result) *result = r;
    std::vector<std::string> lines = log.Lines();
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  // Returns the contents of the .sms files in the directory, in the order ListDir gives their
  // names.
  std::vector<std::string> Sms() const {
    std::vector<std::string> out;
    for (const auto& name : testutil::ListDir(dir_.path())) {
      if (name.size() > 4 && name.substr(name.size() - 4) == ".sms")
        out.push_back(testutil::ReadFile(dir_.File(name)));
    }
    return out;
  }
  std::vector<StoredId> Ids() const { return pop3test::ReadIds(dir_.File("uidl")); }

  testutil::TempDir dir_;
  core::Settings s_;
};

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself,
// before the mailbox is first used.
#define NEED_SERVER(box) \
  if (!(box).ready())    \
  GTEST_SKIP() << "TELLURIO_DOVECOT is not set: run through ctest (dovecot fixture)"

TEST_F(Dovecot, FirstVisitFetchesEverythingAndTheNextNothing) {
  Mailbox box("box01");
  NEED_SERVER(box);
  box.Add("one", "first body");
  box.Add("two", "second body");
  box.Add("three", "third body");
  bool result = false;
  EXPECT_EQ(Visit(box, &result),
            (std::vector<std::string>{"downloading message 1", "downloading message 2",
                                      "downloading message 3", "new messages: 3"}));
  EXPECT_TRUE(result);
  EXPECT_EQ(Sms(), (std::vector<std::string>{"S:one\nB:first body\n", "S:two\nB:second body\n",
                                             "S:three\nB:third body\n"}));
  std::vector<StoredId> first = Ids();
  ASSERT_EQ(first.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // After the first visit each entry is marked new and numbered as in the mailbox, from 1.
    EXPECT_EQ(first[i].is_new, 1);
    EXPECT_EQ(first[i].number, i + 1);
    EXPECT_FALSE(first[i].id.empty());
  }

  EXPECT_EQ(Visit(box, &result), std::vector<std::string>{"no new mail"});
  EXPECT_FALSE(result);
  EXPECT_EQ(Sms().size(), 3u);
  std::vector<StoredId> second = Ids();
  ASSERT_EQ(second.size(), 3u);
  // The second visit keeps numbers and identifiers and only clears the new mark, from 1 to 0.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(second[i], (StoredId{0, i + 1, first[i].id}));
  EXPECT_FALSE(testutil::FileExists(dir_.File("recv.tmp")));
}

TEST_F(Dovecot, ADeletedMessageLeavesTheIdentifierFile) {
  Mailbox box("box02");
  NEED_SERVER(box);
  box.Add("a", "x");
  box.Add("b", "y");
  Visit(box);
  std::vector<StoredId> before = Ids();
  ASSERT_EQ(before.size(), 2u);
  box.Delete(1);
  EXPECT_EQ(Visit(box), std::vector<std::string>{"no new mail"});
  // The remaining message moves up from number 2 to 1 but keeps its identifier, and that is why it
  // is not fetched again.
  EXPECT_EQ(Ids(), (std::vector<StoredId>{{0, 1, before[1].id}}));
}

TEST_F(Dovecot, ANewMessageIsFetchedExactlyOnce) {
  Mailbox box("box03");
  NEED_SERVER(box);
  box.Add("old", "seen before");
  Visit(box);
  box.Add("new", "arrived later");
  // The log counts the messages fetched in this visit. The new one is the first of them, although
  // it is number 2 in the mailbox, as the identifier file shows below.
  EXPECT_EQ(Visit(box), (std::vector<std::string>{"downloading message 1", "new messages: 1"}));
  EXPECT_EQ(Visit(box), std::vector<std::string>{"no new mail"});
  EXPECT_EQ(Sms(),
            (std::vector<std::string>{"S:old\nB:seen before\n", "S:new\nB:arrived later\n"}));
  std::vector<StoredId> ids = Ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[1].number, 2);
}

TEST_F(Dovecot, AWrongPasswordIsReportedWithTheServersReply) {
  Mailbox box("box04");
  NEED_SERVER(box);
  // With a message waiting, "no new mail" below comes from the refused login and not from an empty
  // mailbox.
  box.Add("a", "x");
  bool result = true;
  std::vector<std::string> log = Visit(box, &result, "not-the-password");
  EXPECT_FALSE(result);
  ASSERT_EQ(log.size(), 2u);
  // rfind with position 0 tests for a prefix, so the wording after -ERR is left to the server.
  EXPECT_EQ(log[0].rfind("Error, code 0: Failed to open mailbox: -ERR", 0), 0u) << log[0];
  EXPECT_EQ(log[0].find("not-the-password"), std::string::npos);
  EXPECT_EQ(log[1], "no new mail");
  // A refused login must not leave an identifier file behind.
  EXPECT_FALSE(testutil::FileExists(dir_.File("uidl")));
}

}  // namespace
