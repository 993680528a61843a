// The dial script language on its own: which lines are commands, how an
// argument is formed (quotes, escapes, variables), the limits, and how the
// SMS text is made harmless before it is inserted.
#include <gtest/gtest.h>

#include <string>

#include "delivery/dial_script.h"

namespace {

using delivery::ParseScriptLine;
using delivery::ScriptOp;
using delivery::ScriptVars;

const ScriptVars kVars{"hello there", "+420777123456"};

struct LineCase {
  const char* line;
  ScriptOp op;
  int seconds;
  const char* argument;
};

TEST(DialScript, LinesAndArguments) {
  const LineCase cases[] = {
      {"\n", ScriptOp::Skip, 0, ""},
      {"  \t \r\n", ScriptOp::Skip, 0, ""},
      {"# send \"x\"\n", ScriptOp::Skip, 0, ""},
      {"   #comment", ScriptOp::Skip, 0, ""},
      {"send \"ATZ\\r\"\n", ScriptOp::Send, 0, "ATZ\r"},
      {"SEND \"a\"\n", ScriptOp::Send, 0, "a"},
      {"\t SeNd \"a\\nb\"", ScriptOp::Send, 0, "a\nb"},
      // Any other backslash is itself; so is a backslash before the quote.
      {"send \"C:\\tmp\\x\\\\r\"", ScriptOp::Send, 0, "C:\\tmp\\x\\\r"},
      {"send \"end\\\"", ScriptOp::Send, 0, "end\\"},
      // Text outside the first pair of quotes is ignored.
      {"send ignored \"one\" \"two\"\n", ScriptOp::Send, 0, "one"},
      {"send \"unclosed\n", ScriptOp::Send, 0, ""},
      {"send\n", ScriptOp::SyntaxError, 0, ""},
      {"send\"x\"\n", ScriptOp::SyntaxError, 0, ""},
      {"send\t\"x\"\n", ScriptOp::SyntaxError, 0, ""},
      {"sendx \"x\"\n", ScriptOp::SyntaxError, 0, ""},
      {"recv 30 \"OK\"\n", ScriptOp::Recv, 30, "OK"},
      {"RECV   \t7\"CONNECT\"", ScriptOp::Recv, 7, "CONNECT"},
      {"recv 5\n", ScriptOp::Recv, 5, ""},
      {"recv +2 \"x\"", ScriptOp::Recv, 2, "x"},
      {"recv -4 \"x\"", ScriptOp::Recv, 0, "x"},
      {"recv 99999999999 \"x\"", ScriptOp::Recv, 2147483647, "x"},
      {"recv \"OK\"\n", ScriptOp::SyntaxError, 0, ""},
      {"recv\n", ScriptOp::SyntaxError, 0, ""},
      {"recv x5 \"OK\"", ScriptOp::SyntaxError, 0, ""},
      {"wait 5\n", ScriptOp::SyntaxError, 0, ""},
      {"\"send \"x\"\"", ScriptOp::SyntaxError, 0, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    const auto got = ParseScriptLine(c.line, kVars);
    EXPECT_EQ(got.op, c.op);
    EXPECT_EQ(got.seconds, c.seconds);
    EXPECT_EQ(got.argument, c.argument);
  }
}

TEST(DialScript, LineEndsAtZeroByte) {
  const std::string line("send \"ab\0cd\"\n", 13);
  EXPECT_EQ(ParseScriptLine(line, kVars).argument, "");  // the closing quote is past the end
}

struct SubstCase {
  const char* argument;
  const char* text;
  const char* phone;
  const char* expected;
};

TEST(DialScript, Substitution) {
  const SubstCase cases[] = {
      {"$PhoneNr:$Text\\r", "hi", "123", "123:hi\r"},
      // A text that names $PhoneNr gets the number; one that names $Text
      // keeps it: an inserted value is not searched again for its own name.
      {"$Text", "call $PhoneNr now", "123", "call 123 now"},
      {"$Text", "say $Text twice", "123", "say $Text twice"},
      {"$Text$Text", "$Text", "1", "$Text$Text"},
      // Names match exactly, letter case included.
      {"$text $PHONENR $Phone $Tex", "x", "1", "$text $PHONENR $Phone $Tex"},
      {"$PhoneNr$PhoneNr", "", "$PhoneNr", "$PhoneNr$PhoneNr"},
      {"[$Text]", "", "1", "[]"},
  };
  for (const SubstCase& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string out;
    ASSERT_TRUE(
        delivery::FormArgument(std::string("\"") + c.argument + "\"", {c.text, c.phone}, &out));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(DialScript, AtMostFiftyReplacementsPerName) {
  std::string arg;
  for (int i = 0; i < 60; ++i) arg += "$PhoneNr";  // 480 characters: too long as an argument
  std::string out;
  EXPECT_FALSE(delivery::FormArgument("\"" + arg + "\"", {"", "1"}, &out));

  // Through the text the count is reachable: 60 names, 50 replaced.
  std::string text;
  for (int i = 0; i < 60; ++i) text += "$PhoneNr ";
  ASSERT_TRUE(delivery::FormArgument("\"$Text\"", {text, "7"}, &out));
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += "7 ";
  for (int i = 0; i < 10; ++i) expected += "$PhoneNr ";
  EXPECT_EQ(out, expected);
}

TEST(DialScript, LimitsAreErrorsNotCuts) {
  std::string out;
  EXPECT_TRUE(delivery::FormArgument("\"" + std::string(99, 'a') + "\"", kVars, &out));
  EXPECT_EQ(out.size(), 99u);
  // 99 after escapes: a \r counts once.
  EXPECT_TRUE(delivery::FormArgument("\"" + std::string(97, 'a') + "\\r\\n\"", kVars, &out));
  EXPECT_FALSE(delivery::FormArgument("\"" + std::string(100, 'a') + "\"", kVars, &out));

  const std::string text(4095, 't');
  EXPECT_TRUE(delivery::FormArgument("\"$Text$Text\"", {text, ""}, &out));
  EXPECT_EQ(out.size(), 8190u);
  EXPECT_FALSE(delivery::FormArgument("\"$Text$Text$Text\"", {text, ""}, &out));
  EXPECT_TRUE(out.empty());

  const auto line = ParseScriptLine("send \"" + std::string(120, 'x') + "\"\n", kVars);
  EXPECT_EQ(line.op, ScriptOp::TooLong);
  EXPECT_TRUE(line.argument.empty());
}

TEST(DialScript, SafeModemText) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text, kept: 1+1=2 ++", "plain text, kept: 1+1=2 ++"},
      {"line one\r\nATH0\r\n", "line one  ATH0  "},
      {"tab\there\x1b[0m\x7f", "tab here [0m "},
      {"+++ATH0", "++ ATH0"},
      {"C++++++ and +\n++", "C++ ++  and + ++"},
      {std::string("cut\0AT", 6), "cut"},
      // 7-bit lines: UTF-8 transliterated, an older 8-bit file read as
      // windows-1252 first.
      {"Schůzka v 10 — Jiří", "Schuzka v 10 - Jiri"},
      {"\xe9\xe8 8-bit \x80", "ee 8-bit EUR"},
      {"Жду +++", "Zhdu ++ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(delivery::SafeModemText(c.in), c.out);
  }
  EXPECT_EQ(delivery::SafeModemText(std::string(5000, 'z')).size(), 4095u);
}

}  // namespace
