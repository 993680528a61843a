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
#include "fuzz/served_bytes.h"
#include "platform/socket.h"

namespace {

size_t NextSize(uint8_t* seed) {
  *seed = static_cast<uint8_t>(*seed * 73 + 41);
  return 1 + *seed % 97;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzzing::ServedBytes served(data + 1, size - 1, data[0], NextSize);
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
