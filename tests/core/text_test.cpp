// The bounded text helpers: the case-insensitive substring search that the
// message filter and the modem's answer matching rely on.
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

}  // namespace
