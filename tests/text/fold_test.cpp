// The old folding of the three Central European charsets, as an operator
// that reads ASCII gets it now: decoded by its charset, then transliterated.
// The cases the folding promised, and its promise widened to every letter.
#include <gtest/gtest.h>

#include <string>

#include "core/text_charset.h"
#include "core/translit.h"

namespace {

std::string Fold(const char* charset, const std::string& bytes) {
  return core::TransliterateToAscii(core::TextToUtf8(charset, bytes));
}

TEST(AsciiFolding, TheCasesOfTheThreeTables) {
  const struct {
    const char* charset;
    std::string bytes;
    const char* ascii;
  } cases[] = {
      {"iso-8859-2", "Dobr\xFD den\r\n+420 123", "Dobry den\r\n+420 123"},  // breaks are kept
      {"ISO-8859-2", "\xA9\xB9\xAB\xBB\xAE\xBE", "SsTtZz"},                 // the name in capitals
      {"windows-1250", "\x8A\x9A\x8D\x9D\x8E\x9E", "SsTtZz"},
      {"WINDOWS-1250", "\xC8\xE8\xD8\xF8\xD9\xF9", "CcRrUu"},
      {"iso-8859-1", "\xC9\xE9\xCD\xED\xD3\xF3\xDA\xFA\xDD\xFD", "EeIiOoUuYy"},
      // Letters the tables left as blanks.
      {"iso-8859-1",
       "Gr\xFC\xDF"
       "e M\xFCller \xC6\xF8",
       "Grusse Muller AEo"},
      {"iso-8859-2",
       "\xA3\xF3"
       "d\xBC \xB1\xEA",
       "Lodz ae"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ascii, Fold(c.charset, c.bytes)) << c.charset;
  }
}

TEST(AsciiFolding, PrintableAsciiPassesEveryCharsetUnchanged) {
  std::string ascii;
  for (int b = 0x20; b < 0x7F; ++b) ascii += static_cast<char>(b);
  for (const char* charset : {"iso-8859-1", "iso-8859-2", "windows-1250", "windows-1252",
                              "iso-8859-15", "koi8-r", "windows-1251", "utf-8", ""}) {
    EXPECT_EQ(ascii, Fold(charset, ascii)) << charset;
  }
}

TEST(AsciiFolding, EveryLetterOfTheTablesBecomesLetters) {
  for (const char* charset : {"iso-8859-1", "iso-8859-2", "windows-1250"}) {
    for (int b = 0xC0; b < 0x100; ++b) {
      if (b == 0xD7 || b == 0xF7) continue;  // multiplication and division signs
      // 0xFF of the two Central European sets is an accent alone (the dot
      // above, which the old table made an "@"): no letter.
      if (b == 0xFF && std::string(charset) != "iso-8859-1") continue;
      const std::string ascii = Fold(charset, std::string(1, static_cast<char>(b)));
      ASSERT_FALSE(ascii.empty()) << charset << " " << b;
      for (char c : ascii) {
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            << charset << " byte " << b << " gives " << ascii;
      }
    }
  }
}

}  // namespace
