// The reply line reader and command sender over real loopback sockets,
// against the scripted server: line limits, split and LF-only replies, data
// that follows a line, and the one-call command rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/line_reader.h"
#include "platform/socket.h"
#include "support/script_server.h"

namespace {

using testutil::Script;
using testutil::ScriptServer;

// A connected client socket to the scripted server.
class Client {
 public:
  explicit Client(const ScriptServer& server) {
    uint32_t err = 0;
    plat::Net().Startup(&err);
    sock_ = plat::Net().Create();
    uint32_t addr = 0;
    EXPECT_TRUE(plat::Net().Resolve("127.0.0.1", &addr));
    EXPECT_TRUE(plat::Net().Connect(sock_, addr, server.port()));
    plat::Net().SetTimeouts(sock_, 20000, 20000);
  }
  ~Client() { Close(); }
  void Close() {
    if (sock_ != plat::kNoSocket) plat::Net().Close(sock_);
    sock_ = plat::kNoSocket;
  }
  plat::Socket sock() const { return sock_; }

 private:
  plat::Socket sock_ = plat::kNoSocket;
};

struct LineCase {
  const char* name;
  std::string wire;  // what the server sends
  size_t size;       // buffer size handed to ReadLine
  std::vector<bool> results;
  std::vector<std::string> lines;
};

TEST(LineReader, LinesAndLimits) {
  const std::string s126(126, 'a'), s127(127, 'b');
  const std::vector<LineCase> cases = {
      {"crlf and lf",
       "+OK one\r\n-ERR two\nthree\r\n",
       64,
       {true, true, true},
       {"+OK one", "-ERR two", "three"}},
      {"empty lines", "\r\n\n", 8, {true, true}, {"", ""}},
      {"cr inside stays", "a\rb\r\n", 8, {true}, {"a\rb"}},
      // The line with its CR and LF may take the whole buffer.
      {"exactly fits with crlf", s126 + "\r\n", 128, {true}, {s126}},
      {"exactly fits with lf", s127 + "\n", 128, {true}, {s127}},
      // One byte more: false with size - 1 characters, the rest comes next.
      {"too long by one", s127 + "\r\nnext\r\n", 128, {false, true, true}, {s127, "", "next"}},
      {"too long keeps rest",
       "abcdefghij\r\n",
       4,
       {false, false, false, true},
       {"abc", "def", "ghi", "j"}},
      {"size one takes only lf", "\nx\n", 1, {true, false}, {"", ""}},
      {"end without lf", "+OK partial", 64, {false}, {"+OK partial"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(Script{testutil::Send(c.wire)});
    Client client(server);
    core::LineReader reader(client.sock());
    std::vector<char> buf(c.size + 16, 'X');
    for (size_t i = 0; i < c.results.size(); ++i) {
      bool ok = reader.ReadLine(buf.data(), c.size);
      EXPECT_EQ(ok, c.results[i]) << "line " << i;
      EXPECT_EQ(std::string(buf.data()), c.lines[i]) << "line " << i;
      EXPECT_EQ(buf[c.size], 'X') << "wrote past the buffer";
    }
    client.Close();
    server.Wait();
  }
}

TEST(LineReader, SplitDeliveryGivesTheSameLines) {
  const std::string wire = "+OK first\r\nsecond line\nthird\r\n";
  for (auto chunks : std::vector<std::vector<size_t>>{{1}, {2}, {7, 3}, {10, 1, 30}}) {
    testutil::ScriptStep step = testutil::Send(wire);
    step.Chunks(chunks).Gap(1);
    ScriptServer server(Script{step});
    Client client(server);
    core::LineReader reader(client.sock());
    char buf[64];
    ASSERT_TRUE(reader.ReadLine(buf, sizeof buf));
    EXPECT_STREQ(buf, "+OK first");
    ASSERT_TRUE(reader.ReadLine(buf, sizeof buf));
    EXPECT_STREQ(buf, "second line");
    ASSERT_TRUE(reader.ReadLine(buf, sizeof buf));
    EXPECT_STREQ(buf, "third");
    EXPECT_FALSE(reader.ReadLine(buf, sizeof buf));
    client.Close();
    server.Wait();
  }
}

TEST(LineReader, DataAfterALineIsNeitherLostNorReordered) {
  // The status line and the first message bytes arrive in one segment.
  std::string data;
  for (int i = 0; i < 3000; ++i) data += "line " + std::to_string(i) + "\r\n";
  ScriptServer server(Script{testutil::Send("+OK follows\r\n" + data)});
  Client client(server);
  core::LineReader reader(client.sock());
  char line[128];
  ASSERT_TRUE(reader.ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "+OK follows");
  uint8_t first = 0;
  ASSERT_TRUE(reader.ReadByte(&first));
  std::string got(1, static_cast<char>(first));
  char chunk[1000];
  int n;
  while ((n = reader.Receive(chunk, sizeof chunk)) > 0) got.append(chunk, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(got, data);
  bool closed = false;
  EXPECT_FALSE(reader.ReadByte(&first, &closed));
  EXPECT_TRUE(closed);
  client.Close();
  server.Wait();
}

TEST(LineReader, ResetIsAnErrorNotAnEnd) {
  ScriptServer server(Script{testutil::Send("+OK\r\n").Reset()});
  Client client(server);
  core::LineReader reader(client.sock());
  char line[16];
  ASSERT_TRUE(reader.ReadLine(line, sizeof line));
  server.Wait();
  uint8_t b;
  bool closed = true;
  EXPECT_FALSE(reader.ReadByte(&b, &closed));
#if !defined(_WIN32)
  // Wine's recv answers a reset with 0, as for an orderly end.
  EXPECT_FALSE(closed);
#endif
}

// What each read hands out under a byte budget: the bound stops a reply
// whatever its shape (one long line, many lines, raw data), and a bound
// that exactly fits the reply is no failure.
TEST(LineReader, ByteBudgetEndsAReplyWhateverItsShape) {
  enum class Read { kLine, kByte, kReceive };
  const struct {
    const char* name;
    std::string wire;
    uint64_t budget;
    Read how;
    std::string got;  // what the reads together handed out
    core::Budget exceeded;
  } cases[] = {
      {"line fits exactly", "+OK ready\r\n", 11, Read::kLine, "+OK ready", core::Budget::kWithin},
      {"long line cut", "+OK " + std::string(100, 'x') + "\r\n", 10, Read::kLine, "+OK xxxxxx",
       core::Budget::kBytes},
      {"many lines", "250-a\r\n250-b\r\n250-c\r\n250 d\r\n", 14, Read::kLine, "250-a250-b",
       core::Budget::kBytes},
      {"bytes", "250-endless\r\n250-endless\r\n", 9, Read::kByte, "250-endle",
       core::Budget::kBytes},
      {"raw data", std::string(20000, 'd'), 12345, Read::kReceive, std::string(12345, 'd'),
       core::Budget::kBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server(Script{testutil::Send(c.wire)});
    Client client(server);
    core::LineReader reader(client.sock());
    reader.SetReplyBudget(c.budget, 0);
    std::string got;
    for (int i = 0; i < 100000; ++i) {
      if (c.how == Read::kLine) {
        char line[64];
        bool ok = reader.ReadLine(line, sizeof line);
        got += line;
        if (!ok || got.size() + 2 >= c.budget) break;
      } else if (c.how == Read::kByte) {
        uint8_t b = 0;
        bool closed = true;
        if (!reader.ReadByte(&b, &closed)) {
          EXPECT_FALSE(closed) << "a spent budget is no end of the connection";
          break;
        }
        got += static_cast<char>(b);
      } else {
        char chunk[1000];
        int n = reader.Receive(chunk, sizeof chunk);
        if (n <= 0) {
          EXPECT_EQ(n, -1);
          break;
        }
        got.append(chunk, static_cast<size_t>(n));
      }
    }
    EXPECT_EQ(got, c.got);
    EXPECT_EQ(reader.Exceeded(), c.exceeded);
    // A new budget starts from zero with what stayed buffered.
    if (c.exceeded == core::Budget::kBytes && c.how != Read::kReceive) {
      reader.SetReplyBudget(0, 0);
      uint8_t b = 0;
      EXPECT_TRUE(reader.ReadByte(&b));
      EXPECT_EQ(reader.Exceeded(), core::Budget::kWithin);
    }
    client.Close();
    server.Wait();
  }
}

// A peer that drips one byte at a time, each well inside the socket's
// time-out, is stopped by the time budget of the whole reply.
TEST(LineReader, TimeBudgetStopsADrippingPeer) {
  testutil::ScriptStep drip = testutil::Send(std::string(400, 'x') + "\r\n");
  drip.Bytewise().Gap(20);
  ScriptServer server(Script{drip});
  Client client(server);
  core::LineReader reader(client.sock());
  reader.SetReplyBudget(0, 300);
  char line[1024];
  EXPECT_FALSE(reader.ReadLine(line, sizeof line));
  EXPECT_EQ(reader.Exceeded(), core::Budget::kTime);
  const size_t got = std::strlen(line);
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, 400u);
  // A receive too starts no more once the time is up.
  char chunk[16];
  EXPECT_EQ(reader.Receive(chunk, sizeof chunk), -1);
  client.Close();
  server.Wait();
}

TEST(SendCommand, OneCallAtMost2047Characters) {
  const std::string fits(core::kCommandChars - 2, 'x');
  const std::string too_long(core::kCommandChars - 1, 'y');
  ScriptServer server(Script{testutil::Expect("USER bob", ""), testutil::Expect(fits, "")});
  Client client(server);
  EXPECT_TRUE(core::SendCommand(client.sock(), "USER %s\r\n", "bob"));
  EXPECT_FALSE(core::SendCommand(client.sock(), "%s\r\n", too_long.c_str()));
  EXPECT_TRUE(core::SendCommand(client.sock(), "%s\r\n", fits.c_str()));
  client.Close();
  server.Wait();
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  // Nothing at all of the command that did not fit reached the wire.
  EXPECT_EQ(server.Received(), "USER bob\r\n" + fits + "\r\n");
}

// Counts send calls around the real sockets.
class CountingSockets : public plat::Sockets {
 public:
  explicit CountingSockets(plat::Sockets& real) : real_(real) {}
  bool Startup(uint32_t* e) override { return real_.Startup(e); }
  plat::Socket Create() override { return real_.Create(); }
  bool Resolve(const std::string& h, uint32_t* a) override { return real_.Resolve(h, a); }
  bool Connect(plat::Socket s, uint32_t a, uint16_t p) override { return real_.Connect(s, a, p); }
  bool SetTimeouts(plat::Socket s, uint32_t a, uint32_t b) override {
    return real_.SetTimeouts(s, a, b);
  }
  int Send(plat::Socket s, const void* d, int n) override {
    ++sends;
    return fail_sends ? -1 : real_.Send(s, d, n);
  }
  int Receive(plat::Socket s, void* b, int n) override { return real_.Receive(s, b, n); }
  void Close(plat::Socket s) override { real_.Close(s); }
  uint32_t LastError() override { return real_.LastError(); }
  int sends = 0;
  bool fail_sends = false;

 private:
  plat::Sockets& real_;
};

TEST(SendCommand, ReportsAFailedSendAndSendAllSendsEverything) {
  const std::string big(300000, 'z');
  ScriptServer server(
      Script{testutil::Expect("STAT", "").Until("\r\n"), testutil::ExpectAny("").Until("END")});
  CountingSockets counting(plat::RealSockets());
  plat::Sockets* before = plat::SetSockets(&counting);
  {
    Client client(server);
    EXPECT_TRUE(core::SendCommand(client.sock(), "STAT\r\n"));
    EXPECT_EQ(counting.sends, 1);
    EXPECT_TRUE(core::SendAll(client.sock(), big.data(), big.size()));
    EXPECT_TRUE(core::SendAll(client.sock(), "END", 3));
    counting.fail_sends = true;
    EXPECT_FALSE(core::SendCommand(client.sock(), "QUIT\r\n"));
    EXPECT_FALSE(core::SendAll(client.sock(), "x", 1));
  }
  plat::SetSockets(before);
  server.Wait();
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  EXPECT_EQ(server.Received(), "STAT\r\n" + big + "END");
}

}  // namespace
