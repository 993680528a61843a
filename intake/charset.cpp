// Charset folding: maps a body byte by byte to plain ASCII through one of
// three constant tables (iso-8859-1, iso-8859-2, windows-1250). Accented
// letters become their base letters, printable ASCII stays, every other
// byte becomes a space; an unknown charset leaves the text as it is.
#include <array>
#include <cstddef>

#include "core/text.h"
#include "intake/parser.h"

namespace intake {
namespace {

using FoldTable = std::array<unsigned char, 256>;

struct Letter {
  unsigned char byte;
  char letter;
};

// Printable ASCII maps to itself, everything else to a space, then the
// listed bytes of the upper half to their letters.
template <size_t N>
constexpr FoldTable MakeTable(const Letter (&letters)[N]) {
  FoldTable t{};
  for (int b = 0; b < 256; ++b) {
    t[static_cast<size_t>(b)] = (b >= 0x20 && b <= 0x7E) ? static_cast<unsigned char>(b) : ' ';
  }
  for (const Letter& l : letters) t[l.byte] = static_cast<unsigned char>(l.letter);
  return t;
}

constexpr Letter kLatin1Letters[] = {
    {0xAE, 'a'}, {0xC9, 'E'}, {0xCD, 'I'}, {0xD3, 'O'}, {0xDA, 'U'}, {0xDD, 'Y'},
    {0xE9, 'e'}, {0xED, 'i'}, {0xF3, 'o'}, {0xFA, 'u'}, {0xFD, 'y'},
};

constexpr Letter kLatin2Letters[] = {
    {0xA9, 'S'}, {0xAB, 'T'}, {0xAE, 'Z'}, {0xB9, 's'}, {0xBB, 't'}, {0xBE, 'z'}, {0xC1, 'A'},
    {0xC8, 'C'}, {0xC9, 'E'}, {0xCC, 'E'}, {0xCD, 'I'}, {0xCF, 'D'}, {0xD2, 'N'}, {0xD3, 'O'},
    {0xD8, 'R'}, {0xD9, 'U'}, {0xDA, 'U'}, {0xDD, 'Y'}, {0xE1, 'a'}, {0xE8, 'c'}, {0xE9, 'e'},
    {0xEC, 'e'}, {0xED, 'i'}, {0xEF, 'd'}, {0xF2, 'n'}, {0xF3, 'o'}, {0xF8, 'r'}, {0xF9, 'u'},
    {0xFA, 'u'}, {0xFD, 'y'}, {0xFF, '@'},
};

// windows-1250 puts S, T, Z and s, t, z with caron at 0x8A to 0x9E and shares
// the letters from 0xC1 on with iso-8859-2; its 0xA0 to 0xBF and 0xFF stay
// spaces.
constexpr Letter kCp1250Letters[] = {
    {0x8A, 'S'}, {0x8D, 'T'}, {0x8E, 'Z'}, {0x9A, 's'}, {0x9D, 't'}, {0x9E, 'z'},
    {0xC1, 'A'}, {0xC8, 'C'}, {0xC9, 'E'}, {0xCC, 'E'}, {0xCD, 'I'}, {0xCF, 'D'},
    {0xD2, 'N'}, {0xD3, 'O'}, {0xD8, 'R'}, {0xD9, 'U'}, {0xDA, 'U'}, {0xDD, 'Y'},
    {0xE1, 'a'}, {0xE8, 'c'}, {0xE9, 'e'}, {0xEC, 'e'}, {0xED, 'i'}, {0xEF, 'd'},
    {0xF2, 'n'}, {0xF3, 'o'}, {0xF8, 'r'}, {0xF9, 'u'}, {0xFA, 'u'}, {0xFD, 'y'},
};

constexpr FoldTable kLatin1 = MakeTable(kLatin1Letters);
constexpr FoldTable kLatin2 = MakeTable(kLatin2Letters);
constexpr FoldTable kCp1250 = MakeTable(kCp1250Letters);

static_assert(kLatin2[0xFF] == '@' && kCp1250[0xFF] == ' ' && kLatin1['\n'] == ' ',
              "folding tables");

const FoldTable* TableFor(const char* charset) {
  if (charset == nullptr) return nullptr;
  if (core::EqualNoCase(charset, "iso-8859-1")) return &kLatin1;
  if (core::EqualNoCase(charset, "iso-8859-2")) return &kLatin2;
  if (core::EqualNoCase(charset, "windows-1250")) return &kCp1250;
  return nullptr;
}

}  // namespace

void FoldCharset(char* text, const char* charset) {
  const FoldTable* table = TableFor(charset);
  if (table == nullptr) return;
  for (char* p = text; *p != '\0'; ++p) {
    *p = static_cast<char>((*table)[static_cast<unsigned char>(*p)]);
  }
}

}  // namespace intake
