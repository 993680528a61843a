// The operator file: entries, keys, SendType, pieces of long lines, values
// cut to their fields, the shipped file, and the choice of the operator in
// use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/operators.h"
#include "core/text.h"
#include "platform/process.h"
#include "support/test_util.h"

namespace {

// An operator entry copied into owned strings, so that == compares characters rather than
// addresses and a whole list can be checked in one EXPECT_EQ, count and order included.
struct Op {
  std::string name;
  int type;
  std::string domain;
  int sms_len;
  std::string prefix;
  bool operator==(const Op& o) const {
    return name == o.name && type == o.type && domain == o.domain && sms_len == o.sms_len &&
           prefix == o.prefix;
  }
};

// GoogleTest finds this operator through the type's own namespace and uses it to print the entries
// of a failed comparison as text instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Op& o) {
  return os << "{" << o.name << "," << o.type << "," << o.domain << "," << o.sms_len << ","
            << o.prefix << "}";
}

// Takes a snapshot in list order; a later parse into the same settings does not change what was
// returned.
std::vector<Op> Operators(const core::Settings& s) {
  std::vector<Op> out;
  for (int i = 0; i < s.operators.Count(); ++i) {
    const core::OperatorInfo& e = s.operators.At(i);
    out.push_back({e.Name, e.Type, e.Domain, e.SmsLen, e.NrPrefix});
  }
  return out;
}

// One operator file as text, with the entries and the SendType that parsing it into fresh settings
// must leave.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<Op> expected;
  int send_type;
};

TEST(OperatorFile, Entries) {
  // Ends with a single line feed, which closes the SmsLen line but makes no empty line. So `a`
  // alone tests an entry ended by the end of the text, and a + "\n\n" + a puts two empty lines
  // between entries.
  const std::string a = "Name:Alpha\nType:1\nDomain:sms.alpha.example\nSmsLen:160\n";
  // Numbers skip leading blanks and stop at the first character that is no digit: " 140 chars"
  // gives 140, "2abc" gives 2 and "x" gives 0. A 0 is a valid Type, but as SmsLen it drops the
  // entry, as a negative length does.
  const ParseCase cases[] = {
      {"last entry without an empty line", a, {{"Alpha", 1, "sms.alpha.example", 160, ""}}, 0},
      {"last line without a line feed",
       "Name:Alpha\nDomain:d.example\nSmsLen:99",
       {{"Alpha", 0, "d.example", 99, ""}},
       0},
      {"two entries, CR LF line ends",
       "Name:A\r\nDomain:a.example\r\nSmsLen:160\r\nNrPrefix:+420\r\n\r\n"
       "Name:B\r\nType:2\r\nDomain:b.example\r\nSmsLen:120\r\n",
       {{"A", 0, "a.example", 160, "+420"}, {"B", 2, "b.example", 120, ""}},
       0},
      {"keys in any case, values unchanged",
       "NAME: Spaced \ndomain:x.example\nsmslen:70\nnrprefix:00\n",
       {{" Spaced ", 0, "x.example", 70, "00"}},
       0},
      {"only the CR before the line feed goes",
       "Name:A\r\r\nDomain:d\rx\nSmsLen:1\n",
       {{"A\r", 0, "d\rx", 1, ""}},
       0},
      {"two empty lines end one entry",
       a + "\n\n" + a,
       {{"Alpha", 1, "sms.alpha.example", 160, ""}, {"Alpha", 1, "sms.alpha.example", 160, ""}},
       0},
      {"missing or zero SmsLen, missing Name or Domain: dropped",
       "Name:NoLen\nDomain:d\n\nName:Zero\nDomain:d\nSmsLen:0\n\nName:Neg\nDomain:d\nSmsLen:-5\n\n"
       "Domain:d\nSmsLen:5\n\nName:NoDomain\nSmsLen:5\n\nName:\nDomain:d\nSmsLen:5\n\n" +
           a,
       {{"Alpha", 1, "sms.alpha.example", 160, ""}},
       0},
      {"a key given twice takes the later value",
       "Name:First\nName:Second\nDomain:d\nSmsLen:10\nSmsLen:20\n",
       {{"Second", 0, "d", 20, ""}},
       0},
      {"numbers read as the standard conversion does",
       "Name:N\nDomain:d\nType:2abc\nSmsLen: 140 chars\n\nName:M\nDomain:d\nType:x\nSmsLen:+15\n",
       {{"N", 2, "d", 140, ""}, {"M", 0, "d", 15, ""}},
       0},
      {"lines without a colon and other keys are ignored; the value may hold colons",
       "# operators\nName:C\nComment:none\nDomain:gw.example:25\nSmsLen:160\njunk line\n",
       {{"C", 0, "gw.example:25", 160, ""}},
       0},
      {"an empty file", "", {}, 0},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New settings for each case, so neither entries nor a SendType carry over from the case
    // before.
    core::Settings s;
    core::ParseOperatorList(s, c.text);
    EXPECT_EQ(Operators(s), c.expected);
    EXPECT_EQ(s.config.SendType, c.send_type);
  }
}

TEST(OperatorFile, SendTypeAnywhereLastOneDecides) {
  const std::string entry = "Name:A\nDomain:d\nSmsLen:160\n";
  struct Case {
    std::string text;
    int send_type;
  };
  // The values modem, gsm and smtp give 1, 2 and 0 in any letter case. An unknown value changes
  // nothing: after "modem", "fax" leaves 1, while " modem" with its blank leaves the 0 the parse
  // started from.
  const Case cases[] = {
      {"SendType:modem\n\n" + entry, 1},
      {entry + "\nSendType:MoDeM\n", 1},
      // Inside an entry that is dropped all the same.
      {"Name:Dropped\nSendType:modem\n\n" + entry, 1},
      {"SendType:modem\n" + entry + "\nSendType:smtp\n", 0},
      {"SendType:modem\nSendType:fax\n", 1},
      {"SendType: modem\n", 0},  // the blank is part of the value
      {"SendType:gsm\n" + entry, 2},
      {"SendType:modem\n" + entry + "\nSendType:Gsm\n", 2},
      {"SendType:GSM\nSendType:smtp\n", 0},
  };
  for (const Case& c : cases) {
    core::Settings s;
    // Starting from 1 makes the cases that expect 0 meaningful: " modem" is not recognized, so its
    // 0 can come only from the reset at the start of the parse.
    s.config.SendType = 1;  // a parse starts from gateway delivery
    core::ParseOperatorList(s, c.text);
    EXPECT_EQ(s.config.SendType, c.send_type) << c.text;
  }
}

TEST(OperatorFile, LongLinesAndValuesCutToTheirFields) {
  core::Settings s;
  // Values longer than their fields are cut: Name 31, Domain 127, NrPrefix 15.
  core::ParseOperatorList(s, "Name:" + std::string(40, 'n') + "\nDomain:" + std::string(200, 'd') +
                                 "\nNrPrefix:" + std::string(20, 'p') + "\nSmsLen:160\n");
  // Fatal on purpose: the next check reads element 0, which does not exist if the entry was
  // dropped.
  ASSERT_EQ(Operators(s).size(), 1u);
  // The extra parentheses keep the commas inside the braces from being read as further macro
  // arguments.
  EXPECT_EQ(Operators(s)[0],
            (Op{std::string(31, 'n'), 0, std::string(127, 'd'), 160, std::string(15, 'p')}));

  // A line longer than 254 characters is taken in pieces, each a line of its
  // own: here the second piece is a key of its own.
  const std::string first_piece = "X:" + std::string(252, 'x');
  // "X:" and 252 characters fill the first piece exactly, so the second starts at "SmsLen:99".
  // Were the rest of the line thrown away, the entry would have no length and be dropped. The
  // result also shows that a parse replaces the earlier list: the entry with the cut values is
  // gone.
  core::ParseOperatorList(s, "Name:Long\nDomain:d\n" + first_piece + "SmsLen:99\n");
  EXPECT_EQ(Operators(s), (std::vector<Op>{{"Long", 0, "d", 99, ""}}));

  // A line of exactly 254 characters is one line: its line feed does not
  // become an empty line that ends the entry.
  core::ParseOperatorList(s, "Name:Exact\n" + first_piece + "\nDomain:d\nSmsLen:5\n");
  EXPECT_EQ(Operators(s), (std::vector<Op>{{"Exact", 0, "d", 5, ""}}));
}

// Each test gets its own settings, with a user-defined operator already in place beside whatever
// list the test loads.
class OperatorSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Its domain and its length of 150 appear in no list used by these tests, so finding them in
    // CurrentOperator proves that the copy came from here.
    s_.config.CustomOperator = core::OperatorInfo{"Other", 1, "own.example", 150, ""};
  }
  core::Settings s_;
};

TEST_F(OperatorSelection, FirstEntryNamedWhenNoNameIsSet) {
  // Parsing also selects: with OperatorName still empty, the first entry gives both the name and
  // the current operator, without a call to SelectOperator.
  core::ParseOperatorList(s_,
                          "Name:Alpha\nDomain:a\nSmsLen:160\n\nName:Beta\nDomain:b\nSmsLen:100\n");
  EXPECT_STREQ(s_.config.OperatorName, "Alpha");
  EXPECT_STREQ(s_.config.CurrentOperator.Domain, "a");

  // A stored name loaded later is chosen by the next selection, in any case.
  core::CopyText(s_.config.OperatorName, "bETA");
  core::SelectOperator(s_);
  EXPECT_STREQ(s_.config.CurrentOperator.Name, "Beta");

  // A name that matches nothing keeps the operator in use.
  core::CopyText(s_.config.OperatorName, "Gamma");
  core::SelectOperator(s_);
  EXPECT_STREQ(s_.config.CurrentOperator.Name, "Beta");

  // No list entry has this name; it selects CustomOperator, again whatever the letter case.
  core::CopyText(s_.config.OperatorName, "OTHER");
  core::SelectOperator(s_);
  EXPECT_STREQ(s_.config.CurrentOperator.Domain, "own.example");
  EXPECT_EQ(s_.config.CurrentOperator.SmsLen, 150);
}

TEST_F(OperatorSelection, MissingFile) {
  testutil::TempDir dir;
  // Set to a value other than the default, so that the 0 expected below shows that a missing file
  // resets it too.
  s_.config.SendType = 1;
  // The new folder is empty, so the path names no file. With no first entry to take a name from,
  // OperatorName stays empty.
  core::LoadOperatorList(s_, dir.File("operator.ini"));
  EXPECT_EQ(s_.operators.Count(), 0);
  EXPECT_EQ(s_.config.SendType, 0);
  EXPECT_STREQ(s_.config.OperatorName, "");

  // Named operator without a file: nothing to copy, CurrentOperator stays zero.
  core::CopyText(s_.config.OperatorName, "Alpha");
  core::SelectOperator(s_);
  EXPECT_STREQ(s_.config.CurrentOperator.Name, "");
  EXPECT_EQ(s_.config.CurrentOperator.SmsLen, 0);

  // "Other" still works: the user-defined operator needs no file.
  core::CopyText(s_.config.OperatorName, "Other");
  core::SelectOperator(s_);
  EXPECT_STREQ(s_.config.CurrentOperator.Domain, "own.example");
}

TEST_F(OperatorSelection, DefaultPathIsTheProgramFolder) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("operator.ini"), "SendType:modem\nName:Here\nDomain:h\nSmsLen:42\n");
  // Makes the temporary folder the program folder, where LoadOperatorList looks when it is given
  // no path.
  core::FillAppState(dir.path().c_str(), "tester");
  core::LoadOperatorList(s_);
  // The application state is shared by the whole test program, so it is filled with its defaults
  // again before anything is checked.
  core::FillAppState();
  EXPECT_EQ(Operators(s_), (std::vector<Op>{{"Here", 0, "h", 42, ""}}));
  EXPECT_EQ(s_.config.SendType, 1);
  EXPECT_STREQ(s_.config.CurrentOperator.Name, "Here");
}

TEST(ShippedOperatorFile, LoadsEveryEntryForGatewayDelivery) {
  const std::string path = testutil::HostPath(TELLURIO_SOURCE_DIR "/resources/operator.ini");
  const std::string text = testutil::ReadFile(path);
  ASSERT_FALSE(text.empty());
  core::Settings s;
  // The shipped file must end at 0, and starting from 1 shows that loading it brings that about.
  s.config.SendType = 1;
  core::LoadOperatorList(s, path);
  EXPECT_EQ(s.config.SendType, 0);
  int names = 0;
  // Counts "Name:" in exactly this letter case and anywhere in the text, comments included. The
  // parser accepts other cases, so an entry written "NAME:" would load without being counted and
  // fail the comparison below.
  for (size_t at = text.find("Name:"); at != std::string::npos; at = text.find("Name:", at + 1))
    ++names;
  ASSERT_GT(names, 1);
  EXPECT_EQ(s.operators.Count(), names) << "no entry of the shipped file is dropped";
  bool body = false, subject = false, prefix = false;
  for (const Op& o : Operators(s)) {
    // Each flag stays true once a single entry has set it: the file must hold at least one entry
    // of type 1, one of type 2 and one with a prefix, not necessarily the same one.
    body |= o.type == 1;
    subject |= o.type == 2;
    prefix |= !o.prefix.empty();
    EXPECT_GT(o.sms_len, 0) << o;
  }
  EXPECT_TRUE(body && subject && prefix);
  // The settings began without an operator name, so the first entry is the one in use.
  EXPECT_STREQ(s.config.CurrentOperator.Name, s.operators.At(0).Name);
}

}  // namespace
