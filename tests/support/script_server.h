// A scripted TCP server on 127.0.0.1 for protocol tests: it plays a table of
// steps (wait for a line, check it, answer bytes, split, pause, close, reset)
// on a thread of the test program and records every byte the client sent.
// A step the client does not meet is recorded as a failure, never a hang.
//
// It knows no protocol. A dialogue is a Script, one per connection:
//
//   testutil::ScriptServer server({{
//       testutil::Send("+OK ready\r\n"),
//       testutil::Expect("USER bob", "+OK\r\n"),
//       testutil::Expect("RETR 1", "+OK\r\nbody\r\n.\r\n").Bytewise(),
//       testutil::ExpectPrefix("QUIT", "").CloseAfterReply(),
//   }});
//   ... run the client against server.Address() ...
//   server.Wait();
//   EXPECT_EQ(server.Failures(), std::vector<std::string>{});
//   EXPECT_EQ(server.Received(0), "USER bob\r\nRETR 1\r\nQUIT\r\n");
//
// Connections are served one after another, each by the next Script; once
// every Script has run the server stops listening. After the last step of a
// Script the server goes on recording until the client closes (or an idle
// limit passes), so bytes the client sends unasked still show in Received().
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

struct ScriptStep {
  enum class Match {
    None,    // act at once, read nothing (greetings, unsolicited data)
    Exact,   // the client's text must equal expect
    Prefix,  // the client's text must begin with expect
    Any,     // take whatever text comes, check nothing
  };

  Match match = Match::None;
  // Compared with what the client sent up to the terminator, the terminator
  // left out (for the default "\n" a carriage return before it as well).
  std::string expect;
  std::string terminator = "\n";
  std::string reply;
  // Sizes of the pieces the reply is sent in; the last size repeats. Empty:
  // one send.
  std::vector<size_t> chunks;
  int gap_ms = 0;        // pause between pieces
  int pause_ms = 0;      // pause before the reply
  bool lf_only = false;  // every "\r\n" of the reply goes out as "\n"
  // Ends the connection after this many bytes of the reply went out (0: before
  // the reply, npos: not at all). close_reset ends it with a reset instead of
  // an orderly close, so the client's next receive fails with an error.
  size_t close_after = npos;
  bool close_reset = false;
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Modifiers, chainable on the builders below.
  ScriptStep& Bytewise() {
    chunks = {1};
    return *this;
  }
  ScriptStep& Chunks(std::vector<size_t> sizes) {
    chunks = std::move(sizes);
    return *this;
  }
  ScriptStep& Gap(int ms) {
    gap_ms = ms;
    return *this;
  }
  ScriptStep& Pause(int ms) {
    pause_ms = ms;
    return *this;
  }
  ScriptStep& LfOnly() {
    lf_only = true;
    return *this;
  }
  ScriptStep& Until(std::string end) {
    terminator = std::move(end);
    return *this;
  }
  ScriptStep& CloseBeforeReply() {
    close_after = 0;
    return *this;
  }
  ScriptStep& CloseAfterReply() {
    close_after = npos - 1;
    return *this;
  }
  ScriptStep& CloseAfter(size_t bytes) {
    close_after = bytes;
    return *this;
  }
  ScriptStep& Reset() {
    close_reset = true;
    if (close_after == npos) close_after = npos - 1;
    return *this;
  }
};

// Sends data without waiting for the client (a greeting, unasked bytes).
ScriptStep Send(std::string data);
// Waits for the client's line (or text up to Until()) and answers reply.
ScriptStep Expect(std::string line, std::string reply);
ScriptStep ExpectPrefix(std::string prefix, std::string reply);
ScriptStep ExpectAny(std::string reply);
// Ends the connection at once.
ScriptStep Close();

using Script = std::vector<ScriptStep>;

class ScriptServer {
 public:
  // Listens on 127.0.0.1 at a free port and starts serving at once.
  explicit ScriptServer(std::vector<Script> connections);
  explicit ScriptServer(Script connection)
      : ScriptServer(std::vector<Script>{std::move(connection)}) {}
  ~ScriptServer();  // stops the thread and closes every socket
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  uint16_t port() const { return port_; }
  std::string Address() const;  // "127.0.0.1:PORT"

  // Waits until every scripted connection has ended, at most timeout_ms
  // (then stops the server). False when it had to be stopped.
  bool Wait(int timeout_ms = 20000);

  // Every byte the client sent on connection n (0-based), in order.
  std::string Received(size_t n = 0) const;
  size_t Accepted() const;
  // One text per unmet step or unexpected event; empty when the dialogue
  // went as scripted.
  std::vector<std::string> Failures() const;

  // A loopback port on which nobody listens (connecting is refused).
  static uint16_t UnusedPort();

 private:
  void Run();
  void Serve(size_t index, intptr_t sock);
  void Fail(const std::string& text);

  std::vector<Script> scripts_;
  intptr_t listener_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
  std::vector<std::string> failures_;
  std::condition_variable finished_;
  bool done_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testutil
