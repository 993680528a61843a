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
#include "platform/socket.h"

namespace {

class ServedBytes final : public plat::Sockets {
 public:
  ServedBytes(const uint8_t* data, size_t size, uint8_t seed)
      : data_(data), size_(size), seed_(seed) {}
  bool Startup(uint32_t* e) override {
    *e = 0;
    return true;
  }
  plat::Socket Create() override { return 3; }
  bool Resolve(const std::string&, uint32_t* a) override {
    *a = 0x0100007f;
    return true;
  }
  bool Connect(plat::Socket, uint32_t, uint16_t) override { return true; }
  bool SetTimeouts(plat::Socket, uint32_t, uint32_t) override { return true; }
  int Send(plat::Socket, const void*, int n) override { return n; }
  int Receive(plat::Socket, void* buffer, int size) override {
    if (at_ == size_) return (seed_ & 0x80) ? -1 : 0;
    size_t n = 1 + (seed_ = static_cast<uint8_t>(seed_ * 73 + 41)) % 61;
    if (n > size_ - at_) n = size_ - at_;
    if (n > static_cast<size_t>(size)) n = static_cast<size_t>(size);
    std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  void Close(plat::Socket) override {}
  uint32_t LastError() override { return 104; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  uint8_t seed_;
};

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
  ServedBytes served(data + 1, size - 1, data[0]);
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
