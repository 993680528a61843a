// Fuzzes the SMTP reply reader: the input is what a gateway sends, cut into
// receives of sizes taken from the input itself, read as replies into
// buffers of several sizes. Nothing may be read or written outside the
// buffers, every reply must be terminated, and a reply read as complete
// must end with its last line: three digits, then a space or the line end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/line_reader.h"
#include "delivery/smtp_sender.h"
#include "fuzz/served_bytes.h"
#include "platform/socket.h"

namespace {

size_t NextSize(uint8_t* seed) {
  *seed = static_cast<uint8_t>(*seed * 73 + 41);
  return 1 + *seed % 61;
}

bool Digit(char c) {
  return c >= '0' && c <= '9';
}

// The last line of a complete reply: what follows the line feed before the
// final one.
void CheckComplete(const char* reply, size_t length) {
  if (length < 4 || reply[length - 1] != '\n') std::abort();
  size_t end = length - 1;
  if (end > 0 && reply[end - 1] == '\r') --end;
  size_t start = end;
  while (start > 0 && reply[start - 1] != '\n') --start;
  const char* line = reply + start;
  size_t len = end - start;
  if (len < 3 || !Digit(line[0]) || !Digit(line[1]) || !Digit(line[2])) std::abort();
  if (len > 3 && line[3] != ' ') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzing::ServedBytes served(data + 1, size - 1, data[0], NextSize);
  plat::Sockets* before = plat::SetSockets(&served);
  core::LineReader reader(3);
  static const size_t kSizes[] = {1, 4, 16, 100, delivery::kSmtpReplyBytes};
  for (int step = 0; step < 1000; ++step) {
    size_t n = kSizes[(data[0] + step) % 5];
    // Exactly n bytes, so that ASan sees any write past them.
    std::vector<char> reply(n);
    bool complete = delivery::ReadSmtpReply(reader, reply.data(), n);
    const void* zero = std::memchr(reply.data(), '\0', n);
    if (zero == nullptr) std::abort();
    size_t length = static_cast<size_t>(static_cast<const char*>(zero) - reply.data());
    // A zero byte from the peer ends the text early; the check needs it whole.
    if (complete && std::memchr(data + 1, '\0', size - 1) == nullptr) {
      CheckComplete(reply.data(), length);
    }
    if (!complete && length == 0 && n > 1) break;  // the connection has ended
  }
  plat::SetSockets(before);
  return 0;
}
