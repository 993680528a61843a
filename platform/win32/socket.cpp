// Winsock 1.1 blocking TCP clients. Time-outs are SO_SNDTIMEO/SO_RCVTIMEO in
// milliseconds; a timed-out call fails with WSAETIMEDOUT. The error of the
// last failed call is kept per thread, so a log line written in between
// cannot overwrite it.
#include "platform/socket.h"
#include "platform/stream.h"

#include <windows.h>
#include <winsock.h>

namespace plat {

namespace {

// A call that succeeds leaves the old value in place, so this tells something only right after a
// call that reported failure.
thread_local uint32_t t_last_error = 0;

SOCKET S(Socket s) {
  return static_cast<SOCKET>(s);
}

class WinSockets final : public Sockets {
 public:
  bool Startup(uint32_t* error) override {
    WSADATA data;
    // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before it has
    // succeeded, so Keep() is not used here.
    int rc = WSAStartup(MAKEWORD(1, 1), &data);
    *error = static_cast<uint32_t>(rc);
    if (rc != 0) t_last_error = static_cast<uint32_t>(rc);
    return rc == 0;
  }

  Socket Create() override {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      Keep();
      return kNoSocket;
    }
    return static_cast<Socket>(s);
  }

  // Both the numeric and the looked-up result are in network byte order, and Connect stores them
  // unconverted. The output is written only on success.
  bool Resolve(const std::string& host, uint32_t* address) override {
    // gethostbyname takes an empty name for the local machine, so it is refused before any lookup.
    if (host.empty()) {
      t_last_error = WSAHOST_NOT_FOUND;
      return false;
    }
    unsigned long a = inet_addr(host.c_str());
    // inet_addr answers INADDR_NONE both for a bad text and for the
    // broadcast address itself.
    if (a != INADDR_NONE || host == "255.255.255.255") {
      *address = static_cast<uint32_t>(a);
      return true;
    }
    hostent* he = gethostbyname(host.c_str());
    if (he == nullptr || he->h_addrtype != AF_INET || he->h_length != 4 ||
        he->h_addr_list == nullptr || he->h_addr_list[0] == nullptr) {
      Keep();
      // A lookup that succeeds with an unusable entry may leave no error code; this keeps a false
      // result from coming with code 0.
      if (t_last_error == 0) t_last_error = WSAHOST_NOT_FOUND;
      return false;
    }
    uint32_t found = 0;
    // The hostent belongs to Winsock and the thread's next lookup may overwrite it, so the address
    // is copied out.
    memcpy(&found, he->h_addr_list[0], sizeof found);
    *address = found;
    return true;
  }

  bool Connect(Socket s, uint32_t address, uint16_t port) override {
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = address;
    if (::connect(S(s), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      Keep();
      return false;
    }
    return true;
  }

  // Both options are tried even if the first fails; when both fail, the receive error is the one
  // kept. Winsock takes 0 as no time-out.
  bool SetTimeouts(Socket s, uint32_t send_ms, uint32_t receive_ms) override {
    DWORD snd = send_ms;
    DWORD rcv = receive_ms;
    bool ok = setsockopt(S(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&snd),
                         sizeof snd) == 0;
    if (!ok) Keep();
    bool ok2 = setsockopt(S(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&rcv),
                          sizeof rcv) == 0;
    if (!ok2) Keep();
    return ok && ok2;
  }

  // May accept fewer bytes than asked; a caller with more to send loops, as
  // SchannelStream::SendAllRaw does.
  int Send(Socket s, const void* data, int size) override {
    int n = ::send(S(s), static_cast<const char*>(data), size, 0);
    if (n == SOCKET_ERROR) {
      Keep();
      return -1;
    }
    return n;
  }

  // 0 means the peer closed its side in order, -1 that an error was kept.
  int Receive(Socket s, void* buffer, int size) override {
    int n = ::recv(S(s), static_cast<char*>(buffer), size, 0);
    if (n == SOCKET_ERROR) {
      Keep();
      return -1;
    }
    return n;
  }

  void Close(Socket s) override {
    if (s != kNoSocket) closesocket(S(s));
  }

  uint32_t LastError() override { return t_last_error; }

  // 1 for readable, 0 when the time ran out, -1 on error. A connection closed by the peer also
  // counts as readable, and Receive then returns 0.
  int WaitReadable(Socket s, uint32_t ms) override {
    fd_set read_set;
    FD_ZERO(&read_set);
    FD_SET(S(s), &read_set);
    timeval tv;
    tv.tv_sec = static_cast<long>(ms / 1000);
    // The remainder goes in as microseconds: 2500 ms becomes 2 s and 500000 us.
    tv.tv_usec = static_cast<long>(ms % 1000) * 1000;
    int rc = ::select(0, &read_set, nullptr, nullptr, &tv);
    if (rc == SOCKET_ERROR) {
      Keep();
      return -1;
    }
    return rc > 0 ? 1 : 0;
  }

 private:
  // Must run straight after the failed call, before another Winsock call can replace the code.
  static void Keep() { t_last_error = static_cast<uint32_t>(WSAGetLastError()); }
};

WinSockets g_real;

}  // namespace

Sockets& RealSockets() {
  return g_real;
}

// Covers both sources: a stream's own deadline running out and a socket call timing out.
bool IsTimeout(uint32_t error) {
  return error == kStreamTimedOut || error == static_cast<uint32_t>(WSAETIMEDOUT);
}

}  // namespace plat
