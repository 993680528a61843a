// The gateway sender against scripted SMTP servers on loopback: each case is
// a dialogue, the exact bytes the client must send, and where every spool
// file ends up (delivered and deleted, still waiting, or in "failed").
// Also the reply reader, the recipient rule and the wire form of a mail.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/limits.h"
#include "core/text.h"
#include "delivery/smtp_sender.h"
#include "core/line_reader.h"
#include "platform/socket.h"
#include "smtp/smtp_fixtures.h"
#include "support/script_server.h"
#include "support/test_util.h"

namespace {

using testutil::Close;
using testutil::Expect;
using testutil::ExpectAny;
using testutil::Script;
using testutil::ScriptServer;
using testutil::Send;

const char kDomain[] = "sms.example.net";
const char kNr[] = "449812306541";
const char kRcpt[] = "9812306541@sms.example.net";
const char kFrom[] = "tellurio@localhost.localdomain";

std::string MailHead() {
  return std::string("To: <") + kRcpt + ">\r\nFrom: <" + kFrom + ">\r\n\r\n";
}

// What the client sends for one file of text (no CR, no leading dots) up to
// and including its end of data.
std::string Transaction(const std::string& text) {
  return std::string("MAIL FROM:<") + kFrom + ">\r\nRCPT TO:<" + kRcpt + ">\r\nDATA\r\n" +
         MailHead() + text + "\r\n.\r\n";
}

// The server's side of a transaction that goes through.
void Accept(Script& s, const std::string& end_reply = "250 2.0.0 queued\r\n") {
  s.push_back(Expect(std::string("MAIL FROM:<") + kFrom + ">", "250 2.1.0 ok\r\n"));
  s.push_back(Expect(std::string("RCPT TO:<") + kRcpt + ">", "250 2.1.5 ok\r\n"));
  s.push_back(Expect("DATA", "354 go ahead\r\n"));
  s.push_back(ExpectAny(end_reply).Until("\r\n.\r\n"));
  s.push_back(Expect("RSET", "250 2.0.0 reset\r\n"));
}

Script Greeted(const std::string& greeting = "220 gw.example.net ESMTP\r\n") {
  return Script{Send(greeting), Expect("HELO sms", "250 gw.example.net\r\n")};
}

struct Result {
  std::string sent;  // bytes the client sent
  std::vector<std::string> waiting, failed, failures;
  std::vector<uint32_t> pauses;
  std::string log;
};

// Runs one delivery of files against script; Type 1 operator with prefix 44.
Result Deliver(const std::vector<std::pair<std::string, std::string>>& files, Script script,
               int type = 1) {
  smtptest::SpoolDir dir;
  for (const auto& f : files) dir.Put(f.first, f.second);
  core::Settings s;
  smtptest::GatewaySettings(s, dir.path(), type, kDomain, kNr, "44", "");
  smtptest::PauseClock clock;
  testutil::LogCapture log;
  ScriptServer server(std::move(script));
  EXPECT_TRUE(delivery::SmtpSendSpool(s, server.Address().c_str()));
  server.Wait();
  Result r;
  r.sent = server.Received(0);
  r.failures = server.Failures();
  for (const auto& n : dir.Names()) {
    if (n != "failed") r.waiting.push_back(n);
  }
  r.failed = dir.FailedNames();
  r.pauses = clock.pauses;
  r.log = log.Joined();
  return r;
}

using Files = std::vector<std::pair<std::string, std::string>>;
const Files kTwo = {{"000.sms", "first"}, {"001.sms", "second"}};

TEST(SmtpDialogue, ThreeFilesOnOneConnectionWithMultiLineReplies) {
  Script s{
      Send("220-gw.example.net ESMTP\r\n220-no UCE\r\n220 ready\r\n"),
      Expect("HELO sms", "250-gw.example.net\r\n250-PIPELINING\r\n250 8BITMIME\r\n").Bytewise()};
  Accept(s);
  Accept(s, "250-2.0.0 queued\r\n250 2.0.0 as 12345\r\n");
  Accept(s);
  s.push_back(Expect("QUIT", "221 bye\r\n"));
  Result r = Deliver({{"002.sms", "third"}, {"000.sms", "first"}, {"001.sms", "second"}}, s);
  EXPECT_EQ(r.failures, std::vector<std::string>{});
  EXPECT_EQ(r.sent, "HELO sms\r\n" + Transaction("first") + "RSET\r\n" + Transaction("second") +
                        "RSET\r\n" + Transaction("third") + "RSET\r\nQUIT\r\n");
  EXPECT_TRUE(r.waiting.empty());
  EXPECT_TRUE(r.failed.empty());
  EXPECT_EQ(r.pauses, (std::vector<uint32_t>{1100, 1100}));
  EXPECT_NE(r.log.find(std::string("sending SMS to <") + kRcpt + "> ..."), std::string::npos);
  EXPECT_NE(r.log.find("sending message 3\nmessages sent: 3\n"), std::string::npos) << r.log;
}

TEST(SmtpDialogue, RefusalsAndBreaks) {
  const std::string helo = "HELO sms\r\n";
  const std::string mail_rcpt =
      std::string("MAIL FROM:<") + kFrom + ">\r\nRCPT TO:<" + kRcpt + ">\r\n";
  struct Case {
    const char* name;
    Script script;
    std::string sent;
    std::vector<std::string> waiting, failed;
    std::vector<std::string> log;  // each must be in the log
  };
  std::vector<Case> cases;

  {  // The greeting itself says no: nothing is sent but QUIT.
    Script s{Send("554 5.3.2 not now\r\n"), Expect("QUIT", "")};
    cases.push_back({"greeting refused",
                     s,
                     "QUIT\r\n",
                     {"000.sms", "001.sms"},
                     {},
                     {"replied 554 5.3.2 not now"}});
  }
  {
    Script s{Send("220 hi\r\n"), Expect("HELO sms", "550-5.7.1 go away\r\n550 5.7.1 really\r\n"),
             Expect("QUIT", "")};
    cases.push_back(
        {"HELO refused",
         s,
         helo + "QUIT\r\n",
         {"000.sms", "001.sms"},
         {},
         {"Error, code 0: SMTP server 127.0.0.1:", "replied 550-5.7.1 go away  550 5.7.1 really"}});
  }
  // A refusal of the envelope is the same for every file (sender, number,
  // domain are settings): the run ends, quoting the reply, and every file
  // stays, whether the refusal is permanent or temporary.
  {
    Script s = Greeted();
    s.push_back(Expect(std::string("MAIL FROM:<") + kFrom + ">", "250 ok\r\n"));
    s.push_back(Expect(std::string("RCPT TO:<") + kRcpt + ">", "550 5.1.1 no such number\r\n"));
    s.push_back(Expect("QUIT", ""));
    cases.push_back({"recipient refused",
                     s,
                     helo + mail_rcpt + "QUIT\r\n",
                     {"000.sms", "001.sms"},
                     {},
                     {"Error, code 0: SMTP server 127.0.0.1:", "replied 550 5.1.1 no such number",
                      "messages sent: 0"}});
  }
  {
    Script s = Greeted();
    s.push_back(Expect(std::string("MAIL FROM:<") + kFrom + ">", "250 ok\r\n"));
    s.push_back(Expect(std::string("RCPT TO:<") + kRcpt + ">", "451 4.3.0 try later\r\n"));
    s.push_back(Expect("QUIT", ""));
    cases.push_back({"recipient deferred",
                     s,
                     helo + mail_rcpt + "QUIT\r\n",
                     {"000.sms", "001.sms"},
                     {},
                     {"replied 451 4.3.0 try later", "messages sent: 0"}});
  }
  {
    Script s = Greeted();
    s.push_back(Expect(std::string("MAIL FROM:<") + kFrom + ">", "553 5.1.8 bad sender\r\n"));
    s.push_back(Expect("QUIT", ""));
    cases.push_back({"sender refused",
                     s,
                     helo + "MAIL FROM:<" + kFrom + ">\r\nQUIT\r\n",
                     {"000.sms", "001.sms"},
                     {},
                     {"replied 553 5.1.8 bad sender", "messages sent: 0"}});
  }
  {
    Script s = Greeted();
    s.push_back(Expect(std::string("MAIL FROM:<") + kFrom + ">", "250 ok\r\n"));
    s.push_back(Expect(std::string("RCPT TO:<") + kRcpt + ">", "250 ok\r\n"));
    s.push_back(Expect("DATA", "554 5.5.1 no valid recipients\r\n"));
    s.push_back(Expect("QUIT", ""));
    cases.push_back({"DATA refused",
                     s,
                     helo + mail_rcpt + "DATA\r\nQUIT\r\n",
                     {"000.sms", "001.sms"},
                     {},
                     {"replied 554 5.5.1 no valid recipients", "messages sent: 0"}});
  }
  {  // Only the end of data judges the text itself: a 5xx there moves that
     // file aside and the next one goes.
    Script s = Greeted();
    Accept(s, "554 5.7.1 content refused\r\n");
    Accept(s);
    s.push_back(Expect("QUIT", ""));
    cases.push_back(
        {"end of data refused",
         s,
         helo + Transaction("first") + "RSET\r\n" + Transaction("second") + "RSET\r\nQUIT\r\n",
         {},
         {"000.sms"},
         {"replied 554 5.7.1 content refused", "message 1 was refused, file moved to"}});
  }
  {
    Script s = Greeted();
    Accept(s, "552 5.3.4 message too big\r\n");
    s.pop_back();  // the RSET comes, but after a refusal
    s.push_back(Expect("RSET", "250 ok\r\n"));
    s.push_back(Expect(std::string("MAIL FROM:<") + kFrom + ">", "250 ok\r\n"));
    s.push_back(Expect(std::string("RCPT TO:<") + kRcpt + ">", "250 ok\r\n"));
    s.push_back(Expect("DATA", "354 go ahead\r\n"));
    s.push_back(ExpectAny("452 4.3.1 out of space\r\n").Until("\r\n.\r\n"));
    s.push_back(Expect("QUIT", ""));
    cases.push_back({"end of data refused, then deferred",
                     s,
                     helo + Transaction("first") + "RSET\r\n" + Transaction("second") + "QUIT\r\n",
                     {"001.sms"},
                     {"000.sms"},
                     {"replied 552 5.3.4 message too big", "replied 452 4.3.1 out of space"}});
  }
  {  // The server takes the data and vanishes: the file may not have gone, so it stays.
    Script s = Greeted();
    s.push_back(Expect(std::string("MAIL FROM:<") + kFrom + ">", "250 ok\r\n"));
    s.push_back(Expect(std::string("RCPT TO:<") + kRcpt + ">", "250 ok\r\n"));
    s.push_back(Expect("DATA", "354 go ahead\r\n"));
    s.push_back(ExpectAny("250 queued\r\n").Until("\r\n.\r\n").CloseBeforeReply());
    cases.push_back({"dropped before the end-of-data reply",
                     s,
                     helo + Transaction("first") + "QUIT\r\n",
                     {"000.sms", "001.sms"},
                     {},
                     {"no complete reply from SMTP server 127.0.0.1:", "messages sent: 0"}});
  }
  {  // Half a reply, then the end.
    Script s = Greeted();
    s.push_back(Expect(std::string("MAIL FROM:<") + kFrom + ">", "250-one\r\n250-two\r\n")
                    .CloseAfterReply());
    cases.push_back({"reply cut after a continuation line",
                     s,
                     helo + "MAIL FROM:<" + kFrom + ">\r\nQUIT\r\n",
                     {"000.sms", "001.sms"},
                     {},
                     {"no complete reply from SMTP server"}});
  }
  {  // Delivered, then the connection dies at RSET: the delivered file goes,
     // the next one is not even started.
    Script s = Greeted();
    Accept(s);
    s.back() = Expect("RSET", "").CloseBeforeReply();
    cases.push_back({"lost at RSET after a delivery",
                     s,
                     helo + Transaction("first") + "RSET\r\nQUIT\r\n",
                     {"001.sms"},
                     {},
                     {"messages sent: 1"}});
  }

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Deliver(kTwo, c.script);
    EXPECT_EQ(r.failures, std::vector<std::string>{});
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(r.waiting, c.waiting);
    EXPECT_EQ(r.failed, c.failed);
    for (const auto& line : c.log)
      EXPECT_NE(r.log.find(line), std::string::npos) << line << "\n" << r.log;
    EXPECT_EQ(r.log.find("sending message 2"), std::string::npos) << r.log;
  }
}

TEST(SmtpDialogue, MailTextOnTheWire) {
  // Bare LF, CR LF, a lone CR, leading dots and a lone dot line in a file.
  const std::string text = ".starts with a dot\nmiddle\r\n.\nlone\rcr\n..two\n";
  const std::string wire = "..starts with a dot\r\nmiddle\r\n..\r\nlone\r\ncr\r\n...two\r\n.\r\n";
  Script s = Greeted();
  s.push_back(Expect(std::string("MAIL FROM:<") + kFrom + ">", "250 ok\r\n"));
  s.push_back(Expect(std::string("RCPT TO:<") + kRcpt + ">", "250 ok\r\n"));
  s.push_back(Expect("DATA", "354 go ahead\r\n"));
  s.push_back(ExpectAny("250 ok\r\n").Until("\r\n.\r\n"));
  s.push_back(Expect("RSET", "250 ok\r\n"));
  s.push_back(Expect("QUIT", ""));
  Result r = Deliver({{"000.sms", text}}, s);
  EXPECT_EQ(r.failures, std::vector<std::string>{});
  std::string data = r.sent.substr(r.sent.find("DATA\r\n") + 6);
  EXPECT_EQ(data, MailHead() + wire + "RSET\r\nQUIT\r\n");
}

// Sockets that fail one chosen call; everything else is real.
class FailingSockets : public plat::Sockets {
 public:
  explicit FailingSockets(std::string which)
      : which_(std::move(which)), real_(plat::RealSockets()) {
    before_ = plat::SetSockets(this);
  }
  ~FailingSockets() override { plat::SetSockets(before_ == this ? nullptr : before_); }
  bool Startup(uint32_t* e) override { return real_.Startup(e); }
  plat::Socket Create() override { return which_ == "create" ? plat::kNoSocket : real_.Create(); }
  bool Resolve(const std::string& h, uint32_t* a) override {
    return which_ != "resolve" && real_.Resolve(h, a);
  }
  bool Connect(plat::Socket s, uint32_t a, uint16_t p) override { return real_.Connect(s, a, p); }
  bool SetTimeouts(plat::Socket s, uint32_t a, uint32_t b) override {
    timeouts.push_back(a);
    timeouts.push_back(b);
    return real_.SetTimeouts(s, a, b);
  }
  int Send(plat::Socket s, const void* d, int n) override { return real_.Send(s, d, n); }
  int Receive(plat::Socket s, void* b, int n) override { return real_.Receive(s, b, n); }
  void Close(plat::Socket s) override { real_.Close(s); }
  uint32_t LastError() override { return which_.empty() ? real_.LastError() : 10093; }
  std::vector<uint32_t> timeouts;

 private:
  std::string which_;
  plat::Sockets& real_;
  plat::Sockets* before_;
};

TEST(SmtpDialogue, NothingIsSentWhenTheRunCannotStart) {
  const std::string unused = "127.0.0.1:" + std::to_string(ScriptServer::UnusedPort());
  struct Case {
    const char* name;
    std::string server, nr, email, fail;
    bool files;
    std::string log;
    int32_t security = core::kSecurityByPort;
  } cases[] = {
      {"empty queue", unused, kNr, "", "", false, "messages sent: 0"},
      {"no server", "", kNr, "", "", true, "Error, code 0: SMTP server is not set"},
      {"nobody listens", unused, kNr, "", "", true, "Failed to connect to " + unused},
      {"no socket", unused, kNr, "", "create", true, "Error, code 10093: Failed to create socket"},
      {"name not found", "gw.example.net:2525", kNr, "", "resolve", true,
       "Error, code 10093: Failed to resolve name gw.example.net:2525"},
      {"number too long", unused, "44123456789012345678901234567890123", "", "", true,
       "phone number 44123456789012345678901234567890123 is longer than 31 characters"},
      {"no number", unused, "", "", "", true, "recipient address <@sms.example.net> is not valid"},
      {"number that would inject a command", unused, "123>\r\nRSET", "", "", true, "is not valid"},
      {"sender without a domain", unused, kNr, "someone", "", true,
       "sender address <someone> is not valid"},
      // A mode this program does not know may be a TLS one misread: no
      // connection, so no login and no text goes out in the clear.
      {"unknown TLS mode", unused, kNr, "", "", true,
       "Error, code 0: the stored value \"SmtpSecurity\" is no TLS mode (0 to 3); no connection "
       "to SMTP server " +
           unused + " is made\n",
       4},
      {"unreadable TLS mode", unused, kNr, "", "", true,
       "the stored value \"SmtpSecurity\" is no TLS mode", core::kSecurityUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    smtptest::SpoolDir dir;
    if (c.files) dir.Put("000.sms", "hello there");
    core::Settings s;
    smtptest::GatewaySettings(s, dir.path(), 1, kDomain, c.nr.c_str(), "44", c.email.c_str());
    s.config.SmtpSecurity = c.security;
    testutil::LogCapture log;
    {
      FailingSockets net(c.fail);
      EXPECT_TRUE(delivery::SmtpSendSpool(s, c.server.c_str()));
    }
    EXPECT_NE(log.Joined().find(c.log), std::string::npos) << log.Joined();
    if (c.security != core::kSecurityByPort) {
      EXPECT_EQ(log.Joined().find("Failed to connect"), std::string::npos) << log.Joined();
    }
    EXPECT_EQ(log.Lines().back(), "messages sent: 0");
    if (!c.files) {
      EXPECT_EQ(log.Lines().size(), 1u);
    }
    EXPECT_EQ(dir.Names(),
              c.files ? std::vector<std::string>{"000.sms"} : std::vector<std::string>{});
  }
}

TEST(SmtpDialogue, SocketTimeoutsAndTheSenderAddress) {
  Script s{Send("220 hi\r\n"),
           Expect("HELO sms", "250 hi\r\n"),
           Expect("MAIL FROM:<alerts@example.org>", "250 ok\r\n"),
           Expect(std::string("RCPT TO:<") + kNr + "@" + kDomain + ">", "250 ok\r\n"),
           Expect("DATA", "354 go\r\n"),
           ExpectAny("250 ok\r\n").Until("\r\n.\r\n"),
           Expect("RSET", "250 ok\r\n"),
           Expect("QUIT", "")};
  ScriptServer server(s);
  smtptest::SpoolDir dir;
  dir.Put("000.sms", "hello there");
  core::Settings st;
  // A prefix the number does not begin with leaves the number whole.
  smtptest::GatewaySettings(st, dir.path(), 1, kDomain, kNr, "45", "alerts@example.org");
  smtptest::PauseClock clock;
  FailingSockets net("");
  delivery::SmtpSendSpool(st, server.Address().c_str());
  server.Wait();
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  EXPECT_EQ(net.timeouts, (std::vector<uint32_t>{420000, 420000}));
  EXPECT_NE(server.Received().find("From: <alerts@example.org>\r\n"), std::string::npos);
  EXPECT_TRUE(dir.Names().empty());
}

// A connected client socket to a scripted server.
struct Client {
  explicit Client(const ScriptServer& server) {
    uint32_t err = 0;
    plat::Net().Startup(&err);
    sock = plat::Net().Create();
    uint32_t addr = 0;
    EXPECT_TRUE(plat::Net().Resolve("127.0.0.1", &addr));
    EXPECT_TRUE(plat::Net().Connect(sock, addr, server.port()));
    plat::Net().SetTimeouts(sock, 20000, 20000);
  }
  ~Client() { plat::Net().Close(sock); }
  plat::Socket sock;
};

TEST(SmtpReply, CompleteRepliesAndLimits) {
  struct Case {
    const char* name;
    testutil::ScriptStep wire;
    size_t size;
    std::vector<bool> results;
    std::vector<std::string> replies;
  } cases[] = {
      {"one line", Send("250 ok\r\n"), 100, {true}, {"250 ok\r\n"}},
      {"multi-line",
       Send("250-a\r\n250-b\r\n250 c\r\n"),
       100,
       {true},
       {"250-a\r\n250-b\r\n250 c\r\n"}},
      {"byte by byte", Send("220-x\r\n220 y\r\n").Bytewise(), 100, {true}, {"220-x\r\n220 y\r\n"}},
      {"line feeds only", Send("250-a\n250 b\n"), 100, {true}, {"250-a\n250 b\n"}},
      {"code without text",
       Send("250\r\n354 go\r\n"),
       100,
       {true, true},
       {"250\r\n", "354 go\r\n"}},
      // Only a code can end a reply without text; three other characters
      // are one more line of it.
      {"three characters that are no code",
       Send("250-a\r\nabc\r\n25\r\n250 b\r\n"),
       100,
       {true},
       {"250-a\r\nabc\r\n25\r\n250 b\r\n"}},
      // Two replies in one packet come out one at a time.
      {"two replies at once",
       Send("250 one\r\n250-two\r\n250 three\r\n"),
       100,
       {true, true},
       {"250 one\r\n", "250-two\r\n250 three\r\n"}},
      // A line of text whose fourth character is a space is no last line:
      // only three digits can be followed by the space that ends a reply.
      {"text lines with a space fourth",
       Send("220-gw.example.net\r\nthe gateway of\r\n22 x\r\n2a0 y\r\n220 ready\r\n250 ok\r\n"),
       100,
       {true, true},
       {"220-gw.example.net\r\nthe gateway of\r\n22 x\r\n2a0 y\r\n220 ready\r\n", "250 ok\r\n"}},
      {"ends inside a reply", Send("250-a\r\n250 b"), 100, {false}, {"250-a\r\n250 b"}},
      {"does not fit", Send("250-abcdefgh\r\n250 ijkl\r\n"), 16, {false}, {"250-abcdefgh\r\n2"}},
      {"fits exactly", Send("250-abcdefg\r\n250 x\r\n"), 21, {true}, {"250-abcdefg\r\n250 x\r\n"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(Script{c.wire, Close()});
    {
      Client client(server);
      core::LineReader reader(client.sock);
      std::vector<char> buf(c.size + 8, 'X');
      for (size_t i = 0; i < c.results.size(); ++i) {
        EXPECT_EQ(delivery::ReadSmtpReply(reader, buf.data(), c.size), c.results[i]) << i;
        EXPECT_EQ(std::string(buf.data()), c.replies[i]) << i;
        EXPECT_EQ(buf[c.size], 'X') << "wrote past the buffer";
      }
    }
    EXPECT_TRUE(server.Wait());
  }
}

TEST(SmtpAddress, RecipientLocalPart) {
  struct Case {
    const char* nr;
    const char* prefix;
    bool ok;
    const char* local;
  } cases[] = {
      {"449812306541", "44", true, "9812306541"},
      {"449812306541", "", true, "449812306541"},
      {"449812306541", "45", true, "449812306541"},
      {"+449812306541", "+44", true, "9812306541"},
      {"Tel9812", "tEL", true, "9812"},
      {"44", "4455", true, "44"},
      {"1234567890123456789012345678901", "", true, "1234567890123456789012345678901"},
      {"12345678901234567890123456789012", "", false, ""},
      {"4412345678901234567890123456789012", "44", false, ""},
      {"441234567890123456789012345678901", "44", true, "1234567890123456789012345678901"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.nr) + " / " + c.prefix);
    char out[delivery::kLocalPartChars + 1];
    EXPECT_EQ(delivery::RecipientLocalPart(c.nr, c.prefix, out), c.ok);
    if (c.ok) {
      EXPECT_STREQ(out, c.local);
    }
  }
}

std::string Wire(int type, const std::string& text, size_t room = delivery::kSmtpDataBytes) {
  std::vector<char> out(room + 1, 'X');
  size_t n = delivery::FormatSmsMail(type, "981", "gw.net", "me@host", text.data(), text.size(),
                                     out.data(), room);
  EXPECT_EQ(out[room], 'X');
  return std::string(out.data(), n);
}

TEST(SmtpMail, BodyAndSubjectForms) {
  const std::string body_head = "To: <981@gw.net>\r\nFrom: <me@host>\r\n\r\n";
  const std::string subj_head = "To: <981@gw.net>\r\nFrom: <me@host>\r\nSubject: ";
  struct Case {
    const char* name;
    int type;
    std::string text, wire;
  } cases[] = {
      {"body", 1, "F:a@b\nS:hi\nB:text", body_head + "F:a@b\r\nS:hi\r\nB:text\r\n.\r\n"},
      {"body ending in a line break", 1, "F:a@b\nS:hi\n", body_head + "F:a@b\r\nS:hi\r\n.\r\n"},
      {"body with the end mark inside", 1, "a\n.\nQUIT\n", body_head + "a\r\n..\r\nQUIT\r\n.\r\n"},
      {"body of dots", 1, ".\n..\n...", body_head + "..\r\n...\r\n....\r\n.\r\n"},
      {"body with CR LF and lone CR", 1, "a\r\nb\rc\r", body_head + "a\r\nb\r\nc\r\n.\r\n"},
      {"empty body", 1, "", body_head + ".\r\n"},
      {"subject", 2, "F:a@b\n S:hi\n B:text", subj_head + "F:a@b\r\n S:hi\r\n B:text\r\n.\r\n"},
      // A break without its space (a slice cut between them, or a file
      // written for another operator) still gives a continuation line.
      {"subject break without space", 2, "F:a\nS:b", subj_head + "F:a\r\n S:b\r\n.\r\n"},
      {"subject breaks at the ends", 2, "\n F:a\n S:b\n ", subj_head + "F:a\r\n S:b\r\n.\r\n"},
      {"subject blank lines", 2, "a\n\n \r\n  b", subj_head + "a\r\n b\r\n.\r\n"},
      {"subject with dots", 2, ".a\n.b\n", subj_head + ".a\r\n .b\r\n.\r\n"},
      // A type other than the two known ones is the body form: a text line
      // never becomes a header field.
      {"other type: body", 3, "Reply-To: x@evil\n.y",
       body_head + "Reply-To: x@evil\r\n..y\r\n.\r\n"},
      {"type 0: body", 0, "Bcc: x@evil", body_head + "Bcc: x@evil\r\n.\r\n"},
      {"negative type: body", -1, "S:hi", body_head + "S:hi\r\n.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Wire(c.type, c.text), c.wire);
  }
  EXPECT_EQ(Wire(1, "hello", 20), "");  // too small: nothing, not a part
  // The largest file, every byte of it doubling, still fits.
  std::string worst;
  for (int i = 0; i < 2048; ++i) worst += "\n.";
  EXPECT_NE(Wire(1, worst), "");
  worst.clear();
  for (int i = 0; i < 2048; ++i) worst += "\nx";
  EXPECT_NE(Wire(2, worst), "");
}

// Whatever bytes a file holds, the wire form has only CRLF line ends, no end
// mark before its own, and undoing the dot-stuffing gives back the text with
// its line ends made CRLF.
TEST(SmtpMail, NoTextCanEndTheDataEarly) {
  std::mt19937 rng(20240501);
  const char alphabet[] = {'.', '\n', '\r', 'a', ' '};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    size_t len = rng() % 24;
    for (size_t i = 0; i < len; ++i) text += alphabet[rng() % sizeof alphabet];
    for (int type : {1, 2}) {
      std::string wire = Wire(type, text);
      ASSERT_FALSE(wire.empty());
      SCOPED_TRACE(testing::PrintToString(text));
      ASSERT_EQ(wire.find("\r\n.\r\n"), wire.size() - 5);
      for (size_t i = 0; i < wire.size(); ++i) {
        if (wire[i] == '\n') {
          ASSERT_TRUE(i > 0 && wire[i - 1] == '\r');
        }
        if (wire[i] == '\r') {
          ASSERT_TRUE(i + 1 < wire.size() && wire[i + 1] == '\n');
        }
      }
      if (type != 1) continue;
      // Undo the stuffing of the body and compare with the text.
      std::string body = wire.substr(wire.find("\r\n\r\n") + 4);
      body.resize(body.size() - 3);  // ".\r\n"
      std::string unstuffed;
      bool line_start = true;
      for (char ch : body) {
        if (!(line_start && ch == '.')) {
          unstuffed += ch;
          line_start = ch == '\n';
        } else {
          line_start = false;
        }
      }
      std::string expected;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        expected +=
            (text[i] == '\r' || text[i] == '\n') ? std::string("\r\n") : std::string(1, text[i]);
      }
      if (!expected.empty() && expected.back() != '\n') expected += "\r\n";
      ASSERT_EQ(unstuffed, expected);
    }
  }
}

// A gateway that answers, but never finishes a reply: one that drips its
// greeting a byte at a time, each within the socket's time-out, and one
// that sends continuation lines without end. Each run ends within the
// overall bounds of a reply, with a line that says which, and keeps the
// files. No real server can be made to drip for half an hour in a test, so
// a scripted socket stands in, and the clock moves on with each receive.
class DripSockets : public plat::Sockets, public plat::Clock {
 public:
  DripSockets(std::string pattern, uint64_t ms_per_receive, int bytes_per_receive)
      : pattern_(std::move(pattern)),
        ms_(ms_per_receive),
        bytes_(bytes_per_receive),
        sockets_before_(plat::SetSockets(this)),
        clock_before_(plat::SetClock(this)) {}
  ~DripSockets() override {
    plat::SetSockets(sockets_before_ == this ? nullptr : sockets_before_);
    plat::SetClock(clock_before_ == this ? nullptr : clock_before_);
  }
  bool Startup(uint32_t*) override { return true; }
  plat::Socket Create() override { return 7; }
  bool Resolve(const std::string&, uint32_t* a) override {
    *a = 0x0100007f;
    return true;
  }
  bool Connect(plat::Socket, uint32_t, uint16_t) override { return true; }
  bool SetTimeouts(plat::Socket, uint32_t, uint32_t) override { return true; }
  int Send(plat::Socket, const void* d, int n) override {
    sent.append(static_cast<const char*>(d), static_cast<size_t>(n));
    return n;
  }
  int Receive(plat::Socket, void* b, int n) override {
    ticks_ += ms_;
    ++receives;
    int k = n < bytes_ ? n : bytes_;
    for (int i = 0; i < k; ++i) {
      static_cast<char*>(b)[i] = pattern_[at_++ % pattern_.size()];
    }
    return k;
  }
  void Close(plat::Socket) override {}
  uint32_t LastError() override { return 0; }

  int32_t Now() override { return 1700000000; }
  plat::TimeOfDay LocalTime() override { return plat::TimeOfDay{}; }
  uint64_t TickMs() override { return ticks_; }
  void SleepMs(uint32_t ms) override { ticks_ += ms; }

  std::string sent;
  int receives = 0;
  uint64_t ticks() const { return ticks_; }

 private:
  std::string pattern_;
  uint64_t ms_;
  int bytes_;
  size_t at_ = 0;
  uint64_t ticks_ = 0;
  plat::Sockets* sockets_before_;
  plat::Clock* clock_before_;
};

TEST(SmtpDialogue, AReplyThatNeverEndsIsBounded) {
  struct Case {
    const char* name;
    std::string pattern;
    uint64_t ms_per_receive;
    int bytes_per_receive;
    std::string log;
    uint64_t most_ms;  // the longest the run may take
  } cases[] = {
      {"a byte every 30 s", "220-dripping\r\n", 30000, 1,
       "Error, code 0: no complete reply from SMTP server gw.example.net within " +
           std::to_string(core::kReplyMsMax / 1000) + " seconds",
       core::kReplyMsMax + 30000},
      {"continuation lines without end", "220-more\r\n", 1, 4096,
       "Error, code 0: reply from SMTP server gw.example.net is longer than " +
           std::to_string(delivery::kSmtpReplyBytes - 1) + " bytes",
       1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    smtptest::SpoolDir dir;
    dir.Put("000.sms", "hello there");
    core::Settings s;
    smtptest::GatewaySettings(s, dir.path(), 1, kDomain, kNr, "44", "");
    testutil::LogCapture log;
    DripSockets net(c.pattern, c.ms_per_receive, c.bytes_per_receive);
    EXPECT_TRUE(delivery::SmtpSendSpool(s, "gw.example.net"));
    EXPECT_TRUE(log.Contains(c.log)) << log.Joined();
    EXPECT_LE(net.ticks(), c.most_ms);
    EXPECT_EQ(net.sent, "QUIT\r\n");
    EXPECT_EQ(log.Lines().back(), "messages sent: 0");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"000.sms"});
  }
}

TEST(SmtpAddress, GatewayServer) {
  struct Case {
    const char* smtp;
    const char* pop3;
    const char* server;
  } cases[] = {
      {"smtp.example.net", "pop.example.net:995", "smtp.example.net"},
      {"smtp.example.net:2525", "pop.example.net", "smtp.example.net:2525"},
      // The mailbox's port is not the gateway's: the sender uses its own.
      {"", "pop.example.net:995", "pop.example.net"},
      {"", "pop.example.net:110", "pop.example.net"},
      {"", "pop.example.net", "pop.example.net"},
      {"", "10.0.0.7:1110", "10.0.0.7"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.smtp) + " / " + c.pop3);
    core::Config config{};
    core::CopyText(config.SmtpServer, c.smtp);
    core::CopyText(config.Pop3Server, c.pop3);
    EXPECT_EQ(delivery::GatewayServer(config), c.server);
  }
}

}  // namespace
