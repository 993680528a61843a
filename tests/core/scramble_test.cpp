// DES known answers and the stored password form: lengths, round trips,
// upper-case digits and the values that are taken as they are.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/scramble.h"

namespace {

void FromHex(const char* hex, uint8_t out[8]) {
  for (int i = 0; i < 8; ++i) {
    unsigned v = 0;
    std::sscanf(hex + 2 * i, "%2x", &v);
    out[i] = static_cast<uint8_t>(v);
  }
}

std::string ToHex(const uint8_t b[8]) {
  char buf[17];
  for (int i = 0; i < 8; ++i) std::snprintf(buf + 2 * i, 3, "%02X", b[i]);
  return buf;
}

struct DesCase {
  const char* key;
  const char* plain;
  const char* cipher;
};

TEST(Des, KnownAnswersEncryptAndDecrypt) {
  const DesCase cases[] = {
      {"10316E028C8F3B4A", "0000000000000000", "82DCBAFBDEAB6602"},
      {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      // FIPS 81, electronic code book: "Now is the time for all ".
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},
      {"0123456789ABCDEF", "666F7220616C6C20", "893D51EC4B563B53"},
  };
  for (const DesCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.plain);
    uint8_t key[8], plain[8], out[8], back[8];
    FromHex(c.key, key);
    FromHex(c.plain, plain);
    core::DesEncryptBlock(key, plain, out);
    EXPECT_EQ(ToHex(out), c.cipher);
    core::DesDecryptBlock(key, out, back);
    EXPECT_EQ(ToHex(back), c.plain);
  }
}

TEST(Des, ParityBitsDoNotChangeTheCipher) {
  // DES ignores the lowest bit of every key byte.
  uint8_t key[8], flipped[8], plain[8] = {1, 2, 3, 4, 5, 6, 7, 8}, a[8], b[8];
  FromHex("0123456789ABCDEF", key);
  for (int i = 0; i < 8; ++i) flipped[i] = static_cast<uint8_t>(key[i] ^ 1);
  core::DesEncryptBlock(key, plain, a);
  core::DesEncryptBlock(flipped, plain, b);
  EXPECT_EQ(ToHex(a), ToHex(b));
}

TEST(ScrambleKey, OddParityAndPad) {
  struct Case {
    const char* key7;
    uint8_t bytes[8];
  };
  const Case cases[] = {
      // 'A' 0x41 has two one bits: the top bit makes it odd.
      {"AAAAAAA", {0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0xC1, 0x80}},
      // 'a' 0x61 has three: it stays.
      {"aaaaaaa", {0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x61, 0x80}},
      // The top bit of the character itself is not kept.
      {"\xE1\xC1"
       "01234",
       {0x61, 0xC1, 0xB0, 0x31, 0x32, 0xB3, 0x34, 0x80}},
  };
  for (const Case& c : cases) {
    uint8_t out[8];
    char key[8] = {};
    std::memcpy(key, c.key7, 7);
    core::FormScrambleKey(key, out);
    EXPECT_EQ(ToHex(out), ToHex(c.bytes)) << c.key7;
  }
  uint8_t built[8];
  char key[8];
  std::memcpy(key, TELLURIO_SCRAMBLE_KEY, 8);
  core::FormScrambleKey(key, built);
  for (int i = 0; i < 8; ++i) {
    int ones = 0;
    for (int bit = 0; bit < 8; ++bit) ones += (built[i] >> bit) & 1;
    EXPECT_EQ(ones % 2, 1) << "byte " << i;
    if (i < 7) {
      EXPECT_EQ(built[i] & 0x7F, key[i] & 0x7F);
    }
  }
  EXPECT_EQ(built[7], 0x80);
}

std::string Password(size_t n) {
  std::string p;
  for (size_t i = 0; i < n; ++i) p.push_back(static_cast<char>('!' + (i * 7) % 90));
  return p;
}

TEST(ScramblePassword, LengthsAndRoundTrips) {
  struct Case {
    size_t chars;
    size_t digits;
  };
  const Case cases[] = {{0, 0},   {1, 16},  {7, 16},   {8, 32},    {31, 64},
                        {32, 80}, {47, 96}, {48, 112}, {100, 208}, {255, 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    const std::string plain = Password(c.chars);
    const std::string stored = core::ScramblePassword(plain);
    ASSERT_EQ(stored.size(), c.digits);
    for (char ch : stored)
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch)) || (ch >= 'a' && ch <= 'f'));
    EXPECT_EQ(core::ScramblePassword(plain), stored) << "no salt, no chaining";
    // Up to 48 bytes the plain unscrambler reads it; longer forms need the
    // larger limit the joined registry form is read with.
    if (c.digits / 2 <= 48) {
      EXPECT_EQ(core::UnscramblePassword(stored), plain);
    } else {
      EXPECT_EQ(core::UnscramblePassword(stored), stored) << "beyond 48 bytes: taken unchanged";
    }
    EXPECT_EQ(core::UnscramblePassword(stored, 256), plain);
  }
}

TEST(ScramblePassword, EqualBlocksEncryptAlike) {
  // Electronic code book: two equal 8-byte blocks give equal digits.
  const std::string stored = core::ScramblePassword("abcdefghabcdefgh");
  ASSERT_EQ(stored.size(), 48u);
  EXPECT_EQ(stored.substr(0, 16), stored.substr(16, 16));
  EXPECT_NE(stored.substr(0, 16), stored.substr(32, 16));
}

TEST(UnscramblePassword, StoredFormsTakenAsTheyAre) {
  const std::string secret = "Tr0ub4dor&3";
  std::string upper = core::ScramblePassword(secret);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"x", "x"},  // one character: not scrambled
      {upper, secret},
      // The first block alone of an 8-character password has no zero: the
      // result stops at the 8 bytes read.
      {core::ScramblePassword("12345678").substr(0, 16), "12345678"},
  };
  for (const Case& c : cases) EXPECT_EQ(core::UnscramblePassword(c.stored), c.expected) << c.stored;
}

TEST(UnscramblePassword, ForeignTextNeverRunsPastItsBytes) {
  // Not the scrambler's output: odd lengths, letters beyond "F", signs. The
  // result is some text, never longer than the bytes the value stands for.
  const char* foreign[] = {"abc", "zzzzzzzzzzzzzzzz", "!@#$%^&*()_+{}|:<>?~`", "0123456789abcdef0",
                           "GHIJKLMNOPQRSTUVWXYZ"};
  for (const char* text : foreign) {
    std::string out = core::UnscramblePassword(text);
    EXPECT_LE(out.size(), std::strlen(text) / 2) << text;
  }
}

}  // namespace
