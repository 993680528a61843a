// Charset conversion to UTF-8 through the system's converter (iconv here,
// the code pages under Wine): the charsets of today's mail, the undeclared
// rule, and bad bytes becoming U+FFFD rather than passing through.
#include <gtest/gtest.h>

#include <string>

#include "core/text_charset.h"
#include "core/utf8.h"
#include "platform/charset.h"

namespace {

TEST(TextToUtf8, ReadsTheCharsetsOfTodaysMail) {
  const struct {
    const char* charset;
    const char* bytes;
    const char* utf8;
  } cases[] = {
      {"utf-8",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "Grüße"},
      {"UTF-8", "\xE2\x82\xAC 5", "€ 5"},
      {"iso-8859-1",
       "M\xFCller Gr\xFC\xDF"
       "e",
       "Müller Grüße"},
      {"ISO-8859-1", "\x93quoted\x94", "“quoted”"},  // windows-1252 labelled latin-1
      {"windows-1252", "\x80 \x85 \x96", "€ … –"},
      {"iso-8859-2", "Dobr\xFD den, \xB9\xE8\xF8\xBE", "Dobrý den, ščřž"},
      {"windows-1250", "Sch\xF9zka \x8A\x9A", "Schůzka Šš"},
      {"iso-8859-15", "\xA4 \xBD\xBC", "€ œŒ"},
      {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"KOI8-U", "\xA4", "є"},
      {"iso-8859-7", "\xE3\xE5\xE9\xDC", "γειά"},
      {"iso-8859-9", "\xFE\xFD\xF0", "şığ"},
      {"shift_jis", "\x93\xFA\x96\x7B", "日本"},
      {"euc-jp", "\xC6\xFC\xCB\xDC", "日本"},
      {"iso-2022-jp", "\x1B$BF|K\\\x1B(B", "日本"},
      {"gb2312", "\xD6\xD0\xCE\xC4", "中文"},
      {"big5", "\xA4\xA4\xA4\xE5", "中文"},
      {"euc-kr", "\xC7\xD1\xB1\xB9", "한국"},
      {"ks_c_5601-1987", "\xC7\xD1\xB1\xB9", "한국"},
      {"us-ascii", "plain text\r\n", "plain text\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.utf8, core::TextToUtf8(c.charset, c.bytes)) << c.charset;
  }
}

TEST(TextToUtf8, UndeclaredTextIsUtf8WhenValidElseWindows1252) {
  const struct {
    const char* charset;
    const char* bytes;
    const char* utf8;
  } cases[] = {
      {"", "caf\xC3\xA9", "café"},
      {"", "caf\xE9", "café"},
      {"us-ascii", "caf\xE9", "café"},       // 8-bit under a 7-bit label
      {"x-unknown", "caf\xC3\xA9", "café"},  // a name no converter knows
      {"x-unknown", "caf\xE9", "café"},
      {"iso-8859-1//TRANSLIT", "caf\xE9", "café"},  // never options for the converter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.utf8, core::TextToUtf8(c.charset, c.bytes)) << "[" << c.charset << "]";
  }
}

TEST(TextToUtf8, BadSequencesBecomeReplacementCharacters) {
  const struct {
    const char* charset;
    std::string bytes;
  } cases[] = {
      {"utf-8", "a\xC3(b"},       // a lead byte without its trail
      {"utf-8", "\xED\xA0\x80"},  // a surrogate
      {"utf-8", "\xC0\xAF"},      // an overlong slash
      {"utf-8", "cut \xE2\x82"},  // cut at the end
      {"shift_jis", "\x93"},      // a lead byte at the end
      {"euc-jp", "\xC6"},
  };
  for (const auto& c : cases) {
    const std::string got = core::TextToUtf8(c.charset, c.bytes);
    EXPECT_TRUE(core::IsValidUtf8(got)) << c.charset;
    EXPECT_NE(std::string::npos, got.find("\xEF\xBF\xBD")) << c.charset << ": " << got;
  }
  EXPECT_EQ("a\xEF\xBF\xBD(b", core::TextToUtf8("utf-8", "a\xC3(b"));
}

TEST(ConvertToUtf8, RefusesNamesItDoesNotKnowAndLeavesTheOutput) {
  std::string out = "kept";
  EXPECT_FALSE(plat::ConvertToUtf8("x-no-such-charset", "abc", &out));
  EXPECT_FALSE(plat::ConvertToUtf8("utf-8//IGNORE", "abc", &out));
  EXPECT_FALSE(plat::ConvertToUtf8("", "abc", &out));
  EXPECT_FALSE(plat::ConvertToUtf8(std::string(100, 'a'), "abc", &out));
  EXPECT_EQ("kept", out);
  EXPECT_TRUE(plat::ConvertToUtf8("KOI8-R", "", &out));
  EXPECT_EQ("", out);
}

TEST(ConvertToUtf8, ConvertsLongTextWhole) {
  std::string bytes;
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    bytes += "\xF0\xD2\xC9\xD7\xC5\xD4 ";
    want += "Привет ";
  }
  std::string out;
  ASSERT_TRUE(plat::ConvertToUtf8("koi8-r", bytes, &out));
  EXPECT_EQ(want, out);
}

}  // namespace
