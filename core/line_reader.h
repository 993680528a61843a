// The command/reply layer shared by the POP3 session and the SMTP sender: a
// buffered reader over one socket that hands out reply lines and keeps the
// bytes that follow a line for the next read, and printf-style commands sent
// in one call. A budget bounds a whole reply in bytes and time; a read past
// it fails and says which bound ran out.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/socket.h"
#include "platform/stream.h"

namespace core {

constexpr size_t kCommandChars = 2047;

// Which bound a failed read ran into: the reply budget's bytes or time, or
// the deadline of the whole session.
enum class Budget { kWithin, kBytes, kTime, kSession };

class LineReader {
 public:
  explicit LineReader(plat::Socket socket) : socket_(socket), plain_(socket), stream_(&plain_) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads from stream from now on (nullptr: the socket itself again), for a
  // session that turns to TLS. False, and nothing changed, while bytes that
  // came before are still buffered: they were not secured, and a server
  // that sent them ahead of its TLS reply is not to be believed.
  bool UseStream(plat::Stream* stream);
  plat::Stream& stream() { return *stream_; }
  // True while received bytes wait in the buffer.
  bool Pending() const { return start_ != end_; }
  // Waits at most ms for something to read (buffered here or in the
  // stream, or arriving on the socket): 1 when a read would not wait, 0
  // when the time passed, -1 when the wait failed. A session that holds a
  // connection open between commands waits here in short slices, so it
  // can look at its stop flag in between.
  int WaitReadable(uint32_t ms);

  // Reads up to and including a line feed. The line feed, and a carriage
  // return right before it, become the terminating zero: true. When size
  // bytes arrived without a line feed, or the connection failed or ended,
  // or the budget ran out, the bytes read so far are terminated: false. A
  // line that did not fit leaves its rest to the next read.
  bool ReadLine(char* buffer, size_t size);

  // One byte; false on error, end of the connection or the end of the
  // budget (*closed is true only for an orderly end).
  bool ReadByte(uint8_t* byte, bool* closed = nullptr);

  // Like one receive call: first whatever is buffered, else one receive of
  // at most size bytes. Bytes received, 0 when the peer closed, -1 on error
  // or when the budget ran out.
  int Receive(void* buffer, int size);

  // Bounds what is read from now on until the next call: at most bytes
  // handed out (0: no bound) and no receive started after ms have passed
  // (0: no bound). A receive already waiting on the plain socket ends by
  // the socket's own time-out, so a reply takes at most ms plus one receive
  // time-out; a secured stream is given the deadline itself and cuts its
  // receives to it. The session's deadline (below) cuts the budget too,
  // unless within_session is false: a reply that must not be lost once the
  // peer acted on the command (a gateway that took a text).
  void SetReplyBudget(uint64_t bytes, uint32_t ms, bool within_session = true);
  // Bounds every read from now on by the tick of plat::TickMs (0: none), on
  // top of each reply's budget: the whole visit or delivery run.
  void SetSessionDeadline(uint64_t tick);
  void ClearReplyBudget() { SetReplyBudget(0, 0); }
  // The bound a read ran into since the budget was set; kWithin while none.
  Budget Exceeded() const { return exceeded_; }
  // True once a receive found the connection ended by the peer (an orderly
  // close rather than an error).
  bool PeerClosed() const { return peer_closed_; }

  plat::Socket socket() const { return socket_; }

 private:
  bool Fill(bool* closed);
  // Bytes the buffer holds that the budget lets out.
  size_t Available() const;
  // Makes at least one byte available; false (with *closed set when the
  // peer ended the connection) when none can be.
  bool Ready(bool* closed);
  bool PastDeadline();
  void NoteFailure();
  void Take(size_t n) {
    start_ += n;
    taken_ += n;
  }

  plat::Socket socket_;
  plat::SocketStream plain_;
  plat::Stream* stream_;
  uint8_t buffer_[8192];
  size_t start_ = 0;
  size_t end_ = 0;
  uint64_t limit_ = 0;          // bytes the budget allows, 0 for no bound
  uint64_t taken_ = 0;          // bytes handed out since the budget was set
  uint64_t deadline_ = 0;       // tick after which no receive starts, 0 for none
  uint64_t session_ = 0;        // the session's deadline, 0 for none
  bool session_bound_ = false;  // deadline_ is the session's
  Budget exceeded_ = Budget::kWithin;
  bool peer_closed_ = false;
};

// Formats the command printf-style (at most 2047 characters) and hands it to
// the socket in one send call. False, with nothing sent, when it does not
// fit; false when the send fails.
bool SendCommand(plat::Socket s, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
bool SendCommandV(plat::Socket s, const char* format, va_list args)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 0)))
#endif
    ;
// Sends all of data (in as few send calls as the system allows).
bool SendAll(plat::Socket s, const void* data, size_t size);

// The same over a stream, plain or secured.
bool SendCommand(plat::Stream& stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
bool SendCommandV(plat::Stream& stream, const char* format, va_list args)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 0)))
#endif
    ;
bool SendAll(plat::Stream& stream, const void* data, size_t size);

}  // namespace core
