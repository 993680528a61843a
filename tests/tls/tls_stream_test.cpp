// TLS streams against a real Dovecot (POP3S, and STLS on the plain port)
// whose loopback addresses carry a good certificate and bad ones of a test
// authority made for the run, and against scripted servers that break the
// handshake. What is checked is what a user would see: the greeting over
// the secured stream, or no stream and the reason with the fingerprint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/line_reader.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/tls.h"
#include "support/script_server.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "tls_peers.h"

namespace {

class TlsStreamTest : public tlstest::TlsPeers {
 protected:
  void TearDown() override {
    if (socket_ != plat::kNoSocket) plat::Net().Close(socket_);
  }

  // A connected socket with the given receive time-out.
  plat::Socket Open(const std::string& address, uint16_t port, uint32_t receive_ms = 10000) {
    uint32_t ip = 0;
    EXPECT_TRUE(plat::Net().Resolve(address, &ip));
    socket_ = plat::Net().Create();
    EXPECT_NE(socket_, plat::kNoSocket);
    EXPECT_TRUE(plat::Net().Connect(socket_, ip, port)) << plat::Net().LastError();
    plat::Net().SetTimeouts(socket_, 10000, receive_ms);
    return socket_;
  }

  static uint16_t Port(const char* name) {
    return static_cast<uint16_t>(std::stoi(testutil::TlsPort(name)));
  }

  plat::Socket socket_ = plat::kNoSocket;
};

// Reads one line from a stream (byte by byte: these are short replies).
std::string Line(plat::Stream& stream) {
  std::string line;
  char c;
  while (line.size() < 512 && stream.Receive(&c, 1) == 1) {
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

struct CertCase {
  const char* label;
  const char* address;      // the Dovecot address with that certificate
  const char* server_name;  // what the user configured
  const char* pin_of;       // pin this certificate's fingerprint ("" none)
  plat::TlsResult expected;
  const char* presented;  // the certificate the server shows
};

const CertCase kCertCases[] = {
    {"good by name", "127.0.0.1", "localhost", "", plat::TlsResult::kOk, "good"},
    {"good by address", "127.0.0.1", "127.0.0.1", "", plat::TlsResult::kOk, "good"},
    {"other name", "127.0.0.2", "localhost", "", plat::TlsResult::kWrongName, "wrongname"},
    {"expired", "127.0.0.3", "localhost", "", plat::TlsResult::kExpired, "expired"},
    {"not yet valid", "127.0.0.4", "localhost", "", plat::TlsResult::kNotYetValid, "future"},
    {"unknown authority", "127.0.0.5", "localhost", "", plat::TlsResult::kUntrusted, "unknown"},
    {"unknown authority pinned", "127.0.0.5", "localhost", "unknown", plat::TlsResult::kOk,
     "unknown"},
    {"pinned other name", "127.0.0.2", "localhost", "wrongname", plat::TlsResult::kOk, "wrongname"},
    {"good with another pin", "127.0.0.1", "localhost", "unknown", plat::TlsResult::kPinMismatch,
     "good"},
    // RFC 9525: a partial wildcard matches nothing, and the common name
    // counts for nothing once the certificate names an address.
    {"partial wildcard", "127.0.0.6", "foo.example.org", "", plat::TlsResult::kWrongName,
     "partialwild"},
    {"common name beside an address", "127.0.0.7", "localhost", "", plat::TlsResult::kWrongName,
     "cnwithip"},
    {"the address beside a common name", "127.0.0.7", "127.0.0.7", "", plat::TlsResult::kOk,
     "cnwithip"},
};

TEST_F(TlsStreamTest, Pop3sCertificatesAreCheckedOrPinned) {
  for (const CertCase& c : kCertCases) {
    SCOPED_TRACE(c.label);
    plat::Socket s = Open(c.address, Port("tls_port"));
    plat::TlsCheck check{c.server_name, ""};
    if (*c.pin_of != '\0') check.pin = testutil::CertFact(std::string(c.pin_of) + ".sha256");
    plat::TlsOutcome outcome;
    std::unique_ptr<plat::TlsStream> stream = plat::Secure().Connect(s, check, &outcome);
    EXPECT_EQ(outcome.result, c.expected) << plat::TlsFailureText(outcome);
    EXPECT_EQ(outcome.fingerprint, testutil::CertFact(std::string(c.presented) + ".sha256"));
    if (c.expected == plat::TlsResult::kOk) {
      ASSERT_NE(stream, nullptr);
      EXPECT_EQ(Line(*stream).substr(0, 3), "+OK");
      ASSERT_EQ(stream->Send("QUIT\r\n", 6), 6);
      EXPECT_EQ(Line(*stream).substr(0, 3), "+OK");
      stream->Shutdown();
    } else {
      EXPECT_EQ(stream, nullptr);
      const std::string text = plat::TlsFailureText(outcome);
      EXPECT_NE(text.find(plat::TlsReasonText(c.expected)), std::string::npos) << text;
      EXPECT_NE(text.find("SHA-256 " + outcome.fingerprint), std::string::npos) << text;
    }
    plat::Net().Close(socket_);
    socket_ = plat::kNoSocket;
  }
}

TEST_F(TlsStreamTest, StlsOnThePlainPortThenALoginOverTheStream) {
  plat::Socket s = Open("127.0.0.1", Port("port"));
  plat::SocketStream plain(s);
  EXPECT_EQ(Line(plain).substr(0, 3), "+OK");
  ASSERT_EQ(plain.Send("STLS\r\n", 6), 6);
  EXPECT_EQ(Line(plain).substr(0, 3), "+OK");
  plat::TlsOutcome outcome;
  auto stream = plat::Secure().Connect(s, {"localhost", ""}, &outcome);
  ASSERT_NE(stream, nullptr) << plat::TlsFailureText(outcome);
  const std::string login = "USER box01\r\nPASS pw-box01\r\nSTAT\r\n";
  ASSERT_EQ(stream->Send(login.data(), static_cast<int>(login.size())),
            static_cast<int>(login.size()));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Line(*stream).substr(0, 3), "+OK") << i;
  ASSERT_EQ(stream->Send("QUIT\r\n", 6), 6);
  EXPECT_EQ(Line(*stream).substr(0, 3), "+OK");
  // The server closes after QUIT: the end of the stream, not an error.
  char c;
  EXPECT_EQ(stream->Receive(&c, 1), 0);
}

TEST_F(TlsStreamTest, MalformedPinIsRefusedNotIgnored) {
  for (const char* pin : {"zz", "AB:CD", "not a fingerprint at all"}) {
    SCOPED_TRACE(pin);
    plat::Socket s = Open("127.0.0.1", Port("tls_port"));
    plat::TlsOutcome outcome;
    EXPECT_EQ(plat::Secure().Connect(s, {"localhost", pin}, &outcome), nullptr);
    EXPECT_EQ(outcome.result, plat::TlsResult::kBadPin);
    plat::Net().Close(socket_);
    socket_ = plat::kNoSocket;
  }
}

// Servers that are no TLS peer: each ends the handshake with a reason
// within the socket's time-outs.
struct BrokenCase {
  const char* label;
  testutil::Script script;
  plat::TlsResult expected;
};

TEST_F(TlsStreamTest, BrokenHandshakesEndWithAReason) {
  // Waits for text the client never sends: the server says nothing more
  // and keeps the connection open.
  const testutil::ScriptStep hold = testutil::ExpectAny("").Until("never sent by a client");
  const std::string partial_hello("\x16\x03\x03\x00\x60\x02\x00\x00", 8);
  // A whole record whose server hello is four bytes of nonsense: the
  // library itself has to refuse it, as it comes in a TLS frame.
  const std::string garbage_hello("\x16\x03\x03\x00\x08\x02\x00\x00\x04garb", 13);
  const BrokenCase cases[] = {
      {"plain text greeting",
       {testutil::Send("+OK POP3 ready and not secured at all\r\n")},
       plat::TlsResult::kHandshake},
      {"closes at once", {testutil::Close()}, plat::TlsResult::kConnection},
      // A socket time-out is named as one.
      {"silent", {hold}, plat::TlsResult::kTimeout},
      {"stops inside the server hello",
       {testutil::Send(partial_hello), hold},
       plat::TlsResult::kTimeout},
      {"garbage in a server hello",
       {testutil::Send(garbage_hello), hold},
       plat::TlsResult::kHandshake},
      {"closes inside the server hello",
       {testutil::ExpectAny(partial_hello).Until(std::string("\x01", 1)).CloseAfterReply()},
       plat::TlsResult::kConnection},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.label);
    testutil::ScriptServer server(c.script);
    plat::Socket s = Open("127.0.0.1", server.port(), 700);
    plat::TlsOutcome outcome;
    EXPECT_EQ(plat::Secure().Connect(s, {"localhost", ""}, &outcome), nullptr);
    EXPECT_EQ(outcome.result, c.expected) << plat::TlsFailureText(outcome);
    EXPECT_TRUE(outcome.fingerprint.empty());
    plat::Net().Close(socket_);
    socket_ = plat::kNoSocket;
    server.Wait(5000);
  }
}

// A server that drips its handshake, each byte within the socket's
// time-out, is cut off at the handshake's bound (here the caller's earlier
// deadline), and the outcome says time-out.
TEST_F(TlsStreamTest, ADrippedHandshakeEndsAtItsBound) {
  std::string hello("\x16\x03\x03\x00\x60\x02\x00\x00\x5c\x03\x03", 11);
  hello += std::string(0x5c, 'r');
  testutil::ScriptServer server(
      {testutil::Send(hello).Bytewise().Gap(100), testutil::ExpectAny("").Until("never")});
  plat::Socket s = Open("127.0.0.1", server.port(), 700);
  const uint64_t start = plat::TickMs();
  plat::TlsCheck check{"localhost", ""};
  check.deadline = start + 1500;
  check.socket_timeout_ms = 700;
  plat::TlsOutcome outcome;
  EXPECT_EQ(plat::Secure().Connect(s, check, &outcome), nullptr);
  const uint64_t took = plat::TickMs() - start;
  EXPECT_EQ(outcome.result, plat::TlsResult::kTimeout) << plat::TlsFailureText(outcome);
  EXPECT_EQ(plat::TlsFailureText(outcome).rfind("TLS handshake timed out", 0), 0u);
  EXPECT_GE(took, 1400u);
  EXPECT_LT(took, 3000u) << "the drip would take 10 s";
  plat::Net().Close(socket_);
  socket_ = plat::kNoSocket;
  server.Wait(15000);
}

// The port of one of the run's hostile TLS peers (tests/peers/tls_hostile.cpp).
uint16_t HostilePort(const char* name) {
  std::string text =
      testutil::ReadFile(testutil::HostPath(testutil::TlsState() + "/peers/hostile/" + name));
  return static_cast<uint16_t>(std::atoi(text.c_str()));
}

// A server that asks for a new handshake after the first, to present a
// certificate of an authority nobody trusts, never gets one: the client
// refuses, so whatever the server would send after it never arrives.
TEST_F(TlsStreamTest, RenegotiationIsRefused) {
  plat::Socket s = Open("127.0.0.1", HostilePort("renegotiate"), 5000);
  plat::TlsOutcome outcome;
  auto stream = plat::Secure().Connect(s, {"localhost", ""}, &outcome);
  ASSERT_NE(stream, nullptr) << plat::TlsFailureText(outcome);
  EXPECT_EQ(Line(*stream), "+OK hello");
  ASSERT_EQ(stream->Send("NOOP\r\n", 6), 6);
  char c = 0;
  std::string after;
  while (after.size() < 64 && stream->Receive(&c, 1) == 1) after += c;
  EXPECT_EQ(after.find("renegotiated"), std::string::npos) << after;
}

#if !defined(_WIN32)
// A TLS 1.3 server that sends new keys without end and no data: each is a
// record the library takes inside one read, so only the stream's own
// deadline ends that read, at the reply's bound. (Schannel here speaks TLS
// 1.2, where the same stream keeps the same deadline for every record.)
TEST_F(TlsStreamTest, RecordsWithoutDataEndAtTheReplysBound) {
  plat::Socket s = Open("127.0.0.1", HostilePort("keyupdate"), 5000);
  plat::TlsOutcome outcome;
  auto stream = plat::Secure().Connect(s, {"localhost", ""}, &outcome);
  ASSERT_NE(stream, nullptr) << plat::TlsFailureText(outcome);
  core::LineReader reader(s);
  ASSERT_TRUE(reader.UseStream(stream.get()));
  char line[64];
  reader.SetReplyBudget(0, 5000);
  ASSERT_TRUE(reader.ReadLine(line, sizeof line));
  EXPECT_STREQ(line, "+OK hello");
  const uint64_t start = plat::TickMs();
  reader.SetReplyBudget(0, 1000);
  EXPECT_FALSE(reader.ReadLine(line, sizeof line));
  EXPECT_EQ(reader.Exceeded(), core::Budget::kTime);
  const uint64_t took = plat::TickMs() - start;
  EXPECT_GE(took, 900u);
  EXPECT_LT(took, 3000u) << "the server goes on for 20 s";
}
#endif

// TLS 1.0 and 1.1 are refused, whatever the system would still allow.
TEST_F(TlsStreamTest, VersionsBeforeTls12AreRefused) {
  plat::Socket s = Open("127.0.0.1", HostilePort("tls11"), 5000);
  plat::TlsOutcome outcome;
  EXPECT_EQ(plat::Secure().Connect(s, {"localhost", ""}, &outcome), nullptr);
  EXPECT_EQ(outcome.result, plat::TlsResult::kHandshake) << plat::TlsFailureText(outcome);
}

// The name rule of RFC 9525 that both platforms apply.
TEST(TlsNames, TheServerNameAgainstTheCertificate) {
  const std::string v4("\x7f\x00\x00\x07", 4);
  std::string v6(16, '\0');
  v6[15] = 1;
  const struct {
    const char* label;
    plat::CertNames names;
    const char* server;
    bool matches;
  } cases[] = {
      {"exact", {{"mail.example.org"}, {}, {}}, "mail.example.org", true},
      {"letter case", {{"Mail.Example.ORG"}, {}, {}}, "mail.example.org", true},
      {"final dots", {{"mail.example.org."}, {}, {}}, "mail.example.org.", true},
      {"another name", {{"mail.example.org"}, {}, {}}, "pop.example.org", false},
      {"wildcard label", {{"*.example.org"}, {}, {}}, "pop.example.org", true},
      {"wildcard is one label", {{"*.example.org"}, {}, {}}, "a.pop.example.org", false},
      {"wildcard needs a label", {{"*.example.org"}, {}, {}}, "example.org", false},
      {"partial wildcard", {{"f*.example.org"}, {}, {}}, "foo.example.org", false},
      {"wildcard at the end", {{"f*"}, {}, {}}, "foo", false},
      {"wildcard below the top", {{"*.org"}, {}, {}}, "example.org", false},
      {"inner wildcard", {{"pop.*.org"}, {}, {}}, "pop.example.org", false},
      {"common name alone", {{}, {}, {"mail.example.org"}}, "mail.example.org", true},
      {"common name beside a DNS name",
       {{"other.example"}, {}, {"mail.example.org"}},
       "mail.example.org",
       false},
      {"common name beside an address", {{}, {v4}, {"localhost"}}, "localhost", false},
      {"address", {{}, {v4}, {}}, "127.0.0.7", true},
      {"address against a DNS name", {{"127.0.0.7"}, {}, {"127.0.0.7"}}, "127.0.0.7", false},
      {"another address", {{}, {v4}, {}}, "127.0.0.8", false},
      {"IPv6 address", {{}, {v6}, {}}, "::1", true},
      {"IPv6 written out", {{}, {v6}, {}}, "0:0:0:0:0:0:0:1", true},
      {"no name at all", {{}, {}, {}}, "localhost", false},
      {"empty server name", {{"*.example.org"}, {}, {}}, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::CertificateNamesServer(c.names, c.server), c.matches) << c.label;
  }
}

TEST(TlsFingerprint, PinTextsAndTheirVerdict) {
  uint8_t digest[32];
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<uint8_t>(i * 8 + 1);
  const std::string formatted = plat::FormatFingerprint(digest);
  EXPECT_EQ(formatted.substr(0, 12), "01:09:11:19:");
  EXPECT_EQ(formatted.size(), 95u);
  std::string bare;
  for (char ch : formatted) {
    if (ch != ':') bare += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  struct {
    std::string pin;
    plat::TlsResult expected;
  } cases[] = {
      {formatted, plat::TlsResult::kOk},
      {bare, plat::TlsResult::kOk},
      {" " + bare.substr(0, 32) + " " + bare.substr(32) + " ", plat::TlsResult::kOk},
      {bare.substr(0, 63) + "0", plat::TlsResult::kPinMismatch},
      {bare.substr(0, 62), plat::TlsResult::kBadPin},
      {bare + "00", plat::TlsResult::kBadPin},
      {bare.substr(0, 63) + "g", plat::TlsResult::kBadPin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    EXPECT_EQ(plat::JudgeCertificate({"host", c.pin}, digest, plat::TlsResult::kUntrusted),
              c.expected);
  }
  // Without a pin the chain's verdict stands.
  EXPECT_EQ(plat::JudgeCertificate({"host", ""}, digest, plat::TlsResult::kExpired),
            plat::TlsResult::kExpired);
}

}  // namespace
