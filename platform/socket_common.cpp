// The optional ":port" suffix of server settings and the connect sequence of
// the protocol clients, common to all platforms.
#include <cstdlib>
#include <string>

#include "platform/socket.h"

namespace plat {

// Parses a server setting into host and port, then connects through the socket service in use. The
// outputs start as the whole text and the default port, so a suffix that is rejected needs no
// error path and ConnectTo never sees a parsing failure.
void SplitHostPort(const std::string& server, uint16_t default_port, std::string* host,
                   uint16_t* port) {
  *host = server;
  *port = default_port;
  size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= server.size()) return;
  const std::string digits = server.substr(colon + 1);
  // Digits only, as strtol would also take a sign or leading spaces; at most five, so the value
  // stays within long.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return;
  long value = std::strtol(digits.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return;
  *host = server.substr(0, colon);
  *port = static_cast<uint16_t>(value);
}

ConnectStep ConnectTo(const std::string& server, uint16_t default_port, uint32_t timeout_ms,
                      OwnedSocket* out) {
  out->Reset();
  Sockets& net = Net();
  OwnedSocket sock(net.Create());
  if (!sock.valid()) return ConnectStep::kCreate;
  std::string host;
  uint16_t port = default_port;
  SplitHostPort(server, default_port, &host, &port);
  uint32_t address = 0;
  if (!net.Resolve(host, &address)) return ConnectStep::kResolve;
  if (!net.Connect(sock.get(), address, port)) return ConnectStep::kConnect;
  if (!net.SetTimeouts(sock.get(), timeout_ms, timeout_ms)) return ConnectStep::kTimeouts;
  // Release comes first so that only *out closes the socket; every earlier return lets sock close
  // it.
  out->Reset(sock.Release());
  return ConnectStep::kDone;
}

}  // namespace plat
