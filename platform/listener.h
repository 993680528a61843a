// A TCP listener on the loopback address for the redirect that ends a
// sign-in in the browser (RFC 8252 section 7.3): 127.0.0.1 only, on a port
// the system picks, so nothing beyond this computer can reach it. An
// accepted connection is a socket of the socket service (Net()), read and
// written like any other and closed by its owner.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/socket.h"

namespace plat {

class Listener {
 public:
  virtual ~Listener() = default;
  // Listens at a free port of 127.0.0.1; false with the socket error kept
  // (LastError()).
  virtual bool Open(uint16_t* port) = 0;
  // Waits at most ms for a connection: its socket, or kNoSocket on a
  // time-out (*timed_out true) or an error.
  virtual Socket Accept(uint32_t ms, bool* timed_out) = 0;
  virtual uint32_t LastError() const = 0;
};

// A listener of the platform; closed when it goes.
std::unique_ptr<Listener> NewLoopbackListener();

}  // namespace plat
