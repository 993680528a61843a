// Transliteration by a sorted table of code points and their ASCII texts
// (core/translit_table.inc, generated), searched by halves.
#include "core/translit.h"

#include <algorithm>
#include <iterator>

#include "core/utf8.h"

namespace core {
namespace {

struct Spelling {
  uint32_t code_point;
  const char* ascii;
};

constexpr Spelling kTable[] = {
#include "core/translit_table.inc"
};

// Each ASCII character as a text of its own.
struct AsciiTexts {
  char text[128][2];
};

constexpr AsciiTexts MakeAsciiTexts() {
  AsciiTexts t{};
  for (int c = 0; c < 128; ++c) t.text[c][0] = static_cast<char>(c);
  return t;
}

constexpr AsciiTexts kAscii = MakeAsciiTexts();

}  // namespace

const char* AsciiForm(uint32_t code_point) {
  if (code_point < 0x80) return kAscii.text[code_point];
  const Spelling* end = std::end(kTable);
  const Spelling* at =
      std::lower_bound(std::begin(kTable), end, code_point,
                       [](const Spelling& s, uint32_t cp) { return s.code_point < cp; });
  if (at == end || at->code_point != code_point) return nullptr;
  return at->ascii;
}

std::string TransliterateToAscii(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    const uint32_t cp = NextCodePoint(utf8, &at);
    const char* form = cp == kReplacementChar ? nullptr : AsciiForm(cp);
    if (form == nullptr) {
      out += kNoAsciiForm;
    } else {
      out += form;
    }
  }
  return out;
}

}  // namespace core
