// Bounded text copies and formatting for the fixed-size fields.
#include "core/text.h"

#include <cstdio>

#include "platform/ascii.h"

namespace core {

using plat::AsciiLower;

// A null src gives an empty text. With size 4, "abcdef" becomes "abc" and the terminator.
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
  // vsnprintf returns the length the full text needs, without its terminator, so n equal to size
  // already means one character was lost.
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
  // Equal only if both texts ended together; "ab" and "abc" stop at zero against 'c' and differ.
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

namespace {

// The length of the well-formed UTF-8 character at p (2 to 4 bytes), or 0.
size_t Utf8Length(const unsigned char* p) {
  const unsigned char c = p[0];
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (p[1] < low || p[1] > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  }
  return n;
}

}  // namespace

void BlankControls(char* text) {
  // A terminal obeys C1 controls both as single bytes (0x9B is CSI on an
  // 8-bit terminal) and as UTF-8 characters (U+009B on a UTF-8 one), so
  // neither form may pass; the continuation bytes of other characters lie
  // in the same range and stay.
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  char* out = text;
  while (*in != '\0') {
    const unsigned char c = *in;
    if (c < 0x20 || c == 0x7F) {
      *out++ = ' ';
      ++in;
      continue;
    }
    if (c < 0x80) {
      *out++ = static_cast<char>(*in++);
      continue;
    }
    const size_t n = Utf8Length(in);
    if (n == 2 && c == 0xC2 && in[1] <= 0x9F) {
      *out++ = ' ';
      in += 2;
    } else if (n > 0) {
      for (size_t i = 0; i < n; ++i) *out++ = static_cast<char>(*in++);
    } else {
      *out++ = c <= 0x9F ? ' ' : static_cast<char>(c);
      ++in;
    }
  }
  *out = '\0';
}

void MakePrintable(char* text) {
  BlankControls(text);
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
}

const char* ContainsText(const char* text, const char* wanted) {
  for (const char* start = text;; ++start) {
    size_t i = 0;
    while (wanted[i] != '\0' && AsciiLower(start[i]) == AsciiLower(wanted[i])) ++i;
    // Tested before the end of text, so an empty wanted matches at once, even in an empty text.
    if (wanted[i] == '\0') return start;
    if (*start == '\0') return nullptr;
  }
}

}  // namespace core
