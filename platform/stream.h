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
  // secured stream whose peer broke the protocol, kStreamProtocolError, or
  // kStreamTimedOut once its deadline passed.
  virtual uint32_t LastError() = 0;
  // True while bytes received from the socket wait inside the stream (a
  // decrypted record not yet handed out, or the start of the next one), so
  // that a wait on the socket alone would not see them.
  virtual bool Buffered() const { return false; }
  // Bounds the calls from now on by a tick of plat::TickMs (0: no bound):
  // no receive or send of the connection underneath starts after it, and
  // the time-outs of one that starts are cut to what is left. A secured
  // stream may need many of them for one call (a record dripped a byte at
  // a time, records without data such as session tickets or new keys), so
  // only the stream itself can keep the bound; the plain one leaves it to
  // its reader.
  virtual void SetDeadline(uint64_t tick) { (void)tick; }
};

// Not codes of either platform's socket library.
constexpr uint32_t kStreamProtocolError = 0x7E110001u;
constexpr uint32_t kStreamTimedOut = 0x7E110002u;

// True for kStreamTimedOut and for the socket service's own code of a call
// that waited its whole time-out (EAGAIN on Linux, WSAETIMEDOUT on Windows).
bool IsTimeout(uint32_t error);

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
