// Client sockets against small loopback listeners written here with the
// system's own calls: name resolution, a refused connection, a receive that
// times out, and data both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/socket.h"
#include "platform/thread.h"

#ifdef _WIN32
#include <winsock2.h>
using NativeSocket = SOCKET;
using socklen_t = int;
constexpr NativeSocket kBad = INVALID_SOCKET;
void CloseNative(NativeSocket s) {
  closesocket(s);
}
constexpr uint32_t kRefused = WSAECONNREFUSED;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
constexpr NativeSocket kBad = -1;
void CloseNative(NativeSocket s) {
  close(s);
}
constexpr uint32_t kRefused = ECONNREFUSED;
#endif

namespace {

// The code left by a receive that ran out of time differs by system. POSIX allows EAGAIN and
// EWOULDBLOCK to be different numbers, so both are accepted.
bool IsTimeout(uint32_t code) {
#ifdef _WIN32
  return code == WSAETIMEDOUT;
#else
  return code == EAGAIN || code == EWOULDBLOCK;
#endif
}

// A listener on 127.0.0.1 and an ephemeral port. Serve() accepts one client
// on a thread of its own and, in echo mode, sends back what it receives
// until the client goes; in silent mode it only waits for the client to go;
// in greeting mode it sends one line and closes.
class Listener {
 public:
  enum Mode { kEcho, kSilent, kGreetAndClose };

  // Port 0 lets the system choose a free port, and getsockname then tells which. With listen_now
  // false the port is only reserved, which gives the refusal tests a number to use.
  explicit Listener(bool listen_now = true) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // From here the system completes a client's connection by itself, so a test may connect before
    // the serving thread has reached accept.
    if (listen_now) listen(fd_, 1);
  }
  ~Listener() {
    // The thread works on this object, so destruction waits up to about 10 seconds for it. Tests
    // close their client socket first, since that is what ends the receive loop in Run.
    for (int i = 0; i < 1000 && serving_.load(); ++i) plat::SleepMs(10);
    if (fd_ != kBad) CloseNative(fd_);
  }
  uint16_t port() const { return port_; }
  void CloseNow() {
    CloseNative(fd_);
    // Marks the socket as closed, so the destructor does not close it a second time.
    fd_ = kBad;
  }

  bool Serve(Mode mode) {
    mode_ = mode;
    // Set before the thread starts. If the thread set it, a destructor running early could see
    // false and not wait.
    serving_ = true;
    return plat::StartThread(Run, this, 64 * 1024);
  }

 private:
  static uint32_t Run(void* p) {
    auto* self = static_cast<Listener*>(p);
    NativeSocket c = accept(self->fd_, nullptr, nullptr);
    if (c != kBad && self->mode_ == kGreetAndClose) {
      send(c, "+OK ready\r\n", 11, 0);
    } else if (c != kBad) {
      char buf[4096];
      for (;;) {
        int n = static_cast<int>(recv(c, buf, sizeof buf, 0));
        // 0 means the client closed its side, a negative result an error; either one ends the
        // service.
        if (n <= 0) break;
        // In silent mode the first condition is false, so the data is read and dropped without a
        // reply.
        if (self->mode_ == kEcho && send(c, buf, n, 0) != n) break;
      }
    }
    if (c != kBad) CloseNative(c);
    // Must stay the last use of self, because the destructor may finish as soon as it sees false.
    self->serving_ = false;
    return 0;
  }

  NativeSocket fd_ = kBad;
  uint16_t port_ = 0;
  Mode mode_ = kEcho;
  std::atomic<bool> serving_{false};
};

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts at 1 so that the check below proves Startup wrote a 0.
    uint32_t error = 1;
    ASSERT_TRUE(net.Startup(&error));
    EXPECT_EQ(error, 0u);
  }

  // Leaves the time-outs to the caller. The address goes from Resolve to Connect unchanged, in
  // network byte order.
  plat::Socket Connected(uint16_t port) {
    plat::Socket s = net.Create();
    EXPECT_NE(s, plat::kNoSocket);
    uint32_t address = 0;
    EXPECT_TRUE(net.Resolve("127.0.0.1", &address));
    EXPECT_TRUE(net.Connect(s, address, port)) << net.LastError();
    return s;
  }

  plat::Sockets& net = plat::Net();
};

TEST_F(SocketTest, ResolvesAddressesAndNames) {
  struct Case {
    const char* host;
    uint32_t expect;  // host byte order; 0: any 127.x.x.x address
  } cases[] = {
      {"127.0.0.1", 0x7f000001u},
      {"10.1.2.3", 0x0a010203u},
      {"255.255.255.255", 0xffffffffu},
      {"localhost", 0},
  };
  for (const Case& c : cases) {
    uint32_t address = 0;
    ASSERT_TRUE(net.Resolve(c.host, &address)) << c.host << " " << net.LastError();
    if (c.expect != 0) {
      EXPECT_EQ(ntohl(address), c.expect) << c.host;
    } else {
      // The name may map to any loopback address, so only the top byte is compared: 0x7f000001 >>
      // 24 is 127.
      EXPECT_EQ(ntohl(address) >> 24, 127u) << c.host;
    }
  }
  uint32_t address = 0;
  EXPECT_FALSE(net.Resolve("", &address));
}

TEST_F(SocketTest, RefusedConnectionGivesTheSystemCode) {
  Listener closed(false);
  uint16_t port = closed.port();
  // The port was in use a moment ago and now has no listener, so the connect is refused at once.
  closed.CloseNow();
  plat::Socket s = net.Create();
  ASSERT_NE(s, plat::kNoSocket);
  EXPECT_FALSE(net.Connect(s, htonl(0x7f000001u), port));
  EXPECT_EQ(net.LastError(), kRefused);
  net.Close(s);
}

TEST_F(SocketTest, ReceiveTimesOutWithoutData) {
  Listener server;
  ASSERT_TRUE(server.Serve(Listener::kSilent));
  plat::Socket s = Connected(server.port());
  ASSERT_TRUE(net.SetTimeouts(s, 200, 200));
  char buf[16];
  // -1 tells a time-out from a closed peer, which would give 0. The server keeps the connection
  // open and sends nothing, so only the 200 ms limit can end this call.
  EXPECT_EQ(net.Receive(s, buf, sizeof buf), -1);
  EXPECT_TRUE(IsTimeout(net.LastError())) << net.LastError();
  net.Close(s);
}

TEST_F(SocketTest, DataGoesBothWaysAndTheEndIsSeen) {
  Listener server;
  ASSERT_TRUE(server.Serve(Listener::kEcho));
  plat::Socket s = Connected(server.port());
  ASSERT_TRUE(net.SetTimeouts(s, 5000, 5000));
  std::string sent;
  // The lines add up to 9890 bytes (10 of 8, 90 of 9 and 900 of 10), more than either side's
  // buffer, so the echo needs several passes. All of it is sent before any is read, so a much
  // larger text could leave both ends blocked in send.
  for (int i = 0; i < 1000; ++i) sent += "line " + std::to_string(i) + "\r\n";
  int done = 0;
  while (done < static_cast<int>(sent.size())) {
    int n = net.Send(s, sent.data() + done, static_cast<int>(sent.size()) - done);
    ASSERT_GT(n, 0) << net.LastError();
    // Send may take only part of the text, so the next call starts after what was accepted.
    done += n;
  }
  std::string got;
  char buf[1500];
  while (got.size() < sent.size()) {
    int n = net.Receive(s, buf, sizeof buf);
    ASSERT_GT(n, 0) << net.LastError();
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, sent);
  net.Close(s);
}

// The connect sequence of the protocol clients: a connected socket whose
// time-outs are in force, or the step that failed with nothing left open.
TEST_F(SocketTest, ConnectToGivesATimedSocketOrTheStepThatFailed) {
  Listener server;
  ASSERT_TRUE(server.Serve(Listener::kSilent));
  plat::OwnedSocket sock;
  // The address carries its own port, so the default of 1 must be ignored. The 200 ms limit is
  // shown to be in force by the receive below.
  ASSERT_EQ(plat::ConnectTo("127.0.0.1:" + std::to_string(server.port()), 1, 200, &sock),
            plat::ConnectStep::kDone)
      << net.LastError();
  ASSERT_TRUE(sock.valid());
  char buf[16];
  EXPECT_EQ(net.Receive(sock.get(), buf, sizeof buf), -1);
  EXPECT_TRUE(IsTimeout(net.LastError())) << net.LastError();
  // Closing the client ends the serving thread's loop, and leaves sock empty for the failing calls
  // that follow.
  sock.Reset();

  Listener closed(false);
  const uint16_t port = closed.port();
  closed.CloseNow();
  // The default port counts only without a suffix.
  EXPECT_EQ(plat::ConnectTo("127.0.0.1", port, 200, &sock), plat::ConnectStep::kConnect);
  EXPECT_EQ(net.LastError(), kRefused);
  EXPECT_FALSE(sock.valid());
  EXPECT_EQ(plat::ConnectTo("", port, 200, &sock), plat::ConnectStep::kResolve);
  EXPECT_FALSE(sock.valid());
}

TEST_F(SocketTest, PeerThatClosesGivesZero) {
  Listener server;
  ASSERT_TRUE(server.Serve(Listener::kGreetAndClose));
  plat::Socket s = Connected(server.port());
  ASSERT_TRUE(net.SetTimeouts(s, 5000, 5000));
  std::string got;
  char buf[64];
  int n = 0;
  while ((n = net.Receive(s, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  // The loop also ends on -1, so this check separates an orderly close from a time-out or an
  // error.
  EXPECT_EQ(n, 0) << net.LastError();
  EXPECT_EQ(got, "+OK ready\r\n");
  net.Close(s);
}

}  // namespace
