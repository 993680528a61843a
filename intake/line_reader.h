// The command/reply layer shared by the POP3 session and the SMTP sender: a
// buffered reader over one socket that hands out reply lines and keeps the
// bytes that follow a line for the next read, and printf-style commands sent
// in one call.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/socket.h"

namespace intake {

constexpr size_t kCommandChars = 2047;

class LineReader {
 public:
  explicit LineReader(plat::Socket socket) : socket_(socket) {}

  // Reads up to and including a line feed. The line feed, and a carriage
  // return right before it, become the terminating zero: true. When size
  // bytes arrived without a line feed, or the connection failed or ended,
  // the bytes read so far are terminated: false. A line that did not fit
  // leaves its rest to the next read.
  bool ReadLine(char* buffer, size_t size);

  // One byte; false on error or end of the connection (*closed tells which).
  bool ReadByte(uint8_t* byte, bool* closed = nullptr);

  // Like one receive call: first whatever is buffered, else one receive of
  // at most size bytes. Bytes received, 0 when the peer closed, -1 on error.
  int Receive(void* buffer, int size);

  plat::Socket socket() const { return socket_; }

 private:
  bool Fill(bool* closed);

  plat::Socket socket_;
  uint8_t buffer_[8192];
  size_t start_ = 0;
  size_t end_ = 0;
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

}  // namespace intake
