// Charset policy over the system converters (see text_charset.h).
#include "core/text_charset.h"

#include <initializer_list>

#include "core/utf8.h"
#include "platform/ascii.h"
#include "platform/charset.h"

namespace core {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (plat::AsciiLower(a[i]) != plat::AsciiLower(b[i])) return false;
  }
  return true;
}

bool StartsWith(std::string_view a, std::string_view prefix) {
  return a.size() >= prefix.size() && SameName(a.substr(0, prefix.size()), prefix);
}

bool AnyOf(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (SameName(name, n)) return true;
  }
  return false;
}

// Charsets that write other characters with ASCII bytes alone, so that an
// ASCII text in them is not yet its own meaning.
bool SevenBitStateful(std::string_view name) {
  return StartsWith(name, "iso-2022") || StartsWith(name, "utf-7") || StartsWith(name, "hz-") ||
         StartsWith(name, "unicode-1-1-utf-7") || StartsWith(name, "utf-16") ||
         StartsWith(name, "utf-32");
}

// Names mail programs write that the converters do not all know, as the
// name of the same charset (or its superset) that they do.
std::string_view CommonName(std::string_view name) {
  if (AnyOf(name, {"ks_c_5601-1987", "ks_c_5601", "euc-kr", "x-windows-949"})) return "cp949";
  if (AnyOf(name, {"gb2312", "x-gbk", "euc-cn", "cp936"})) return "gbk";
  if (AnyOf(name, {"tis-620", "iso-8859-11", "windows-874"})) return "cp874";
  if (AnyOf(name, {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji", "windows-31j"})) {
    return "cp932";
  }
  if (AnyOf(name, {"iso-8859-8-i", "iso-8859-8-e"})) return "iso-8859-8";
  if (AnyOf(name, {"unicode-1-1-utf-7"})) return "utf-7";
  return name;
}

// ISO-2022-JP (the charset of Japanese mail) holds the JIS X 0208 letters
// of EUC-JP with their high bits cleared, switched on and off by escapes.
// Read here as EUC-JP, since not every system converter knows it (Wine's
// code pages do not).
std::string Iso2022JpToEucJp(std::string_view bytes) {
  enum class Mode { kAscii, kKanji, kKana } mode = Mode::kAscii;
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1B && i + 2 < bytes.size()) {
      const char a = bytes[i + 1];
      const char c = bytes[i + 2];
      if (a == '$' && (c == '@' || c == 'B')) {
        mode = Mode::kKanji;
      } else if (a == '(' && (c == 'B' || c == 'J')) {
        mode = Mode::kAscii;
      } else if (a == '(' && c == 'I') {
        mode = Mode::kKana;
      } else {
        out += bytes[i];
        continue;
      }
      i += 2;
      continue;
    }
    if (b == '\r' || b == '\n' || b < 0x21 || b > 0x7E || mode == Mode::kAscii) {
      out += static_cast<char>(b);
    } else if (mode == Mode::kKana) {
      out += '\x8E';
      out += static_cast<char>(b | 0x80);
    } else {
      out += static_cast<char>(b | 0x80);
    }
  }
  return out;
}

}  // namespace

std::string UndeclaredToUtf8(std::string_view bytes) {
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Cp1252ToUtf8(bytes);
}

std::string TextToUtf8(std::string_view charset, std::string_view bytes) {
  if (IsAscii(bytes) && !SevenBitStateful(charset)) return std::string(bytes);
  if (charset.empty() || AnyOf(charset, {"us-ascii", "ascii", "ansi_x3.4-1968", "us"})) {
    return UndeclaredToUtf8(bytes);
  }
  if (AnyOf(charset, {"utf-8", "utf8"})) return SanitizeUtf8(bytes);
  if (AnyOf(charset,
            {"iso-8859-1", "latin1", "l1", "iso_8859-1", "windows-1252", "cp1252", "x-cp1252"})) {
    return Cp1252ToUtf8(bytes);
  }
  if (AnyOf(charset, {"iso-2022-jp", "csiso2022jp"})) {
    return TextToUtf8("euc-jp", Iso2022JpToEucJp(bytes));
  }
  std::string out;
  if (plat::ConvertToUtf8(CommonName(charset), bytes, &out)) return SanitizeUtf8(out);
  return UndeclaredToUtf8(bytes);
}

}  // namespace core
