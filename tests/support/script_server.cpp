// The scripted loopback server of the protocol tests. It uses the system's
// own sockets (not the program's platform layer, which is what is under
// test). Every wait is bounded, so a client that goes silent or wrong ends
// as a recorded failure.
#include "support/script_server.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using SockLen = int;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using SockLen = socklen_t;
#endif

namespace testutil {

namespace {

#if defined(_WIN32)
using RawSocket = SOCKET;
const RawSocket kBad = INVALID_SOCKET;
void CloseRaw(RawSocket s) {
  closesocket(s);
}
const int kSendFlags = 0;
const int kShutSend = SD_SEND;
// Winsock stays started for the life of the test program.
void SocketsUp() {
  // The static's initialiser runs WSAStartup at the first call only, so each server and
  // UnusedPort() can call this freely.
  static bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using RawSocket = int;
const RawSocket kBad = -1;
void CloseRaw(RawSocket s) {
  close(s);
}
// Without this flag, sending to a client that has gone away would raise SIGPIPE and end the whole
// test program; with it send() just fails and Serve handles that.
const int kSendFlags = MSG_NOSIGNAL;
const int kShutSend = SHUT_WR;
void SocketsUp() {}
#endif

// A line the client must send within this long; afterwards the step fails.
constexpr int kIdleMs = 30000;
// The longest single wait on a socket, so the loops notice stop_ soon, and the unit in which idle
// time is counted: 30000 / 50 gives 600 empty polls.
constexpr int kPollMs = 50;

// Sockets are kept as intptr_t in the header, which so needs no system socket header.
RawSocket Raw(intptr_t s) {
  return static_cast<RawSocket>(s);
}

// Waits until s is readable: 1 readable, 0 not within ms, -1 error.
int WaitReadable(RawSocket s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv;
  // 1250 ms becomes 1 s and 250000 us.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  int r = select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string Printable(const std::string& text) {
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so 0xe9 is printed as \xe9 and not
  // sign-extended.
  for (unsigned char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

ScriptStep Make(ScriptStep::Match match, std::string expect, std::string reply) {
  ScriptStep step;
  step.match = match;
  step.expect = std::move(expect);
  step.reply = std::move(reply);
  return step;
}

}  // namespace

ScriptStep Send(std::string data) {
  return Make(ScriptStep::Match::None, "", std::move(data));
}
ScriptStep Expect(std::string line, std::string reply) {
  return Make(ScriptStep::Match::Exact, std::move(line), std::move(reply));
}
ScriptStep ExpectPrefix(std::string prefix, std::string reply) {
  return Make(ScriptStep::Match::Prefix, std::move(prefix), std::move(reply));
}
ScriptStep ExpectAny(std::string reply) {
  return Make(ScriptStep::Match::Any, "", std::move(reply));
}
ScriptStep Close() {
  // With no match and a close_after of 0, Serve reads nothing, sends nothing and goes straight to
  // the orderly close. The step is copied out before the temporary ends.
  return Send("").CloseBeforeReply();
}

ScriptServer::ScriptServer(std::vector<Script> connections) : scripts_(std::move(connections)) {
  SocketsUp();
  RawSocket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  SockLen len = sizeof addr;
  // The port is already listening when the constructor returns, so a client may connect before the
  // thread reaches accept(); it waits in the backlog. getsockname() must follow bind(), which
  // picks the free port.
  if (s == kBad || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s, 8) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (s != kBad) CloseRaw(s);
    // No thread exists yet, so no lock is needed. Setting done_ makes Wait() return at once and
    // leaves the reason in Failures().
    failures_.push_back("cannot listen on 127.0.0.1");
    done_ = true;
    return;
  }
  listener_ = static_cast<intptr_t>(s);
  port_ = ntohs(addr.sin_port);
  // Started last, since Run() reads listener_ without a lock.
  thread_ = std::thread([this] { Run(); });
}

ScriptServer::~ScriptServer() {
  // Must come before the join: Run() and Serve() leave their loops only when they see it or when
  // the dialogue ends.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string ScriptServer::Address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

bool ScriptServer::Wait(int timeout_ms) {
  bool finished;
  {
    // The lock has to be released before Fail() below, which takes the same mutex, and before the
    // join, since Run() needs it to finish.
    std::unique_lock<std::mutex> lock(mutex_);
    finished =
        finished_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return done_; });
  }
  if (!finished) {
    Fail("the dialogue did not end in time");
    stop_ = true;
  }
  // Once the thread is gone, the transcript and the failures no longer change.
  if (thread_.joinable()) thread_.join();
  return finished;
}

std::string ScriptServer::Received(size_t n) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A connection that was never accepted reads as empty, just like one on which the client sent
  // nothing; Accepted() tells them apart.
  return n < received_.size() ? received_[n] : std::string();
}

size_t ScriptServer::Accepted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_.size();
}

std::vector<std::string> ScriptServer::Failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

void ScriptServer::Fail(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.push_back(text);
}

uint16_t ScriptServer::UnusedPort() {
  SocketsUp();
  RawSocket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  SockLen len = sizeof addr;
  uint16_t port = 0;
  // The system hands out a free port; once this socket is closed nobody
  // listens there, so connecting is refused.
  if (s != kBad && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (s != kBad) CloseRaw(s);
  return port;
}

void ScriptServer::Run() {
  RawSocket listener = Raw(listener_);
  for (size_t index = 0; index < scripts_.size() && !stop_; ++index) {
    RawSocket client = kBad;
    while (!stop_) {
      int r = WaitReadable(listener, kPollMs);
      if (r < 0) break;
      if (r == 0) continue;
      client = accept(listener, nullptr, nullptr);
      break;
    }
    // Reached without a client after a stop or a socket error; the remaining scripts are then not
    // played.
    if (client == kBad) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The entry must exist before Serve() runs, as it appends to received_[index]; one entry per
      // round keeps the two in step.
      received_.emplace_back();
    }
    int one = 1;
    // Otherwise the system may hold back small pieces and join them, and a reply split by chunks
    // would not arrive split.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    Serve(index, static_cast<intptr_t>(client));
  }
  CloseRaw(listener);
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the mutex, so that Wait() cannot miss the notification between testing done_ and
  // going to sleep. The listener is closed by then.
  done_ = true;
  finished_.notify_all();
}

void ScriptServer::Serve(size_t index, intptr_t sock_value) {
  RawSocket sock = Raw(sock_value);
  std::string pending;  // received, not yet matched against a step
  bool peer_closed = false;

  // Receives once (bounded by the poll interval); false when the client
  // closed or failed.
  auto receive_some = [&](int wait_ms) -> int {
    // The result is 1 when bytes came, 0 when the wait ran out and -1 on a close or an error.
    int r = WaitReadable(sock, wait_ms);
    if (r <= 0) return r;
    char buf[4096];
    int got = static_cast<int>(recv(sock, buf, sizeof buf, 0));
    if (got <= 0) {
      peer_closed = true;
      return -1;
    }
    pending.append(buf, static_cast<size_t>(got));
    // Only received_ needs the lock, because the test's thread may read it meanwhile; pending
    // belongs to this thread.
    std::lock_guard<std::mutex> lock(mutex_);
    received_[index].append(buf, static_cast<size_t>(got));
    return 1;
  };

  // Ends the connection: an orderly close keeps recording what the client
  // still sends (its goodbye) until it closes too.
  auto finish = [&](bool reset) {
    if (reset) {
      linger lg;
      // Lingering switched on with a time of zero makes the close send a reset instead of the
      // normal end of stream.
      lg.l_onoff = 1;
      lg.l_linger = 0;
      setsockopt(sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
    } else {
      // Shuts the sending side only: the client sees the end of the stream while its last bytes
      // can still be received.
      shutdown(sock, kShutSend);
      int idle = 0;
      while (!peer_closed && !stop_ && idle < kIdleMs) {
        int r = receive_some(kPollMs);
        if (r < 0) break;
        idle = r == 0 ? idle + kPollMs : 0;
      }
    }
    CloseRaw(sock);
  };

  const Script& script = scripts_[index];
  for (size_t n = 0; n < script.size(); ++n) {
    const ScriptStep& step = script[n];
    const std::string where = "connection " + std::to_string(index) + " step " + std::to_string(n);
    if (step.match != ScriptStep::Match::None) {
      size_t at;
      int idle = 0;
      // Searching before receiving lets lines that arrived together serve several steps without
      // another wait.
      while ((at = pending.find(step.terminator)) == std::string::npos) {
        if (peer_closed || stop_ || idle >= kIdleMs) break;
        int r = receive_some(kPollMs);
        if (r < 0) break;
        // Counts quiet time in a row; whatever arrives sets it back to 0, so a slow but active
        // client is not cut off.
        idle = r == 0 ? idle + kPollMs : 0;
      }
      if (at == std::string::npos) {
        std::string why = peer_closed ? "the client closed" : "nothing came";
        Fail(where + ": waiting for \"" + Printable(step.expect) + "\", " + why +
             (pending.empty() ? "" : " after \"" + Printable(pending) + "\""));
        // An unmet step ends this script, but Run() still goes on to the next connection.
        finish(false);
        return;
      }
      std::string text = pending.substr(0, at);
      // Only the matched part goes: of "A\r\nB\r\n" the text is "A\r", cut to "A" below, and
      // "B\r\n" stays for the next step.
      pending.erase(0, at + step.terminator.size());
      if (step.terminator == "\n" && !text.empty() && text.back() == '\r') text.pop_back();
      bool ok = step.match == ScriptStep::Match::Any ||
                (step.match == ScriptStep::Match::Exact && text == step.expect) ||
                (step.match == ScriptStep::Match::Prefix &&
                 text.compare(0, step.expect.size(), step.expect) == 0);
      if (!ok) {
        Fail(where + ": expected \"" + Printable(step.expect) + "\", got \"" + Printable(text) +
             "\"");
        finish(false);
        return;
      }
    }
    SleepMs(step.pause_ms);

    std::string reply = step.reply;
    if (step.lf_only) {
      std::string bare;
      for (size_t i = 0; i < reply.size(); ++i) {
        // Drops a carriage return only in front of a line feed: "a\r\n\rb" becomes "a\n\rb". The
        // limit and chunk sizes below count the converted bytes.
        if (reply[i] == '\r' && i + 1 < reply.size() && reply[i + 1] == '\n') continue;
        bare += reply[i];
      }
      reply = bare;
    }
    // Both npos and the npos - 1 of CloseAfterReply() exceed any reply and so send all of it; they
    // differ only in the check after the loop.
    size_t limit = step.close_after < reply.size() ? step.close_after : reply.size();
    size_t sent = 0;
    size_t piece_index = 0;
    bool send_failed = false;
    while (sent < limit && !stop_) {
      size_t piece = limit - sent;
      if (!step.chunks.empty()) {
        // Chunks {2, 3} send a reply of 9 bytes as 2, 3, 3 and 1: past the end of the list the
        // last size repeats, and the final piece is cut to what is left.
        size_t want =
            step.chunks[piece_index < step.chunks.size() ? piece_index : step.chunks.size() - 1];
        // A piece of no bytes would make no progress, and a send() result of 0 counts as a failure
        // below.
        if (want == 0) want = 1;
        if (want < piece) piece = want;
        ++piece_index;
      }
      int r =
          static_cast<int>(send(sock, reply.data() + sent, static_cast<int>(piece), kSendFlags));
      if (r <= 0) {
        send_failed = true;
        break;
      }
      // send() may take less than offered; the next round goes on from there with the next chunk
      // size.
      sent += static_cast<size_t>(r);
      if (sent < limit) SleepMs(step.gap_ms);
    }
    if (send_failed) {
      // The client may well go away without reading (after a goodbye);
      // what it sent is in the transcript either way.
      finish(false);
      return;
    }
    if (step.close_after != ScriptStep::npos) {
      finish(step.close_reset);
      return;
    }
  }
  finish(false);
}

}  // namespace testutil
