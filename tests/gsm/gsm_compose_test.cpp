// What the composer spools for the GSM way: a message's text as one file
// when the modem sends it as one concatenated SMS, cut to what the user's
// Split of parts holds (153 septets or 67 UCS-2 units each, at a word where
// one is near); the slices of old when the user keeps separate messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "intake/composer.h"
#include "support/test_util.h"

namespace {

std::vector<std::string> Compose(const std::string& body, int split, bool separate) {
  testutil::TempDir dir;
  core::Settings s;
  core::CopyText(s.config.DataDir, dir.path().c_str());
  core::CopyText(s.config.OperatorName, "Other");
  s.config.CustomOperator.Type = 1;
  s.config.CustomOperator.SmsLen = 160;
  s.config.SendType = 2;
  s.config.GsmSeparate = separate ? 1 : 0;
  intake::ParsedMessage m{};
  core::CopyText(m.Body, body.c_str());
  m.Format = intake::ForwardFormat{0, 0, 0, 1, split};
  intake::ResetSpoolCounter(0);
  EXPECT_TRUE(intake::ComposeSms(s, m));
  std::vector<std::string> files;
  for (const std::string& name : testutil::ListDir(dir.path())) {
    files.push_back(testutil::ReadFile(dir.File(name)));
  }
  intake::ResetSpoolCounter(0);
  return files;
}

TEST(GsmCompose, OneFileCutToTheSplitOfParts) {
  std::string digits;
  for (int i = 0; i < 400; ++i) digits += static_cast<char>('0' + i % 10);
  std::string words;
  while (words.size() < 400) words += "word ";
  std::string zhe;
  for (int i = 0; i < 150; ++i) zhe += "\u0416";
  const struct {
    const char* name;
    std::string body;
    int split;
    bool separate;
    std::vector<std::string> files;  // expected, "B:" included
  } cases[] = {
      {"two parts of 153", digits, 2, false, {"B:" + digits.substr(0, 304)}},
      {"all of it in three", digits, 3, false, {"B:" + digits}},
      {"at a word", words, 2, false, {"B:" + words.substr(0, 300)}},
      {"UCS-2: two parts of 67", zhe, 2, false, {"B:" + zhe.substr(0, 132 * 2)}},
      {"separate messages as before",
       digits,
       3,
       true,
       {"B:" + digits.substr(0, 158), digits.substr(158, 160), digits.substr(318)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Compose(c.body, c.split, c.separate), c.files);
  }
}

}  // namespace
