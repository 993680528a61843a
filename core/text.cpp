// Bounded text copies and formatting for the fixed-size fields.
#include "core/text.h"

#include <cstdint>
#include <cstdio>

#include "platform/ascii.h"

namespace core {

using plat::AsciiLower;

void CopyText(char* dst, size_t size, const char* src) {
  if (size == 0) return;
  size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < size && src[n] != '\0') {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = '\0';
}

bool FormatTextV(char* dst, size_t size, const char* format, va_list args) {
  if (size == 0) return false;
  int n = std::vsnprintf(dst, size, format, args);
  if (n < 0) {
    dst[0] = '\0';
    return false;
  }
  return static_cast<size_t>(n) < size;
}

bool FormatText(char* dst, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = FormatTextV(dst, size, format, args);
  va_end(args);
  return ok;
}

bool EqualNoCase(const char* a, const char* b) {
  while (*a != '\0' && AsciiLower(*a) == AsciiLower(*b)) {
    ++a;
    ++b;
  }
  return AsciiLower(*a) == AsciiLower(*b);
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  while (*prefix != '\0') {
    if (AsciiLower(*text) != AsciiLower(*prefix)) return false;
    ++text;
    ++prefix;
  }
  return true;
}

void MakePrintable(char* text) {
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) text[i] = ' ';
  }
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

const char* ContainsText(const char* text, const char* wanted) {
  for (const char* start = text;; ++start) {
    size_t i = 0;
    while (wanted[i] != '\0' && AsciiLower(start[i]) == AsciiLower(wanted[i])) ++i;
    if (wanted[i] == '\0') return start;
    if (*start == '\0') return nullptr;
  }
}

std::string Base64Encode(const std::string& data) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16;
    if (i + 1 < data.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8;
    if (i + 2 < data.size()) v |= static_cast<uint8_t>(data[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < data.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

}  // namespace core
