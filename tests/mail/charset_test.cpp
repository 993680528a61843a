// Charset folding: every byte of every table against the listed letters,
// the choice of table by name, and text left alone by unknown charsets.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "intake/parser.h"

namespace {

using Letters = std::map<int, char>;

// Lists just the bytes that do not follow the default in Expected. A byte above 0x7E missing here,
// such as 0x8A, is therefore expected to fold to a space.
const Letters kLatin1 = {
    {0xAE, 'a'}, {0xC9, 'E'}, {0xCD, 'I'}, {0xD3, 'O'}, {0xDA, 'U'}, {0xDD, 'Y'},
    {0xE9, 'e'}, {0xED, 'i'}, {0xF3, 'o'}, {0xFA, 'u'}, {0xFD, 'y'},
};

const Letters kLatin2 = {
    {0xA9, 'S'}, {0xAB, 'T'}, {0xAE, 'Z'}, {0xB9, 's'}, {0xBB, 't'}, {0xBE, 'z'}, {0xC1, 'A'},
    {0xC8, 'C'}, {0xC9, 'E'}, {0xCC, 'E'}, {0xCD, 'I'}, {0xCF, 'D'}, {0xD2, 'N'}, {0xD3, 'O'},
    {0xD8, 'R'}, {0xD9, 'U'}, {0xDA, 'U'}, {0xDD, 'Y'}, {0xE1, 'a'}, {0xE8, 'c'}, {0xE9, 'e'},
    {0xEC, 'e'}, {0xED, 'i'}, {0xEF, 'd'}, {0xF2, 'n'}, {0xF3, 'o'}, {0xF8, 'r'}, {0xF9, 'u'},
    {0xFA, 'u'}, {0xFD, 'y'}, {0xFF, '@'},
};

// Shares the accented letters 0xC1 to 0xFD with kLatin2 and adds its own six below 0xA0. The range
// check drops the rest, so 0xA9, an 'S' in kLatin2, is a space here, and so is 0xFF.
Letters Cp1250() {
  Letters l = {{0x8A, 'S'}, {0x8D, 'T'}, {0x8E, 'Z'}, {0x9A, 's'}, {0x9D, 't'}, {0x9E, 'z'}};
  for (const auto& e : kLatin2) {
    if (e.first >= 0xC1 && e.first <= 0xFD) l.insert(e);
  }
  return l;
}

// A listed letter wins, printable ASCII stays as it is, and everything else becomes a space, CR,
// LF and 0x7F included.
char Expected(const Letters& letters, int byte) {
  auto it = letters.find(byte);
  if (it != letters.end()) return it->second;
  return (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : ' ';
}

TEST(FoldCharset, EveryByteOfEachTable) {
  const struct {
    const char* name;
    Letters letters;
  } tables[] = {{"iso-8859-1", kLatin1}, {"iso-8859-2", kLatin2}, {"windows-1250", Cp1250()}};
  for (const auto& t : tables) {
    // All 255 non-zero bytes in one text, so the length is checked as well.
    std::string text;
    // Starts at 1 because a zero would end the text, so byte b sits at index b - 1.
    for (int b = 1; b < 256; ++b) text += static_cast<char>(b);
    intake::FoldCharset(&text[0], t.name);
    // Measured up to the first zero: a byte folded to zero would shorten the text and be caught
    // here.
    ASSERT_EQ(255u, std::string(text.c_str()).size()) << t.name;
    for (int b = 1; b < 256; ++b) {
      EXPECT_EQ(Expected(t.letters, b), text[static_cast<size_t>(b - 1)])
          << t.name << " byte 0x" << std::hex << b;
    }
  }
}

TEST(FoldCharset, ChoosesTableByWholeNameWithoutCase) {
  const struct {
    const char* charset;
    const char* want;  // folding of "\x8A\xA9\xFD\n"
  } cases[] = {
      {"ISO-8859-2", " Sy "},
      {"Iso-8859-1", "  y "},
      {"WINDOWS-1250", "S y "},
      {"iso-8859-2x", "\x8A\xA9\xFD\n"},  // a name is compared as a whole
      {"iso-8859", "\x8A\xA9\xFD\n"},
      {"utf-8", "\x8A\xA9\xFD\n"},
      {"us-ascii", "\x8A\xA9\xFD\n"},
      {"", "\x8A\xA9\xFD\n"},
  };
  for (const auto& c : cases) {
    std::string text = "\x8A\xA9\xFD\n";
    intake::FoldCharset(&text[0], c.charset);
    EXPECT_EQ(c.want, text) << "charset " << c.charset;
  }
}

// CR and LF each become a space, which is why two spaces stand before the number.
TEST(FoldCharset, CzechGreetingBecomesOneAsciiLine) {
  std::string text = "Dobr\xFD den\r\n+420 123";
  intake::FoldCharset(&text[0], "iso-8859-2");
  EXPECT_EQ("Dobry den  +420 123", text);
}

}  // namespace
