// UTF-8 reading, checking, cutting and case folding (see utf8.h). The case
// fold is a table of ranges of the bicameral scripts, so that matching does
// not depend on a locale the program never sets.
#include "core/utf8.h"

namespace core {

uint32_t NextCodePoint(std::string_view text, size_t* at) {
  const size_t i = *at;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    *at = i + 1;
    return b0;
  }
  size_t len = 0;
  uint32_t cp = 0;
  uint32_t min = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  }
  if (len == 0 || i + len > text.size()) {
    *at = i + 1;
    return kReplacementChar;
  }
  for (size_t k = 1; k < len; ++k) {
    if ((byte(k) & 0xC0) != 0x80) {
      *at = i + 1;
      return kReplacementChar;
    }
    cp = (cp << 6) | (byte(k) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *at = i + 1;
    return kReplacementChar;
  }
  *at = i + len;
  return cp;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t from = at;
    if (NextCodePoint(text, &at) == kReplacementChar) {
      // A real U+FFFD is three bytes; a bad sequence moves on by one.
      if (at - from != 3) return false;
    }
  }
  return true;
}

std::string SanitizeUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  size_t at = 0;
  while (at < text.size()) AppendUtf8(out, NextCodePoint(text, &at));
  return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  // 0x80 to 0x9F; 0 marks the five bytes windows-1252 leaves unassigned.
  static const uint16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    uint32_t cp = b;
    if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0) cp = kHigh[b - 0x80];
    AppendUtf8(out, cp);
  }
  return out;
}

size_t CountChars(std::string_view utf8) {
  size_t n = 0;
  size_t at = 0;
  while (at < utf8.size()) {
    NextCodePoint(utf8, &at);
    ++n;
  }
  return n;
}

size_t PrefixBytes(std::string_view utf8, size_t chars) {
  size_t at = 0;
  for (size_t n = 0; n < chars && at < utf8.size(); ++n) NextCodePoint(utf8, &at);
  return at;
}

size_t CharBoundaryAtOrBefore(std::string_view utf8, size_t limit) {
  if (limit >= utf8.size()) return utf8.size();
  size_t at = 0;
  size_t last = 0;
  while (at <= limit && at < utf8.size()) {
    last = at;
    NextCodePoint(utf8, &at);
  }
  return at <= limit ? at : last;
}

namespace {

// Upper-case ranges and how their letters map to lower case: by an offset,
// or (pairs) an upper case at every even (or odd) code point with its lower
// case right after it.
struct CaseRange {
  uint32_t first;
  uint32_t last;
  int32_t offset;   // 0: alternating pairs
  uint32_t parity;  // for pairs: the parity of the upper-case letters
};

const CaseRange kCaseRanges[] = {
    {0x0041, 0x005A, 32, 0}, {0x00C0, 0x00D6, 32, 0},
    {0x00D8, 0x00DE, 32, 0}, {0x0100, 0x012F, 0, 0},
    {0x0132, 0x0137, 0, 0},  {0x0139, 0x0148, 0, 1},
    {0x014A, 0x0177, 0, 0},  {0x0179, 0x017E, 0, 1},
    {0x01A0, 0x01A5, 0, 0},  {0x01CD, 0x01DC, 0, 1},
    {0x01DE, 0x01EF, 0, 0},  {0x01F8, 0x021F, 0, 0},
    {0x0222, 0x0233, 0, 0},  {0x0246, 0x024F, 0, 0},
    {0x0370, 0x0373, 0, 0},  {0x0388, 0x038A, 37, 0},
    {0x038E, 0x038F, 63, 0}, {0x0391, 0x03A1, 32, 0},
    {0x03A3, 0x03AB, 32, 0}, {0x03D8, 0x03EF, 0, 0},
    {0x0400, 0x040F, 80, 0}, {0x0410, 0x042F, 32, 0},
    {0x0460, 0x0481, 0, 0},  {0x048A, 0x04BF, 0, 0},
    {0x04C1, 0x04CE, 0, 1},  {0x04D0, 0x052F, 0, 0},
    {0x0531, 0x0556, 48, 0}, {0x10A0, 0x10C5, 0x2D00 - 0x10A0, 0},
    {0x1E00, 0x1E95, 0, 0},  {0x1EA0, 0x1EFF, 0, 0},
    {0x1F08, 0x1F0F, -8, 0}, {0x1F18, 0x1F1D, -8, 0},
    {0x1F28, 0x1F2F, -8, 0}, {0x1F38, 0x1F3F, -8, 0},
    {0x1F48, 0x1F4D, -8, 0}, {0x1F68, 0x1F6F, -8, 0},
    {0x2160, 0x216F, 16, 0}, {0x24B6, 0x24CF, 26, 0},
    {0x2C00, 0x2C2F, 48, 0}, {0x2C80, 0x2CE3, 0, 0},
    {0xA640, 0xA66D, 0, 0},  {0xA680, 0xA69B, 0, 0},
    {0xA722, 0xA72F, 0, 0},  {0xA732, 0xA76F, 0, 0},
    {0xA779, 0xA77C, 0, 1},  {0xA77E, 0xA787, 0, 0},
    {0xA790, 0xA793, 0, 0},  {0xA796, 0xA7A9, 0, 0},
    {0xFF21, 0xFF3A, 32, 0},
};

}  // namespace

uint32_t FoldCase(uint32_t cp) {
  if (cp < 0x41) return cp;
  switch (cp) {
    case 0x0130:
      return 0x0069;  // I with dot above
    case 0x0178:
      return 0x00FF;  // Y with diaeresis
    case 0x017F:
      return 0x0073;  // long s
    case 0x0386:
      return 0x03AC;
    case 0x038C:
      return 0x03CC;
    case 0x03C2:
      return 0x03C3;  // final sigma matches sigma
    case 0x04C0:
      return 0x04CF;
    case 0x1E9E:
      return 0x00DF;  // capital sharp s
    default:
      break;
  }
  for (const CaseRange& r : kCaseRanges) {
    if (cp < r.first) break;
    if (cp > r.last) continue;
    if (r.offset != 0) return static_cast<uint32_t>(static_cast<int32_t>(cp) + r.offset);
    return (cp & 1u) == r.parity ? cp + 1 : cp;
  }
  return cp;
}

namespace {

bool MatchesAt(std::string_view text, size_t t, std::string_view wanted) {
  size_t w = 0;
  while (w < wanted.size()) {
    if (t >= text.size()) return false;
    if (FoldCase(NextCodePoint(text, &t)) != FoldCase(NextCodePoint(wanted, &w))) return false;
  }
  return true;
}

}  // namespace

size_t FindNoCase(std::string_view text, std::string_view wanted) {
  if (wanted.empty()) return 0;
  for (size_t start = 0; start < text.size(); NextCodePoint(text, &start)) {
    if (MatchesAt(text, start, wanted)) return start;
  }
  return std::string_view::npos;
}

}  // namespace core
