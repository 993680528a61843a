// The gateway sender against a real SMTP server (the recording aiosmtpd sink
// of the smtp_sink fixture): the envelope, both operator layouts, the number
// prefix rule, refusals, and the bytes on the wire (CRLF, dot-stuffing, mail
// text that looks like the end of data or a command). Each test uses its own
// recipient, so tests running side by side share the sink safely.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "delivery/smtp_sender.h"
#include "delivery/spool.h"
#include "platform/socket.h"
#include "smtp/smtp_fixtures.h"
#include "support/test_util.h"

namespace {

const char kDomain[] = "sms.example.net";

class Sink {
 public:
  Sink() {
    uint32_t error = 0;
    plat::Net().Startup(&error);  // the worker does this in the program
    std::string state = testutil::Env("TELLURIO_SMTP_SINK");
    if (state.empty()) return;
    state_ = testutil::HostPath(state);
    std::string port = testutil::ReadFile(Path("port"));
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
    if (!port.empty()) server_ = "127.0.0.1:" + port;
  }
  bool available() const { return !server_.empty(); }
  const std::string& server() const { return server_; }

  struct Mail {
    std::string from, to, data;
  };
  // The mails accepted for recipient, oldest first.
  std::vector<Mail> MailsTo(const std::string& rcpt) const {
    std::vector<Mail> out;
    for (const auto& name : testutil::ListDir(state_)) {
      if (name.compare(0, 4, "msg-") != 0) continue;
      std::string dir = Path(name) + plat::kPathSep;
      Mail m{testutil::ReadFile(dir + "from"), testutil::ReadFile(dir + "to"),
             testutil::ReadFile(dir + "data")};
      if (m.to == rcpt + "\n") out.push_back(m);
    }
    return out;
  }
  // Every byte of the connection that named recipient, once its QUIT came.
  std::string ConnectionFor(const std::string& rcpt) const {
    const std::string mark = "RCPT TO:<" + rcpt + ">\r\n";
    for (int wait = 0; wait < 200; ++wait) {
      for (const auto& name : testutil::ListDir(state_)) {
        if (name.compare(0, 5, "conn-") != 0) continue;
        std::string raw = testutil::ReadFile(Path(name));
        if (raw.find(mark) == std::string::npos) continue;
        if (raw.size() >= 6 && raw.compare(raw.size() - 6, 6, "QUIT\r\n") == 0) return raw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
  }
  void Refuse(const std::string& rcpt, const std::string& reply) const {
    testutil::WriteFile(Path("refuse") + plat::kPathSep + rcpt, reply + "\n");
  }

 private:
  std::string Path(const std::string& name) const { return state_ + plat::kPathSep + name; }
  std::string state_;
  std::string server_;
};

// A phone number no other test uses.
std::string UniqueNumber() {
  std::random_device rd;
  return std::to_string(600000000u + rd() % 300000000u) + std::to_string(rd() % 1000u);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

#define NEED_SINK(sink)                                                  \
  if (!(sink).available()) {                                             \
    GTEST_SKIP() << "TELLURIO_SMTP_SINK is not set (run through ctest)"; \
  }

TEST(SmtpSink, BodyLayoutEnvelopeAndWire) {
  Sink sink;
  NEED_SINK(sink);
  const std::string local = UniqueNumber();
  const std::string rcpt = local + "@" + kDomain;
  smtptest::SpoolDir dir;
  // Mail text that would end the data early, or smuggle a command, if it
  // went on the wire as it is.
  dir.Put("000.sms", "F:alice@example.org\nS:.hidden\nB:one\n.\nQUIT\n..two\n");
  dir.Put("001.sms", "B:second\r\n.\r\nRSET\r\n");
  core::Settings s;
  smtptest::GatewaySettings(s, dir.path(), 1, kDomain, ("44" + local).c_str(), "44", "");
  smtptest::PauseClock clock;
  testutil::LogCapture log;
  delivery::SmtpSendSpool(s, sink.server().c_str());

  EXPECT_TRUE(log.Contains("messages sent: 2")) << log.Joined();
  EXPECT_TRUE(dir.Names().empty());
  std::vector<Sink::Mail> mails = sink.MailsTo(rcpt);
  ASSERT_EQ(mails.size(), 2u);
  const std::string head =
      "To: <" + rcpt + ">\r\nFrom: <" + std::string(delivery::kBuiltInSender) + ">\r\n\r\n";
  EXPECT_EQ(mails[0].from, delivery::kBuiltInSender);
  EXPECT_EQ(mails[0].data,
            head + "F:alice@example.org\r\nS:.hidden\r\nB:one\r\n.\r\nQUIT\r\n..two\r\n");
  EXPECT_EQ(mails[1].data, head + "B:second\r\n.\r\nRSET\r\n");

  std::string raw = sink.ConnectionFor(rcpt);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.compare(0, 10, "HELO sms\r\n"), 0);
  EXPECT_NE(raw.find("\r\nS:.hidden\r\nB:one\r\n..\r\nQUIT\r\n...two\r\n.\r\nRSET\r\n"),
            std::string::npos);
  EXPECT_NE(raw.find("\r\nB:second\r\n..\r\nRSET\r\n.\r\nRSET\r\n"), std::string::npos);
  EXPECT_EQ(Count(raw, "\r\n.\r\n"), 2u);
  EXPECT_EQ(Count(raw, "\n"), Count(raw, "\r\n")) << "a bare line feed went out";
  EXPECT_EQ(Count(raw, "\r"), Count(raw, "\r\n")) << "a bare carriage return went out";
}

TEST(SmtpSink, SubjectLayout) {
  Sink sink;
  NEED_SINK(sink);
  const std::string local = UniqueNumber();
  const std::string rcpt = local + "@" + kDomain;
  smtptest::SpoolDir dir;
  dir.Put("000.sms", "F:bob@example.org\n S:Meeting\n B:at noon\n .see you\n");
  core::Settings s;
  smtptest::GatewaySettings(s, dir.path(), 2, kDomain, local.c_str(), "", "alerts@example.org");
  smtptest::PauseClock clock;
  delivery::SmtpSendSpool(s, sink.server().c_str());
  std::vector<Sink::Mail> mails = sink.MailsTo(rcpt);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].from, "alerts@example.org");
  // To, From and a folded Subject; no body.
  EXPECT_EQ(mails[0].data,
            "To: <" + rcpt +
                ">\r\nFrom: <alerts@example.org>\r\n"
                "Subject: F:bob@example.org\r\n S:Meeting\r\n B:at noon\r\n .see you\r\n");
  EXPECT_TRUE(dir.Names().empty());
}

TEST(SmtpSink, NumberPrefixRule) {
  Sink sink;
  NEED_SINK(sink);
  const std::string u = UniqueNumber(), v = UniqueNumber();
  struct Case {
    std::string nr, prefix, local;
  } cases[] = {
      {"44" + u, "44", u},         // the prefix goes
      {"45" + u, "", "45" + u},    // no prefix: the number as it is
      {"46" + u, "44", "46" + u},  // a prefix it does not begin with
      {"Tel" + v, "tEL", v},       // letters without regard to case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nr + " / " + c.prefix);
    smtptest::SpoolDir dir;
    dir.Put("000.sms", "B:prefix check");
    core::Settings s;
    smtptest::GatewaySettings(s, dir.path(), 1, kDomain, c.nr.c_str(), c.prefix.c_str(), "");
    smtptest::PauseClock clock;
    delivery::SmtpSendSpool(s, sink.server().c_str());
    EXPECT_EQ(sink.MailsTo(c.local + "@" + kDomain).size(), 1u);
    EXPECT_TRUE(dir.Names().empty());
  }
}

TEST(SmtpSink, RefusedRecipient) {
  Sink sink;
  NEED_SINK(sink);
  struct Case {
    const char* reply;
    std::vector<std::string> waiting, failed;
  } cases[] = {
      // A refused recipient is a matter of the settings, the same for every
      // file: the run ends and the files wait.
      {"550 5.1.1 no such number", {"000.sms", "001.sms"}, {}},
      {"451 4.3.0 try again later", {"000.sms", "001.sms"}, {}},
      // Only a permanent refusal of the text itself moves each file aside.
      {"DATA 554 5.7.1 content refused", {"failed"}, {"000.sms", "001.sms"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const std::string local = UniqueNumber();
    const std::string rcpt = local + "@" + kDomain;
    sink.Refuse(rcpt, c.reply);
    smtptest::SpoolDir dir;
    dir.Put("000.sms", "B:first");
    dir.Put("001.sms", "B:second");
    core::Settings s;
    smtptest::GatewaySettings(s, dir.path(), 1, kDomain, local.c_str(), "", "");
    smtptest::PauseClock clock;
    testutil::LogCapture log;
    delivery::SmtpSendSpool(s, sink.server().c_str());
    EXPECT_EQ(dir.Names(), c.waiting);
    EXPECT_EQ(dir.FailedNames(), c.failed);
    const std::string quoted = c.reply;
    EXPECT_TRUE(log.Contains("replied " + quoted.substr(quoted.find_first_of("0123456789"))))
        << log.Joined();
    EXPECT_TRUE(log.Contains("messages sent: 0"));
    EXPECT_TRUE(sink.MailsTo(rcpt).empty());
    EXPECT_FALSE(sink.ConnectionFor(rcpt).empty());
  }
}

// A data folder that turned read-only: the texts the gateway accepted cannot
// be deleted (nor renamed), and still no later run sends them again.
TEST(SmtpSink, AcceptedTextsThatCannotBeDeletedGoOutOnce) {
  Sink sink;
  NEED_SINK(sink);
  delivery::ResetSpool();
  const std::string local = UniqueNumber();
  smtptest::SpoolDir dir;
  dir.Put("000.sms", "B:first");
  dir.Put("001.sms", "B:second");
  dir.Put("002.sms", "B:third");
  core::Settings s;
  smtptest::GatewaySettings(s, dir.path(), 1, kDomain, local.c_str(), "", "");
  smtptest::PauseClock clock;
  testutil::LogCapture log;
  {
    smtptest::FaultFiles read_only([](const std::string& op, const std::string&) {
      return op == "delete" || op == "replace" || op == "mkdir";
    });
    for (int run = 0; run < 3; ++run) delivery::SmtpSendSpool(s, sink.server().c_str());
    EXPECT_FALSE(delivery::SpoolWaiting(dir.path()));
  }
  EXPECT_EQ(sink.MailsTo(local + "@" + kDomain).size(), 3u) << log.Joined();
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"000.sms", "001.sms", "002.sms"}));
  EXPECT_EQ(Count(log.Joined(), "messages sent: 3"), 1u) << log.Joined();
  delivery::ResetSpool();
}

}  // namespace
