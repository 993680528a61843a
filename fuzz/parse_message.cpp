// Fuzz target for the message parser: any bytes, handed over as the mailbox
// visit hands a message over (an 8192-byte buffer, at most 8191 bytes and a
// terminating zero). The parser must stay inside the buffer and terminate
// every field it fills.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "intake/parser.h"

namespace {

constexpr size_t kBuffer = 8192;

template <size_t N>
void CheckTerminated(const char (&field)[N]) {
  if (memchr(field, '\0', N) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static char text[kBuffer];
  size_t n = size < kBuffer - 1 ? size : kBuffer - 1;
  std::memcpy(text, data, n);
  text[n] = '\0';
  intake::ParsedMessage m;
  std::memset(&m, 0, sizeof m);
  intake::ParseMessage(text, m, 0);
  CheckTerminated(m.To);
  CheckTerminated(m.From);
  CheckTerminated(m.FromAddress);
  CheckTerminated(m.Subject);
  CheckTerminated(m.Date);
  CheckTerminated(m.Body);
  return 0;
}
