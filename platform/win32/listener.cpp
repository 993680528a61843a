// The loopback listener over Winsock 1.1; select bounds each wait.
#include "platform/listener.h"

#include <windows.h>
#include <winsock.h>

namespace plat {

namespace {

class WinListener final : public Listener {
 public:
  ~WinListener() override {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }

  bool Open(uint16_t* port) override {
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (s_ == INVALID_SOCKET || ::bind(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s_, 4) != 0 || ::getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      error_ = static_cast<uint32_t>(WSAGetLastError());
      return false;
    }
    *port = ntohs(addr.sin_port);
    return true;
  }

  Socket Accept(uint32_t ms, bool* timed_out) override {
    *timed_out = false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s_, &set);
    timeval tv;
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    int n = ::select(0, &set, nullptr, nullptr, &tv);
    if (n == 0) {
      *timed_out = true;
      return kNoSocket;
    }
    SOCKET c = n > 0 ? ::accept(s_, nullptr, nullptr) : INVALID_SOCKET;
    if (c == INVALID_SOCKET) {
      error_ = static_cast<uint32_t>(WSAGetLastError());
      return kNoSocket;
    }
    return static_cast<Socket>(c);
  }

  uint32_t LastError() const override { return error_; }

 private:
  SOCKET s_ = INVALID_SOCKET;
  uint32_t error_ = 0;
};

}  // namespace

std::unique_ptr<Listener> NewLoopbackListener() {
  return std::make_unique<WinListener>();
}

}  // namespace plat
