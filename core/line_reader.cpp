// The command/reply layer of the protocol clients: reply lines come out of
// one 8 KB receive buffer, so a line costs one receive call, not one per
// byte, and whatever follows a line stays buffered for the next read.
// A failed or ended connection, or a spent reply budget, is a false result,
// never a wait or a crash.
#include "core/line_reader.h"

#include <cstdio>
#include <cstring>

#include "platform/thread.h"

namespace core {

void LineReader::SetReplyBudget(uint64_t bytes, uint32_t ms, bool within_session) {
  limit_ = bytes;
  taken_ = 0;
  deadline_ = ms == 0 ? 0 : plat::TickMs() + ms;
  session_bound_ = within_session && session_ != 0 && (deadline_ == 0 || session_ <= deadline_);
  if (session_bound_) deadline_ = session_;
  exceeded_ = Budget::kWithin;
  stream_->SetDeadline(deadline_);
}

void LineReader::SetSessionDeadline(uint64_t tick) {
  session_ = tick;
  SetReplyBudget(0, 0);
}

bool LineReader::PastDeadline() {
  if (deadline_ == 0 || plat::TickMs() < deadline_) return false;
  exceeded_ = session_bound_ ? Budget::kSession : Budget::kTime;
  return true;
}

void LineReader::NoteFailure() {
  // A secured stream ran into the deadline it was given, in the middle of
  // one receive call.
  if (deadline_ != 0 && stream_->LastError() == plat::kStreamTimedOut) {
    exceeded_ = session_bound_ ? Budget::kSession : Budget::kTime;
  }
}

bool LineReader::Fill(bool* closed) {
  start_ = 0;
  end_ = 0;
  if (PastDeadline()) return false;
  int got = stream_->Receive(buffer_, static_cast<int>(sizeof buffer_));
  if (got <= 0) {
    if (got == 0) peer_closed_ = true;
    if (got < 0) NoteFailure();
    if (closed != nullptr) *closed = (got == 0);
    return false;
  }
  end_ = static_cast<size_t>(got);
  return true;
}

size_t LineReader::Available() const {
  size_t avail = end_ - start_;
  if (limit_ != 0 && limit_ - taken_ < avail) avail = static_cast<size_t>(limit_ - taken_);
  return avail;
}

bool LineReader::Ready(bool* closed) {
  if (closed != nullptr) *closed = false;
  // A spent budget receives nothing more: the bytes would be refused anyway.
  if (limit_ != 0 && taken_ >= limit_) {
    exceeded_ = Budget::kBytes;
    return false;
  }
  if (start_ == end_ && !Fill(closed)) return false;
  return true;
}

bool LineReader::ReadLine(char* buffer, size_t size) {
  if (size == 0) return false;
  size_t used = 0;
  for (;;) {
    if (!Ready(nullptr)) {
      buffer[used] = '\0';
      return false;
    }
    // Room for size - 1 more characters and the terminator; the byte that
    // would land on the last slot is taken only when it is the line feed,
    // which itself turns into the terminator.
    size_t room = size - used;
    size_t avail = Available();
    size_t look = avail < room ? avail : room;
    const uint8_t* from = buffer_ + start_;
    const void* lf = std::memchr(from, '\n', look);
    if (lf != nullptr) {
      size_t n = static_cast<size_t>(static_cast<const uint8_t*>(lf) - from);
      std::memcpy(buffer + used, from, n);
      used += n;
      Take(n + 1);
      if (used > 0 && buffer[used - 1] == '\r') --used;
      buffer[used] = '\0';
      return true;
    }
    if (look == room) {
      // Full without a line feed: keep the last slot for the terminator and
      // leave the rest of the line to the next read.
      std::memcpy(buffer + used, from, room - 1);
      used += room - 1;
      Take(room - 1);
      buffer[used] = '\0';
      return false;
    }
    std::memcpy(buffer + used, from, look);
    used += look;
    Take(look);
  }
}

int LineReader::WaitReadable(uint32_t ms) {
  if (Pending() || stream_->Buffered()) return 1;
  return plat::Net().WaitReadable(socket_, ms);
}

bool LineReader::ReadByte(uint8_t* byte, bool* closed) {
  if (!Ready(closed)) return false;
  *byte = buffer_[start_];
  Take(1);
  return true;
}

int LineReader::Receive(void* buffer, int size) {
  if (size <= 0) return 0;
  if (limit_ != 0 && taken_ >= limit_) {
    exceeded_ = Budget::kBytes;
    return -1;
  }
  size_t want = static_cast<size_t>(size);
  if (limit_ != 0 && limit_ - taken_ < want) want = static_cast<size_t>(limit_ - taken_);
  if (start_ < end_) {
    size_t avail = end_ - start_;
    size_t n = avail < want ? avail : want;
    std::memcpy(buffer, buffer_ + start_, n);
    Take(n);
    return static_cast<int>(n);
  }
  if (PastDeadline()) return -1;
  int got = stream_->Receive(buffer, static_cast<int>(want));
  if (got > 0) taken_ += static_cast<uint64_t>(got);
  if (got == 0) peer_closed_ = true;
  if (got < 0) NoteFailure();
  return got;
}

bool LineReader::UseStream(plat::Stream* stream) {
  if (start_ != end_) return false;
  stream_ = stream != nullptr ? stream : &plain_;
  stream_->SetDeadline(deadline_);
  return true;
}

bool SendCommandV(plat::Stream& stream, const char* format, va_list args) {
  char text[kCommandChars + 1];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0 || static_cast<size_t>(n) > kCommandChars) return false;
  if (n == 0) return true;
  return stream.Send(text, n) == n;
}

bool SendCommand(plat::Stream& stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = SendCommandV(stream, format, args);
  va_end(args);
  return ok;
}

bool SendAll(plat::Stream& stream, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // One send call takes at most what an int can say.
    int chunk = size > 0x40000000u ? 0x40000000 : static_cast<int>(size);
    int sent = stream.Send(p, chunk);
    if (sent <= 0) return false;
    p += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool SendCommandV(plat::Socket s, const char* format, va_list args) {
  plat::SocketStream stream(s);
  return SendCommandV(stream, format, args);
}

bool SendCommand(plat::Socket s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = SendCommandV(s, format, args);
  va_end(args);
  return ok;
}

bool SendAll(plat::Socket s, const void* data, size_t size) {
  plat::SocketStream stream(s);
  return SendAll(stream, data, size);
}

}  // namespace core
