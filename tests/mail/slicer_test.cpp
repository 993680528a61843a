// Cutting SMS texts by characters, filters over decoded text of every
// script, and the ASCII operator's transliteration before the cut.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "intake/composer.h"
#include "support/test_util.h"

namespace {

using Slices = std::vector<std::string>;

// Checks the cutting of SMS texts, the filter rules and the composing of spool files through their
// calls in intake. The slicing tests pass plain strings, while the other two build a message with
// Decoded and keep their rules or operator in a local Settings. Mail parsing takes no part, so a
// failure points at the step under test. The compose test alone writes to disk, and it depends on
// the spool counter being reset first, since its expected file names start at 000.
TEST(SliceSms, CutsByCharactersAtWordsNeverInsideOne) {
  const std::string czech = "Příliš žluťoučký kůň úpěl ďábelské ódy";  // 38 characters
  const struct {
    const char* name;
    std::string text;
    // The limit counts characters: "Příliš žluťoučký kůň" has exactly 20 and fills its slice,
    // though it takes more than 20 bytes.
    size_t chars;
    size_t max;
    Slices want;
  } cases[] = {
      {"fits", "short", 160, 3, {"short"}},
      {"empty gives one empty slice", "", 160, 3, {""}},
      {"no slices allowed", "text", 160, 0, {}},
      {"at a blank near the limit, the blank dropped",
       "aaaa bbbb cccc",
       10,
       3,
       {"aaaa bbbb", "cccc"}},
      {"a line feed is a blank too", "aaaaaaa\nbbbbbbbb", 9, 3, {"aaaaaaa", "bbbbbbbb"}},
      {"no blank near the limit: at the limit",
       std::string(25, 'x'),
       10,
       3,
       {std::string(10, 'x'), std::string(10, 'x'), std::string(5, 'x')}},
      {"characters, not bytes", czech, 20, 3, {"Příliš žluťoučký kůň", "úpěl ďábelské ódy"}},
      {"the last slice however short",
       "B:code 4711 is yours today ok",
       26,
       3,
       {"B:code 4711 is yours today", "ok"}},
      {"beyond max slices is dropped", "one two three four", 4, 2, {"one", "two"}},
      {"a letter keeps its combining accent",
       "abcde\xCC\x81"
       "fgh",
       5,
       3,
       {"abcd",
        "e\xCC\x81"
        "fgh"}},
      {"four-byte characters", "😀😀😀😀😀", 2, 3, {"😀😀", "😀😀", "😀"}},
  };
  for (const auto& c : cases) {
    const Slices got = intake::SliceSms(c.text, c.chars, c.max);
    EXPECT_EQ(c.want, got) << c.name;
    for (const std::string& slice : got) {
      // A cut inside a multi-byte character would leave a broken sequence at a slice's edge, which
      // this check finds.
      EXPECT_TRUE(core::IsValidUtf8(slice)) << c.name;
      EXPECT_LE(core::CountChars(slice), c.chars) << c.name;
    }
  }
}

TEST(SliceSms, LosesNothingButTheBlanksAtItsCuts) {
  std::string text;
  // 43 rounds add two characters and 257 add three, 857 in all, so slices of 160 stay far below
  // the 100 allowed and none is dropped.
  for (int i = 0; i < 300; ++i) text += i % 7 == 0 ? "ž " : "ab ";
  const Slices got = intake::SliceSms(text, 160, 100);
  std::string joined;
  for (const std::string& s : got) joined += s + " ";
  // Blanks are removed from both sides before comparing, because the cuts drop some and the
  // joining adds one per slice.
  auto squeeze = [](std::string s) {
    std::string out;
    for (char ch : s) {
      if (ch != ' ') out += ch;
    }
    return out;
  };
  EXPECT_EQ(squeeze(text), squeeze(joined));
}

intake::ParsedMessage Decoded(const char* from, const char* subject, const char* body) {
  intake::ParsedMessage m;
  // Zeroing the whole struct leaves fields the caller does not set, such as Format, at zero.
  std::memset(&m, 0, sizeof m);
  core::CopyText(m.From, from);
  core::CopyText(m.Subject, subject);
  core::CopyText(m.Body, body);
  return m;
}

TEST(FilterMessage, MatchesDecodedTextOfEveryScriptWithoutCase) {
  const struct {
    int type;
    const char* rule;
    const char* subject;
    bool match;
  } cases[] = {
      {1, "Schůzka", "Re: SCHŮZKA v pondělí", true},
      {1, "schůzka", "Schuzka", false},  // a letter without its accent is another
      {1, "ПРИВЕТ", "привет, мир", true},
      {1, "Οδός", "ΟΔΌΣ 5", true},
      {0, "müller", "from the subject: MÜLLER", true},
      // A rule stored by a dialog in the system's 8-bit code page (here
      // windows-1252, as Linux reads such text).
      {1, "M\xFCller", "Herr Müller", true},
  };
  for (const auto& c : cases) {
    // Fresh settings per case keep its rule the only one; the sender and body hold none of the
    // rule texts, so the subject decides.
    core::Settings s;
    s.config.FormatFilterType = 1;  // forward only what a rule lets through
    core::FilterRule r{};
    r.Active = 1;
    r.Fw = 1;
    r.Type = c.type;
    r.FwDefault = 1;
    core::CopyText(r.String, c.rule);
    s.filters.Append(r);
    intake::ParsedMessage m = Decoded("Jana <jana@example.cz>", c.subject, "b");
    EXPECT_EQ(c.match, intake::FilterMessage(s, m)) << c.rule << " in " << c.subject;
  }
}

TEST(ComposeSms, AnAsciiGatewayGetsTransliteratedSlicesOfFullLength) {
  testutil::TempDir dir;
  core::Settings s;
  core::CopyText(s.config.DataDir, dir.path().c_str());
  core::CopyText(s.config.OperatorName, "Other");
  core::OperatorInfo op{};
  core::CopyText(op.Name, "Plain");
  core::CopyText(op.Domain, "sms.example.net");
  op.Type = 1;
  op.SmsLen = 20;
  op.Charset = core::kCharsetAscii;
  s.config.CustomOperator = op;
  // The counter outlives a single call, so without this reset the file names would depend on what
  // was composed earlier.
  intake::ResetSpoolCounter(0);
  intake::ParsedMessage m = Decoded("Jiří <jiri@example.cz>", "Schůzka", "Grüße, Жанна! Straße");
  m.Format = intake::ForwardFormat{0, 1, 0, 1, 3};
  ASSERT_TRUE(intake::ComposeSms(s, m));
  // Transliteration comes first: "S:Schuzka", the line break and "B:Grusse," make 19 characters,
  // and the blank after them is dropped at the cut.
  EXPECT_EQ(testutil::ReadFile(dir.File("000.sms")), "S:Schuzka\nB:Grusse,");
  EXPECT_EQ(testutil::ReadFile(dir.File("001.sms")), "Zhanna! Strasse");
  intake::ResetSpoolCounter(0);
}

}  // namespace
