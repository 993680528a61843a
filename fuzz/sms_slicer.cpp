// Fuzz target for the character-aware slicer: the first two bytes are the
// SMS length in characters and the largest number of slices, the rest is
// the text. No slice has more characters than allowed or more bytes than a
// spool file, none cuts a character of a valid text, there are never more
// slices than allowed, and nothing but blanks is lost before the last one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"
#include "intake/composer.h"

namespace {

std::string NonBlank(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chars = data[0] % 200 + 1;
  const size_t max = data[1] % 12;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::vector<std::string> slices = intake::SliceSms(text, chars, max);
  if (slices.size() > max) abort();
  const bool valid = core::IsValidUtf8(text);
  std::string joined;
  for (const std::string& s : slices) {
    if (core::CountChars(s) > chars || s.size() > intake::kMaxSliceBytes) abort();
    if (valid && !core::IsValidUtf8(s)) abort();
    joined += s;
  }
  // Whatever was kept is the text's start, blanks aside.
  const std::string kept = NonBlank(joined);
  if (NonBlank(text).compare(0, kept.size(), kept) != 0) abort();
  if (slices.size() < max && kept.size() != NonBlank(text).size()) abort();
  return 0;
}
