// Fuzz target for the in-place quoted-printable and base64 decoders: the
// first input byte picks the decoder, the rest is the body text (cut to the
// 4095 characters of a body). Decoding may only shorten the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "intake/parser.h"

namespace {

constexpr size_t kBody = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A heap copy of exactly the text's size, so a read or write past its
  // zero is caught by the address sanitizer.
  size_t n = size - 1 < kBody - 1 ? size - 1 : kBody - 1;
  char* text = static_cast<char*>(std::malloc(n + 1));
  std::memcpy(text, data + 1, n);
  text[n] = '\0';
  size_t before = std::strlen(text);
  if (data[0] & 1) {
    intake::DecodeBase64(text);
  } else {
    intake::DecodeQuotedPrintable(text);
  }
  if (std::strlen(text) > before) abort();
  std::free(text);
  return 0;
}
