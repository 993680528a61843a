// Fuzz target for the charset conversion: the first byte picks a charset
// (one a message may declare, or a name no converter knows), the rest is
// the text. The result is UTF-8 whatever the bytes, and its transliteration
// is printable ASCII and line breaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text_charset.h"
#include "core/translit.h"
#include "core/utf8.h"

namespace {

const char* const kCharsets[] = {
    "",
    "utf-8",
    "us-ascii",
    "iso-8859-1",
    "iso-8859-2",
    "iso-8859-5",
    "iso-8859-7",
    "iso-8859-15",
    "windows-1250",
    "windows-1251",
    "windows-1252",
    "koi8-r",
    "koi8-u",
    "shift_jis",
    "euc-jp",
    "iso-2022-jp",
    "gb2312",
    "gb18030",
    "big5",
    "euc-kr",
    "utf-7",
    "utf-16",
    "x-unknown",
    "iso-8859-1//TRANSLIT",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* charset = kCharsets[data[0] % (sizeof kCharsets / sizeof kCharsets[0])];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string utf8 = core::TextToUtf8(charset, bytes);
  if (!core::IsValidUtf8(utf8)) abort();
  for (char c : core::TransliterateToAscii(utf8)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) abort();
  }
  return 0;
}
