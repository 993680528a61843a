// The loopback listener over BSD sockets; poll bounds each wait.
#include "platform/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// Binds one IPv4 stream socket and hands out its connections one at a time. Open comes first, as
// it creates the descriptor that Accept polls and the destructor closes. A failed system call
// leaves its errno in error_ for LastError.
class PosixListener final : public Listener {
 public:
  ~PosixListener() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool Open(uint16_t* port) override {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port passed to bind is 0 and the system chooses one; getsockname then
    // overwrites addr with the port really bound.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      error_ = static_cast<uint32_t>(errno);
      return false;
    }
    *port = ntohs(addr.sin_port);
    return true;
  }

  Socket Accept(uint32_t ms, bool* timed_out) override {
    *timed_out = false;
    pollfd p{fd_, POLLIN, 0};
    // poll takes a signed int and waits forever on a negative one, so 0xFFFFFFFF is cut to
    // 0x7FFFFFFF, about 24.8 days.
    int n = ::poll(&p, 1, ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms));
    if (n == 0) {
      *timed_out = true;
      return kNoSocket;
    }
    // When poll fails, accept4 is skipped and errno below is still poll's.
    int s = n > 0 ? ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (s < 0) {
      error_ = static_cast<uint32_t>(errno);
      // Interrupted or a connection that went away before it was taken:
      // as a time-out, the caller waits on.
      *timed_out = errno == EINTR || errno == ECONNABORTED || errno == EAGAIN;
      return kNoSocket;
    }
    return s;
  }

  uint32_t LastError() const override { return error_; }

 private:
  int fd_ = -1;
  uint32_t error_ = 0;
};

}  // namespace

std::unique_ptr<Listener> NewLoopbackListener() {
  return std::make_unique<PosixListener>();
}

}  // namespace plat
