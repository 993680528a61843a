// Registry data parsing and the gradient; see values.h.
#include "setup/values.h"

namespace setup {

uint32_t ParseRegDword(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
  return negative ? 0u - value : value;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

size_t ParseRegBinary(const char* text, uint8_t* out, size_t cap) {
  size_t n = 0;
  for (const char* p = text; n < cap; p += 2) {
    const int hi = HexDigit(p[0]);
    if (hi < 0) break;
    const int lo = HexDigit(p[1]);
    if (lo < 0) break;
    out[n++] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return n;
}

void BuildGradient(Rgb out[kGradientColours]) {
  const double top[3] = {32, 32, 64};
  const double middle[3] = {32, 32, 240};
  const double bottom[3] = {127, 127, 240};
  const int half = kGradientColours / 2;
  const int rest = kGradientColours - half;
  for (int i = 0; i < half; ++i) {
    uint8_t c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = static_cast<uint8_t>(middle[k] - static_cast<int>((middle[k] - top[k]) / half * i));
    out[half - 1 - i] = {c[0], c[1], c[2]};
  }
  for (int i = 0; i < rest; ++i) {
    uint8_t c[3];
    for (int k = 0; k < 3; ++k)
      c[k] = static_cast<uint8_t>(middle[k] + static_cast<int>((bottom[k] - middle[k]) / rest * i));
    out[half + i] = {c[0], c[1], c[2]};
  }
}

Bands GradientBands(int client_height) {
  int count = client_height < kGradientColours ? client_height / 2 : kGradientColours;
  // An area under two pixels high (or none at all) has no band to divide
  // by; it is painted as one band like any area whose bands would be too thin.
  if (count <= 0) return {1, client_height > 0 ? client_height : 0, true};
  const int height = client_height / count + 1;
  if (height < 2) return {1, client_height, true};
  return {count, height, false};
}

int BandColour(int band, int count) {
  return kGradientColours * band / count;
}

}  // namespace setup
