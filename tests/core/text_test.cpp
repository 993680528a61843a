// The bounded text helpers: the case-insensitive substring search that the
// message filter and the modem's answer matching rely on, and the cleaning
// of text from outside before a log line shows it.
#include <gtest/gtest.h>

#include "core/text.h"

namespace {

TEST(ContainsText, FindsWithoutLetterCase) {
  const struct {
    const char* text;
    const char* wanted;
    int at;  // -1: not found
  } cases[] = {
      {"aabc", "abc", 1},
      {"xABCx", "abc", 1},
      {"abc", "ABC", 0},
      {"abd", "abc", -1},
      {"ab", "abc", -1},
      {"", "", 0},
      {"text", "", 0},
      {"", "a", -1},
      {"{x}", "[X]", -1},          // only letters ignore case: "[" and "{" differ by the same bit
      {"caf\xC9", "CAF\xE9", -1},  // bytes above 127 compare exactly
      {"Re: URGENT now", "urgent", 4},
  };
  for (const auto& c : cases) {
    const char* got = core::ContainsText(c.text, c.wanted);
    int at = got == nullptr ? -1 : static_cast<int>(got - c.text);
    EXPECT_EQ(c.at, at) << "\"" << c.wanted << "\" in \"" << c.text << "\"";
  }
}

// What a terminal would obey goes, in its 7-bit, 8-bit and UTF-8 forms;
// the characters of other scripts stay whole, their continuation bytes
// (which share the C1 range) included.
TEST(MakePrintable, ControlsOfEveryFormBecomeBlanks) {
  const struct {
    const char* label;
    const char* text;
    const char* printable;
  } cases[] = {
      {"line breaks and tabs", "-ERR no\r\nsuch\tbox\r\n", "-ERR no  such box"},
      {"7-bit CSI", "ok \x1b[2J\x1b]0;title\x07 done", "ok  [2J ]0;title  done"},
      {"DEL",
       "a\x7F"
       "b",
       "a b"},
      {"8-bit CSI",
       "+OK \x9B"
       "2J cleared",
       "+OK  2J cleared"},
      {"8-bit C1 at both ends", "\x80x\x9F", " x"},
      {"UTF-8 CSI",
       "+OK \xC2\x9B"
       "2J",
       "+OK  2J"},
      {"UTF-8 NEL and OSC",
       "a\xC2\x85"
       "b\xC2\x9D"
       "c",
       "a b c"},
      {"UTF-8 letters stay", "K\xC3\xB6ln \xC5\x91 \xC4\x80 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "K\xC3\xB6ln \xC5\x91 \xC4\x80 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"U+00A0 stays",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"8-bit Latin text stays", "caf\xE9 \xA0\xFF", "caf\xE9 \xA0\xFF"},
      {"a letter whose second byte lies in the C1 range",
       "\xC3\x9B"
       "x",
       "\xC3\x9B"
       "x"},
      {"overlong form of CSI",
       "\xC0\x9B"
       "x",
       "\xC0 x"},
      {"a cut character before C1",
       "\xE2\x9B"
       "x",
       "\xE2 x"},
      {"only controls", "\r\n\x9b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    char text[128];
    core::CopyText(text, c.text);
    core::MakePrintable(text);
    EXPECT_EQ(std::string(text), c.printable);
  }
}

}  // namespace
