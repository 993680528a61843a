// Fuzzes the reply line reader: the input is what a server sends, cut into
// receives of sizes taken from the input itself, read with lines of several
// buffer sizes, single bytes and raw receives, under a byte budget when the
// first input byte asks for one. Nothing may be read or written outside the
// buffers, every line must be terminated, and no read may hand out more
// than the budget allows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/line_reader.h"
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
    size_t n = 1 + (seed_ = static_cast<uint8_t>(seed_ * 73 + 41)) % 97;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ServedBytes served(data + 1, size - 1, data[0]);
  plat::Sockets* before = plat::SetSockets(&served);
  core::LineReader reader(3);
  const uint64_t budget = (data[0] & 0x40) ? (data[0] & 0x3f) * 7u + 1 : 0;
  reader.SetReplyBudget(budget, 0);
  uint64_t handed_out = 0;
  static const size_t kSizes[] = {1, 2, 5, 128, 8192};
  for (int step = 0; step < 10000; ++step) {
    int what = (data[0] + step) % 7;
    if (what < 5) {
      size_t n = kSizes[what];
      // Exactly n bytes, so that ASan sees any write past them.
      std::vector<char> line(n);
      reader.ReadLine(line.data(), n);
      if (std::memchr(line.data(), '\0', n) == nullptr) std::abort();
      handed_out += std::strlen(line.data());
    } else if (what == 5) {
      uint8_t b;
      bool closed;
      if (!reader.ReadByte(&b, &closed)) {
        // The end stays the end.
        if (step > 0 && reader.ReadByte(&b, &closed)) std::abort();
        if (step > 0) break;
      } else {
        ++handed_out;
      }
    } else {
      std::vector<char> chunk(300);
      int got = reader.Receive(chunk.data(), static_cast<int>(chunk.size()));
      if (got > 300) std::abort();
      if (got <= 0) break;
      handed_out += static_cast<uint64_t>(got);
    }
    if (budget != 0 && handed_out > budget) std::abort();
  }
  plat::SetSockets(before);
  return 0;
}
