// Portable computations behind setup's commands and windows: registry data
// read from script fields, and the background's colour bands.
// Every function takes bounded input and never writes past its output.
#pragma once
#include <cstddef>
#include <cstdint>

namespace setup {

// A signed decimal number as REG_DWORD data: leading white space and one
// sign allowed, reading stops at the first non-digit; wraps like 32 bits.
uint32_t ParseRegDword(const char* text);

// Hexadecimal digit pairs (either case, no separators) as REG_BINARY data:
// one byte per pair, an odd last digit ignored, reading stops at the first
// character that is not a digit. Returns the byte count (at most cap).
size_t ParseRegBinary(const char* text, uint8_t* out, size_t cap);

// The background gradient: kGradientColours entries of red, green, blue.
constexpr int kGradientColours = 96;
struct Rgb {
  uint8_t r, g, b;
};
void BuildGradient(Rgb out[kGradientColours]);

// How a client area of the given height is banded: the number of bands and
// each band's height; band i starts at i * height and takes gradient entry
// BandColour(i, count). When the bands would be too thin, whole is set and
// the area takes the last entry.
struct Bands {
  int count;
  int height;
  bool whole;
};
Bands GradientBands(int client_height);
int BandColour(int band, int count);

}  // namespace setup
