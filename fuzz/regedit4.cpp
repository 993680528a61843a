// Fuzz target for the REGEDIT4 reader and writer: any bytes as the text of
// the registry file. A text that is read must be written back as a text that
// reads again into the same tree, so a second write gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/regedit4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace r4 = plat::regedit4;
  const std::string text(reinterpret_cast<const char*>(data), size);
  r4::Tree tree;
  size_t line = 0;
  std::string why;
  if (!r4::Parse(text, &tree, &line, &why)) {
    if (line == 0 || why.empty()) std::abort();
    return 0;
  }
  const std::string once = r4::Serialize(tree);
  r4::Tree again;
  if (!r4::Parse(once, &again, &line, &why)) std::abort();
  if (r4::Serialize(again) != once) std::abort();
  return 0;
}
