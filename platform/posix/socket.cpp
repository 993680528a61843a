// BSD sockets behind the blocking TCP client interface.
#include "platform/socket.h"
#include "platform/stream.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace plat {

namespace {

// Implements the IPv4 TCP client calls on blocking descriptors, which callers hold as Socket
// values. Resolve yields an address already in network byte order, and Connect uses it unchanged.
// Calls that can fail record a code in a per-thread slot that success does not clear, so LastError
// means something only right after a failure, on the same thread. The time-outs from SetTimeouts
// surface as failed sends or receives, whose codes IsTimeout recognises.
class PosixSockets final : public Sockets {
 public:
  bool Startup(uint32_t* error) override {
    // A peer that closes while we send must give an error, not end the
    // process.
    signal(SIGPIPE, SIG_IGN);
    *error = 0;
    return true;
  }

  Socket Create() override {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last_error_ = static_cast<uint32_t>(errno);
      return kNoSocket;
    }
    return fd;
  }

  bool Resolve(const std::string& host, uint32_t* address) override {
    struct in_addr a {};
    // Dotted addresses are settled here without a resolver query; inet_aton returns nonzero on
    // success.
    if (inet_aton(host.c_str(), &a) != 0) {
      *address = a.s_addr;
      return true;
    }
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
      // EAI_SYSTEM means the cause is in errno. Other glibc codes are negative, so the sign is
      // dropped: EAI_NONAME, -2, is kept as 2.
      last_error_ = rc == EAI_SYSTEM ? static_cast<uint32_t>(errno) : static_cast<uint32_t>(-rc);
      if (res != nullptr) freeaddrinfo(res);
      return false;
    }
    *address = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return true;
  }

  bool Connect(Socket s, uint32_t address, uint16_t port) override {
    struct sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    int rc;
    do {
      rc = ::connect(static_cast<int>(s), reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) last_error_ = static_cast<uint32_t>(errno);
    return rc == 0;
  }

  bool SetTimeouts(Socket s, uint32_t send_ms, uint32_t receive_ms) override {
    // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 us. Zero in both
    // fields turns the time-out off.
    struct timeval snd {
      static_cast<time_t>(send_ms / 1000), static_cast<suseconds_t>((send_ms % 1000) * 1000)
    };
    struct timeval rcv {
      static_cast<time_t>(receive_ms / 1000), static_cast<suseconds_t>((receive_ms % 1000) * 1000)
    };
    bool ok = setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) == 0;
    // The call stands before "&& ok" so that the receive time-out is set even when the send one
    // failed.
    ok = setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) == 0 && ok;
    if (!ok) last_error_ = static_cast<uint32_t>(errno);
    return ok;
  }

  // May return less than size, for instance when the time-out strikes after some bytes were taken;
  // the caller sends the rest.
  int Send(Socket s, const void* data, int size) override {
    ssize_t n;
    do {
      n = ::send(static_cast<int>(s), data, static_cast<size_t>(size), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) last_error_ = static_cast<uint32_t>(errno);
    return static_cast<int>(n);
  }

  // Returns 0 when the peer has closed its side; that is no error and leaves the stored code
  // alone.
  int Receive(Socket s, void* buffer, int size) override {
    ssize_t n;
    do {
      n = ::recv(static_cast<int>(s), buffer, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) last_error_ = static_cast<uint32_t>(errno);
    return static_cast<int>(n);
  }

  void Close(Socket s) override { ::close(static_cast<int>(s)); }

  int WaitReadable(Socket s, uint32_t ms) override {
    struct pollfd p {};
    p.fd = static_cast<int>(s);
    p.events = POLLIN;
    int rc = ::poll(&p, 1, static_cast<int>(ms));
    if (rc < 0) {
      // A signal cut the wait short: the caller asks again.
      if (errno == EINTR) return 0;
      last_error_ = static_cast<uint32_t>(errno);
      return -1;
    }
    // poll also reports hang-ups and errors, so 1 means that Receive will not block, not that data
    // is there.
    return rc > 0 ? 1 : 0;
  }

  uint32_t LastError() override { return last_error_; }

 private:
  // Per thread, as WSAGetLastError is.
  static thread_local uint32_t last_error_;
};

thread_local uint32_t PosixSockets::last_error_ = 0;

PosixSockets g_real;

}  // namespace

Sockets& RealSockets() {
  return g_real;
}

bool IsTimeout(uint32_t error) {
  // EAGAIN is what an expired SO_RCVTIMEO or SO_SNDTIMEO gives; ETIMEDOUT comes from TCP itself.
  return error == kStreamTimedOut || error == static_cast<uint32_t>(EAGAIN) ||
         error == static_cast<uint32_t>(EWOULDBLOCK) || error == static_cast<uint32_t>(ETIMEDOUT);
}

}  // namespace plat
