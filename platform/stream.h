// The bytes of one connection as the protocol clients read and write them,
// plain over the socket service or secured by TLS (platform/tls.h). A
// stream never throws: a failed call answers -1 and LastError() says why.
#pragma once
#include <cstdint>

#include "platform/socket.h"

namespace plat {

class Stream {
 public:
  virtual ~Stream() = default;
  // One send: the bytes taken (at least one), or -1.
  virtual int Send(const void* data, int size) = 0;
  // One receive: bytes received, 0 when the peer closed, -1 on error.
  virtual int Receive(void* buffer, int size) = 0;
  // The error of the last failed call: the socket service's code, or for a
  // secured stream whose peer broke the protocol, kStreamProtocolError.
  virtual uint32_t LastError() = 0;
  // True while bytes received from the socket wait inside the stream (a
  // decrypted record not yet handed out, or the start of the next one), so
  // that a wait on the socket alone would not see them.
  virtual bool Buffered() const { return false; }
};

// Not a code of either platform's socket library.
constexpr uint32_t kStreamProtocolError = 0x7E110001u;

// The socket itself, through the socket service in use (Net()).
class SocketStream final : public Stream {
 public:
  explicit SocketStream(Socket s) : socket_(s) {}
  int Send(const void* data, int size) override { return Net().Send(socket_, data, size); }
  int Receive(void* buffer, int size) override { return Net().Receive(socket_, buffer, size); }
  uint32_t LastError() override { return Net().LastError(); }
  Socket socket() const { return socket_; }

 private:
  Socket socket_;
};

}  // namespace plat
