// Fuzz target for the message window: any bytes as a message's POP3 data,
// fed whole and again split at a point the first input byte picks. What is
// kept never depends on how the data arrived, stays within its bound, and
// parses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "intake/message_window.h"
#include "intake/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
  intake::MessageWindow whole;
  std::string a;
  whole.Feed(message, &a);
  whole.Finish(&a);
  const size_t step = data[0] % 17 + 1;
  intake::MessageWindow pieces;
  std::string b;
  for (size_t at = 0; at < message.size(); at += step) pieces.Feed(message.substr(at, step), &b);
  pieces.Finish(&b);
  if (a != b || a.size() > intake::kWindowBytesMax) abort();
  static intake::ParsedMessage m;
  std::memset(&m, 0, sizeof m);
  intake::ParseMessage(a, m);
  return 0;
}
