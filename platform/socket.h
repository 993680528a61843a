// Blocking TCP client sockets (Winsock 1.1 on Windows, BSD sockets
// elsewhere), reached through a replaceable object. Error codes are the
// platform's own (WSAGetLastError / errno), read with LastError().
#pragma once
#include <cstdint>
#include <string>

namespace plat {

using Socket = intptr_t;
constexpr Socket kNoSocket = -1;

class Sockets {
 public:
  virtual ~Sockets() = default;
  // Starts the socket library (WSAStartup 1.1); *error gets its result code.
  virtual bool Startup(uint32_t* error) = 0;
  virtual Socket Create() = 0;
  // A dotted IPv4 address as it is, otherwise the host name's first address
  // (network byte order in *address).
  virtual bool Resolve(const std::string& host, uint32_t* address) = 0;
  virtual bool Connect(Socket s, uint32_t address, uint16_t port) = 0;
  virtual bool SetTimeouts(Socket s, uint32_t send_ms, uint32_t receive_ms) = 0;
  // One send call; the bytes sent, or -1.
  virtual int Send(Socket s, const void* data, int size) = 0;
  // One receive call: bytes received, 0 when the peer closed, -1 on error.
  virtual int Receive(Socket s, void* buffer, int size) = 0;
  virtual void Close(Socket s) = 0;
  virtual uint32_t LastError() = 0;
  // Waits at most ms for s to have bytes to receive (or its end or an
  // error, which the next receive then reports): 1 when a receive would not
  // wait, 0 when the time passed, -1 when the wait itself failed. A socket
  // service without a way to wait answers 1, so its reader blocks in the
  // receive as before.
  virtual int WaitReadable(Socket, uint32_t) { return 1; }
};

Sockets& RealSockets();
Sockets& Net();
Sockets* SetSockets(Sockets* sockets);

// Owns one socket and closes it when it goes out of scope, so no early
// return leaks it.
class OwnedSocket {
 public:
  OwnedSocket() = default;
  explicit OwnedSocket(Socket s) : s_(s) {}
  ~OwnedSocket() { Reset(); }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  Socket get() const { return s_; }
  bool valid() const { return s_ != kNoSocket; }
  // Gives the socket up without closing it.
  Socket Release() {
    Socket s = s_;
    s_ = kNoSocket;
    return s;
  }
  // Closes the socket held (if any) and holds s instead.
  void Reset(Socket s = kNoSocket) {
    if (s_ != kNoSocket) Net().Close(s_);
    s_ = s;
  }

 private:
  Socket s_ = kNoSocket;
};

// The step of ConnectTo that failed; Net().LastError() tells why.
enum class ConnectStep { kDone, kCreate, kResolve, kConnect, kTimeouts };

// Creates a socket, resolves the host of server ("host" or "host:port",
// default_port without a suffix), connects and sets both time-outs to
// timeout_ms. On kDone *out holds the connected socket; on any other step
// it holds nothing, as a socket whose time-outs could not be set might wait
// for ever.
ConnectStep ConnectTo(const std::string& server, uint16_t default_port, uint32_t timeout_ms,
                      OwnedSocket* out);

// Splits "host:port" (the optional port suffix of server settings); a name
// without a colon, or with a port that is not 1 to 65535, keeps the whole
// text as host and default_port.
void SplitHostPort(const std::string& server, uint16_t default_port, std::string* host,
                   uint16_t* port);

}  // namespace plat
