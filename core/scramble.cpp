// DES (FIPS 46, electronic code book) and the scrambled form of the stored
// mailbox password: lower-case hexadecimal of the DES blocks under a key
// fixed at build time. Nothing fails; odd stored text decrypts to odd text.
#include "core/scramble.h"

#include <cctype>
#include <cstring>
#include <vector>

#ifndef TELLURIO_SCRAMBLE_KEY
#error "TELLURIO_SCRAMBLE_KEY (7 characters) must be defined by the build"
#endif

namespace core {

namespace {

// FIPS 46 tables: bit positions counted from 1 at the most significant bit.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// clang-format off
constexpr uint8_t kS[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11}};
// clang-format on

// Picks the bits named by table out of in (in_bits wide) into a value of
// count bits, first table entry first.
uint64_t Permute(uint64_t in, int in_bits, const uint8_t* table, int count) {
  uint64_t out = 0;
  for (int i = 0; i < count; ++i) {
    out = (out << 1) | ((in >> (in_bits - table[i])) & 1u);
  }
  return out;
}

uint64_t Load64(const uint8_t b[8]) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[i];
  return v;
}

void Store64(uint64_t v, uint8_t b[8]) {
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

void KeySchedule(const uint8_t key[8], uint64_t subkeys[16]) {
  uint64_t cd = Permute(Load64(key), 64, kPC1, 56);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFFu;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFFu;
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFFu;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFFu;
    }
    subkeys[round] = Permute((static_cast<uint64_t>(c) << 28) | d, 56, kPC2, 48);
  }
}

uint32_t Feistel(uint32_t r, uint64_t subkey) {
  uint64_t x = Permute(r, 32, kE, 48) ^ subkey;
  uint32_t s_out = 0;
  for (int box = 0; box < 8; ++box) {
    unsigned six = static_cast<unsigned>(x >> (42 - 6 * box)) & 0x3Fu;
    unsigned row = ((six & 0x20u) >> 4) | (six & 1u);
    unsigned col = (six >> 1) & 0x0Fu;
    s_out = (s_out << 4) | kS[box][row * 16 + col];
  }
  return static_cast<uint32_t>(Permute(s_out, 32, kP, 32));
}

void Crypt(const uint8_t key[8], const uint8_t in[8], uint8_t out[8], bool decrypt) {
  uint64_t subkeys[16];
  KeySchedule(key, subkeys);
  uint64_t block = Permute(Load64(in), 64, kIP, 64);
  uint32_t l = static_cast<uint32_t>(block >> 32);
  uint32_t r = static_cast<uint32_t>(block);
  for (int round = 0; round < 16; ++round) {
    uint32_t next = l ^ Feistel(r, subkeys[decrypt ? 15 - round : round]);
    l = r;
    r = next;
  }
  // The halves are swapped before the final permutation.
  Store64(Permute((static_cast<uint64_t>(r) << 32) | l, 64, kFP, 64), out);
  std::memset(subkeys, 0, sizeof subkeys);
}

// Clears a buffer in a way the compiler does not drop as a dead store.
void Wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

// The built-in key, formed into DES key bytes in key_bytes; the text form is
// held in a local buffer only for this step.
void BuiltInKey(uint8_t key_bytes[8]) {
  char key7[8];
  std::memcpy(key7, TELLURIO_SCRAMBLE_KEY, sizeof key7);
  FormScrambleKey(key7, key_bytes);
  Wipe(key7, sizeof key7);
}

int HexValue(char c) {
  // As the stored form has always been read: a letter digit is anything at
  // or above "A", taken by its upper-case form; the rest are decimal digits.
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 'A') return std::toupper(u) - 'A' + 10;
  return u - '0';
}

}  // namespace

void DesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
  Crypt(key, in, out, false);
}

void DesDecryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]) {
  Crypt(key, in, out, true);
}

void FormScrambleKey(const char key7[8], uint8_t out[8]) {
  size_t i = 0;
  for (; i < 7 && key7[i] != '\0'; ++i) {
    uint8_t b = static_cast<uint8_t>(key7[i]) & 0x7F;
    int ones = 0;
    for (uint8_t v = b; v != 0; v = static_cast<uint8_t>(v >> 1)) ones += v & 1;
    if (ones % 2 == 0) b |= 0x80;  // odd parity over the byte
    out[i] = b;
  }
  for (; i < 8; ++i) out[i] = 0x80;
}

std::string ScramblePassword(const std::string& plain) {
  const size_t n = std::strlen(plain.c_str());
  if (n == 0) return std::string();
  // Always at least one zero byte of padding: a whole block when n is a
  // multiple of 8.
  const size_t total = (n / 8 + 1) * 8;
  std::vector<uint8_t> data(total, 0);
  std::memcpy(data.data(), plain.data(), n);

  uint8_t key[8];
  BuiltInKey(key);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(total * 2);
  for (size_t at = 0; at < total; at += 8) {
    uint8_t block[8];
    DesEncryptBlock(key, &data[at], block);
    for (uint8_t b : block) {
      out.push_back(kDigits[b >> 4]);
      out.push_back(kDigits[b & 0x0F]);
    }
  }
  Wipe(key, sizeof key);
  Wipe(data.data(), data.size());
  return out;
}

std::string UnscramblePassword(const std::string& stored, size_t max_bytes) {
  const size_t k = stored.size() / 2;
  if (k == 0 || k > max_bytes) return stored;  // not a scrambled value

  // A byte count that is not a multiple of 8 leaves a last block filled up
  // with zeros; it decrypts to some text, as any foreign value does.
  const size_t total = (k + 7) / 8 * 8;
  std::vector<uint8_t> data(total, 0);
  for (size_t i = 0; i < k; ++i) {
    int hi = HexValue(stored[2 * i]);
    int lo = HexValue(stored[2 * i + 1]);
    data[i] = static_cast<uint8_t>((hi * 16 + lo) & 0xFF);
  }

  uint8_t key[8];
  BuiltInKey(key);
  std::vector<uint8_t> plain(total + 1, 0);
  for (size_t at = 0; at < total; at += 8) DesDecryptBlock(key, &data[at], &plain[at]);
  Wipe(key, sizeof key);

  size_t len = 0;
  while (len < k && plain[len] != 0) ++len;
  std::string out(reinterpret_cast<const char*>(plain.data()), len);
  Wipe(plain.data(), plain.size());
  Wipe(data.data(), data.size());
  return out;
}

}  // namespace core
