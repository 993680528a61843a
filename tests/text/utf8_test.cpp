// UTF-8 reading, cutting by characters and matching without letter case.
#include <gtest/gtest.h>

#include <string>

#include "core/translit.h"
#include "core/utf8.h"

namespace {

// Checks that UTF-8 text is counted and cut in whole characters, that invalid bytes are replaced,
// that searching ignores letter case, and that letters turn into ASCII. The tests share no state
// and can run in any order. Tables of literals pair an input with its exact result, while the last
// test walks a range of code points and checks a property of whatever form comes back.
TEST(Utf8, CountsAndCutsByCharactersNeverInsideOne) {
  const std::string text = "ač€😀b";  // 1, 2, 3, 4 and 1 bytes
  EXPECT_EQ(5u, core::CountChars(text));
  EXPECT_EQ(0u, core::PrefixBytes(text, 0));
  EXPECT_EQ(3u, core::PrefixBytes(text, 2));
  EXPECT_EQ(10u, core::PrefixBytes(text, 4));
  EXPECT_EQ(text.size(), core::PrefixBytes(text, 99));
  // Indexed by the byte limit: characters start at 0, 1, 3, 6 and 10, and the text ends at 11. A
  // limit of 5 lies inside the three-byte euro sign, so it falls back to 3.
  const size_t boundaries[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11};
  for (size_t limit = 0; limit < 12; ++limit) {
    EXPECT_EQ(boundaries[limit], core::CharBoundaryAtOrBefore(text, limit)) << limit;
  }
}

TEST(Utf8, SanitizeKeepsValidTextAndReplacesEachBadByte) {
  EXPECT_EQ("Grüße", core::SanitizeUtf8("Grüße"));
  EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBDx", core::SanitizeUtf8("\xFF\xFEx"));
  EXPECT_TRUE(core::IsValidUtf8("\xEF\xBF\xBD"));       // a real U+FFFD is valid
  EXPECT_FALSE(core::IsValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
}

TEST(FindNoCase, MatchesLettersOfEveryScriptWithoutCase) {
  const struct {
    const char* text;
    const char* wanted;
    // A byte offset into the text, not a character count: six two-byte Cyrillic letters and a
    // space put the match at 13.
    size_t at;
  } cases[] = {
      {"Schůzka v 10", "schŮzka", 0},
      {"Re: SCHŮZKA", "Schůzka", 4},
      {"Привет мир", "МИР", 13},
      {"ΣΥΝΑΝΤΗΣΗ", "συνάντηση", std::string::npos},  // accents differ
      {"Οδός", "ΟΔΌΣ", 0},                            // final sigma is sigma
      {"STRAẞE", "straße", 0},
      {"İstanbul", "istanbul", 0},
      {"xABCx", "abc", 1},
      {"anything", "", 0},
      {"short", "shorter", std::string::npos},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.at, core::FindNoCase(c.text, c.wanted)) << c.text << " / " << c.wanted;
  }
}

TEST(Transliterate, WritesEveryLetterInAscii) {
  const struct {
    const char* utf8;
    const char* ascii;
  } cases[] = {
      {"Dobrý den, Schůzka ŠŤŽ", "Dobry den, Schuzka STZ"},
      {"Müller Grüße Æsir Øre ł", "Muller Grusse AEsir Ore l"},
      {"Ñandú façade Đorđe", "Nandu facade Dorde"},
      {"Tiếng Việt", "Tieng Viet"},
      {"Жёлтый щит, Юрий", "Zheltyi shchit, Iurii"},
      {"Київ Ґанок", "Kiiv Ganok"},
      {"Θεσσαλονίκη Χανιά", "Thessaloniki Chania"},
      {"“Hi” – it’s 5 € … ½", "\"Hi\" - it's 5 EUR ... 1/2"},
      {"e\xCC\x81t\xC3\xA9", "ete"},  // a combining accent vanishes
      {"ﬁle １２", "file 12"},
      {"日本 😀", "?? ?"},
      {"bad \xC3", "bad ?"},
      {"plain ASCII\n+420 123", "plain ASCII\n+420 123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ascii, core::TransliterateToAscii(c.utf8)) << c.utf8;
  }
}

TEST(Transliterate, EveryAsciiFormIsPrintableAscii) {
  for (uint32_t cp = 0x80; cp < 0x30000; ++cp) {
    const char* form = core::AsciiForm(cp);
    // A code point without an ASCII form is no failure here; only the forms that exist are
    // checked.
    if (form == nullptr) continue;
    for (const char* p = form; *p != '\0'; ++p) {
      ASSERT_TRUE(*p >= 0x20 && *p < 0x7F) << std::hex << cp;
    }
  }
}

}  // namespace
