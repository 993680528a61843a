// The setup script interpreter against a recording command table: line
// reading and its limits, comments, variables, field splitting, platform
// suffixes, the command table and every message with its line number; the
// shipped scripts read cleanly on both platforms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_fakes.h"
#include "setup/script.h"
#include "setup/values.h"
#include "support/test_util.h"

namespace {

using setupfake::MemorySystem;
using setupfake::Recorder;
using Texts = std::vector<std::string>;

// One row of the table below: the script text, the platform the fake system reports, and what the
// run has to leave behind. A row may expect result 1 with no calls, as when a suffix skips the
// only line, so result and calls are checked separately.
struct LineCase {
  const char* name;
  std::string script;
  int platform;
  // What RunScript returns: 1 when the run got through the script, 0 when a line or a command's
  // fatal result stopped it.
  int result;
  // Texts as Recorder writes them: the table's spelling of the name, then the fields joined by
  // "|". Commands run before a failing line stay in the list, since a failure undoes nothing
  // already recorded.
  Texts calls;
  const char* message;  // SetupMessage after the run ("" when it succeeded)
};

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

const int NT = setup::kPlatformNT;
const int W95 = setup::kPlatform95;

TEST(SetupScript, LinesFieldsSuffixesAndMessages) {
  // Lengths on both sides of the field limit. A field of 254 characters is kept; one of 255 ends
  // the split and is dropped with everything after it. As the second field that leaves just the
  // name, hence "1 of 2"; as the first it leaves nothing, hence the syntax error.
  const std::string f254(254, 'x');
  const std::string f255(255, 'x');
  // Field counts in the messages include the command name, so "ShowInfo,a,b" is 3 of 2. The
  // platform suffix is judged before the name is looked up or the fields are counted, which is why
  // "Bogus.NT" passes on 95. The name ends at the first dot and the whole rest is the suffix:
  // "ShowInfo.NT.2" has "NT.2", which is not "NT", and runs on 95 too.
  const LineCase cases[] = {
      {"one line", "ShowInfo,hello\n", NT, 1, {"ShowInfo|hello"}, ""},
      {"last line without line feed is not run",
       "ShowInfo,a\nShowInfo,b",
       NT,
       1,
       {"ShowInfo|a"},
       ""},
      {"carriage return before line feed dropped",
       "ShowInfo,a\r\nShowInfo,b\r\n",
       NT,
       1,
       {"ShowInfo|a", "ShowInfo|b"},
       ""},
      {"indented line runs", " \t ShowInfo,a \t\r\n", NT, 1, {"ShowInfo|a"}, ""},
      {"blank, comment and heading lines skipped but counted",
       "\n   \n; ShowInfo,no\n[Files]\n\t\nBogus\n",
       NT,
       0,
       {},
       "Install script: unknown command, line 6"},
      {"doubled and leading commas",
       ",,ShowInfo,,,a\nCopyFile,,x,,,y,,0\n",
       NT,
       1,
       {"ShowInfo|a", "CopyFile|x|y|0"},
       ""},
      {"space after a comma stays in the field", "ShowInfo, a b \n", NT, 1, {"ShowInfo| a b"}, ""},
      {"command names without regard to case", "sHOWiNFO,a\n", NT, 1, {"ShowInfo|a"}, ""},
      {"only commas is a syntax error",
       "\n,,,\n",
       NT,
       0,
       {},
       "Install script syntax error, line 2"},
      {"unknown command",
       "ShowInfo,a\nShowText,a\nShowInfo,b\n",
       NT,
       0,
       {"ShowInfo|a"},
       "Install script: unknown command, line 2"},
      {"too many fields for the command",
       "ShowInfo,a,b\n",
       NT,
       0,
       {},
       "Install script parameters error: 3 of 2, line 1"},
      {"too few fields",
       "\nCopyFile,a,b\n",
       NT,
       0,
       {},
       "Install script parameters error: 3 of 4, line 2"},
      {"ten parameters pass the splitter",
       "ShowInfo,1,2,3,4,5,6,7,8,9,10\n",
       NT,
       0,
       {},
       "Install script parameters error: 11 of 2, line 1"},
      {"eleven parameters",
       "ShowInfo,1,2,3,4,5,6,7,8,9,10,11\n",
       NT,
       0,
       {},
       "Install script: too many parameters, line 1"},
      {"a 254-character field is kept", "ShowInfo," + f254 + "\n", NT, 1, {"ShowInfo|" + f254}, ""},
      {"a 255-character field ends the split",
       "ShowInfo," + f255 + ",a\n",
       NT,
       0,
       {},
       "Install script parameters error: 1 of 2, line 1"},
      {"a 255-character command name leaves no field",
       f255 + "\n",
       NT,
       0,
       {},
       "Install script syntax error, line 1"},
      {"suffix NT on NT",
       "ShowInfo.NT,a\nShowInfo.nt,b\n",
       NT,
       1,
       {"ShowInfo|a", "ShowInfo|b"},
       ""},
      {"suffix NT on 95", "ShowInfo.NT,a\nShowInfo.Nt,b\n", W95, 1, {}, ""},
      {"suffix 95 on 95", "ShowInfo.95,a\n", W95, 1, {"ShowInfo|a"}, ""},
      {"suffix 95 on NT", "ShowInfo.95,a\n", NT, 1, {}, ""},
      {"other suffixes run everywhere",
       "ShowInfo.xp,a\nShowInfo.NT.2,b\nShowInfo.,c\n",
       W95,
       1,
       {"ShowInfo|a", "ShowInfo|b", "ShowInfo|c"},
       ""},
      {"unknown command for NT skipped on 95",
       "Bogus.NT,a\nShowInfo,b\n",
       W95,
       1,
       {"ShowInfo|b"},
       ""},
      {"unknown command for NT fails on NT",
       "Bogus.NT,a\nShowInfo,b\n",
       NT,
       0,
       {},
       "Install script: unknown command, line 1"},
      {"wrong field count on the other platform not checked", "ShowInfo.95,a,b,c\n", NT, 1, {}, ""},
      {"fatal result stops the run",
       "ShowInfo,a\nDelDir,x\nShowInfo,b\n",
       NT,
       0,
       {"ShowInfo|a", "DelDir|x"},
       ""},
      {"ignored result goes on", "DelFile,x\nShowInfo,b\n", NT, 1, {"DelFile|x", "ShowInfo|b"}, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system and recorder for each row: closed is not reset by OpenScript and calls only
    // grows, so reused objects would carry one row's outcome into the next.
    MemorySystem sys;
    sys.script = c.script;
    sys.platform = c.platform;
    Recorder rec;
    // The keys must have the table's spelling, because Record looks results up by that name and
    // not by the script's. Commands without an entry answer kOk.
    rec.results["DelFile"] = setup::kIgnored;
    rec.results["DelDir"] = setup::kFatal;
    EXPECT_EQ(setupfake::Run(sys, rec), c.result);
    EXPECT_EQ(rec.Texts(), c.calls);
    // SetupMessage outlives a run, so a row expecting "" after a failed row also shows that
    // RunScript cleared it. The fatal row expects "" as well: the recorder writes no message and
    // RunScript adds none of its own.
    EXPECT_STREQ(setup::SetupMessage, c.message);
    // The script has to be closed on the failing paths too, not just at its end.
    EXPECT_TRUE(sys.closed);
  }
}

TEST(SetupScript, LineLengthLimit) {
  // 998 characters and the line feed fit in the 999 bytes of a line; one
  // more stops the run with an error naming that line, before anything of
  // it or after it runs. The long lines are comments, so that only the
  // line after them shows whether reading went on.
  struct Case {
    const char* name;
    std::string script;
    int result;
    const char* message;
  } cases[] = {
      {"998 characters fit", ";" + std::string(997, 'c') + "\nBogus\n", 0,
       "Install script: unknown command, line 2"},
      {"998 characters and a carriage return do not", ";" + std::string(997, 'c') + "\r\nBogus\n",
       0, "Install script syntax error, line 1"},
      {"999 characters stop the run", "ShowInfo.95,a\n;" + std::string(998, 'c') + "\nBogus\n", 0,
       "Install script syntax error, line 2"},
      {"a long first line without any line feed", std::string(5000, 'x'), 0,
       "Install script syntax error, line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySystem sys;
    sys.script = c.script;
    Recorder rec;
    EXPECT_EQ(setupfake::Run(sys, rec), c.result);
    EXPECT_STREQ(setup::SetupMessage, c.message);
    EXPECT_TRUE(rec.calls.empty());
  }
}

// Variables are replaced in the whole line before it is split, so a comma in a value makes a new
// field. The limit of 998 characters holds again after replacement: 14 for "CreateService,", 4
// times 201, 16 for the folder and 164 more make 998, and 165 make 999. The refused line of fifty
// folders is 459 characters as read, but 9 + 50 * 25 = 1259 once replaced.
TEST(SetupScript, Variables) {
  struct Case {
    const char* name;
    std::string script;
    // Only the starting value. Recorder copies the first parameter of SetInstDir into the context,
    // and the last row shows that the folder is looked up afresh for each line.
    const char* install_dir;
    int result;
    Texts calls;
    const char* message;
  } cases[] = {
      {"all three",
       "ShowInfo,%INSTDIR%|%WINDIR%|%SYSDIR%\n",
       "C:\\Apps\\T",
       1,
       {"ShowInfo|C:\\Apps\\T|C:\\WINDOWS|C:\\WINDOWS\\system32"},
       ""},
      {"several times in a line",
       "CopyFile,%WINDIR%,%WINDIR%\\x,%WINDIR%\n",
       "",
       1,
       {"CopyFile|C:\\WINDOWS|C:\\WINDOWS\\x|C:\\WINDOWS"},
       ""},
      {"lower case names stay",
       "ShowInfo,%instdir% %WinDir%\n",
       "C:\\A",
       1,
       {"ShowInfo|%instdir% %WinDir%"},
       ""},
      {"installation folder put in first, the others after it",
       "ShowInfo,%INSTDIR%\n",
       "%WINDIR%\\T",
       1,
       {"ShowInfo|C:\\WINDOWS\\T"},
       ""},
      {"at most fifty uses of one variable",
       "ShowInfo," + Repeat("%SYSDIR%", 51) + "\n",
       "",
       1,
       {"ShowInfo|" + Repeat("S", 50) + "%SYSDIR%"},
       ""},
      {"a comma in a value splits the field",
       "ShowInfo,%INSTDIR%\n",
       "C:\\a,b",
       0,
       {},
       "Install script parameters error: 3 of 2, line 1"},
      {"a line that outgrows its buffer is refused",
       "ShowInfo,a\n" + std::string("ShowInfo,") + Repeat("%INSTDIR%", 50) + "\n",
       "C:\\Program Files\\Tellurio",
       0,
       {"ShowInfo|a"},
       "Install script syntax error, line 2"},
      {"a line that grows to 998 characters is kept",
       "CreateService," + Repeat(std::string(200, 'f') + ",", 4) + "%INSTDIR%" +
           std::string(164, 'e') + "\n",
       "C:\\Apps\\Tellurio",
       1,
       {"CreateService" + Repeat("|" + std::string(200, 'f'), 4) + "|C:\\Apps\\Tellurio" +
        std::string(164, 'e')},
       ""},
      {"a line that grows to 999 characters is refused",
       "CreateService," + Repeat(std::string(200, 'f') + ",", 4) + "%INSTDIR%" +
           std::string(165, 'e') + "\n",
       "C:\\Apps\\Tellurio",
       0,
       {},
       "Install script syntax error, line 1"},
      {"a command that sets the folder changes the lines after it",
       "ShowInfo,%INSTDIR%\nSetInstDir,D:\\New,Software\\X\nShowInfo,%INSTDIR%\\a\n",
       "C:\\Old",
       1,
       {"ShowInfo|C:\\Old", "SetInstDir|D:\\New|Software\\X", "ShowInfo|D:\\New\\a"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySystem sys;
    sys.script = c.script;
    // The row is picked by the word "fifty" in its name, so renaming it changes what it tests. It
    // needs the one-letter folder because of the field limit: fifty times the 19 characters of the
    // default plus the leftover "%SYSDIR%" would be a field of 958, while "S" gives 58.
    sys.system_dir = std::string(c.name).find("fifty") != std::string::npos ? "S" : sys.system_dir;
    Recorder rec;
    EXPECT_EQ(setupfake::Run(sys, rec, c.install_dir), c.result);
    EXPECT_EQ(rec.Texts(), c.calls);
    EXPECT_STREQ(setup::SetupMessage, c.message);
  }
}

// Each row breaks one thing the run needs before its first command, and the run must fail with no
// command called.
TEST(SetupScript, SystemFactsAndScriptFile) {
  struct Case {
    const char* name;
    // 0 lets the call succeed; another value makes it fail with that code, which must turn up in
    // the message.
    uint32_t windows_err, system_err, open_err;
    int platform;
    const char* message;
  } cases[] = {
      {"Windows folder", 5, 0, 0, NT, "GetWindowsDirectory() failed, code 5"},
      {"system folder", 0, 87, 0, NT, "GetSystemDirectory() failed, code 87"},
      {"platform Win32s", 0, 0, 0, 0, "Unable to determinate windows platform"},
      {"platform unknown", 0, 0, 0, 3, "Unable to determinate windows platform"},
      {"script missing", 0, 0, 2, NT, "Unable to open file \"C:\\Media\\Setup.dat\", code 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySystem sys;
    sys.script = "ShowInfo,a\n";
    sys.windows_err = c.windows_err;
    sys.system_err = c.system_err;
    sys.open_err = c.open_err;
    sys.platform = c.platform;
    Recorder rec;
    EXPECT_EQ(setupfake::Run(sys, rec), 0);
    EXPECT_STREQ(setup::SetupMessage, c.message);
    EXPECT_TRUE(rec.calls.empty());
    // Holds whether the run fails before or after opening the script: it demands only that an
    // opened script is closed again. A failed OpenScript does not set opened, so that row needs no
    // close.
    EXPECT_FALSE(sys.opened && !sys.closed);
  }
  // A fresh run clears the message of the last one.
  MemorySystem sys;
  // The last row above left its "Unable to open file" text in SetupMessage, so the empty message
  // below can come only from this run.
  sys.script = "ShowInfo,a\n";
  Recorder rec;
  EXPECT_EQ(setupfake::Run(sys, rec), 1);
  EXPECT_STREQ(setup::SetupMessage, "");
  EXPECT_EQ(sys.opened_path, "C:\\Media\\Setup.dat");
}

TEST(SetupScript, CommandTableNamesAndFieldCounts) {
  const struct {
    const char* name;
    int fields;
  } expected[] = {
      {"CheckAppWindow", 3},   {"RunWizard", 1},
      {"SetInstDir", 3},       {"ShowInfo", 2},
      {"CopyFile", 4},         {"DelFile", 2},
      {"CreateDir", 2},        {"DelDir", 2},
      {"AddRegVal", 5},        {"DelRegKey", 2},
      {"DelRegVal", 3},        {"CreateService", 6},
      {"DeleteService", 2},    {"ShellOpen", 1},
      {"ShellClose", 1},       {"ShellSetGroup", 2},
      {"ShellCreateGroup", 1}, {"ShellDeleteGroup", 1},
      {"ShellCreateLink", 5},  {"ShellCreateLinkStartup", 5},
      {"ShellDeleteLink", 2},  {"DelDirIfEmpty", 2},
      {"DelRegKeyIfEmpty", 2},
  };
  ASSERT_EQ(sizeof expected / sizeof expected[0], static_cast<size_t>(setup::kCommandCount));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    std::string line = e.name;
    for (int i = 1; i < e.fields; ++i) line += ",p" + std::to_string(i);
    MemorySystem sys;
    sys.script = line + "\n" + line + ",extra\n";
    Recorder rec;
    EXPECT_EQ(setupfake::Run(sys, rec), 0);
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0].text.substr(0, rec.calls[0].text.find('|')), e.name);
    char msg[100];
    std::snprintf(msg, sizeof msg, "Install script parameters error: %d of %d, line 2",
                  e.fields + 1, e.fields);
    EXPECT_STREQ(setup::SetupMessage, msg);
  }
}

// TrimSpaces works in place: it strips the six white-space characters from both ends, keeps those
// inside and returns the new length, 0 for a text of blanks only.
TEST(SetupScript, TrimSpaces) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},   {"   ", ""},          {" \t\r\n\v\fa b\f\v\n\r\t ", "a b"},
      {"a", "a"}, {"  a  b  ", "a  b"}, {"x\t", "x"},
  };
  for (const auto& c : cases) {
    // A writable copy, since the function changes its argument and the table holds literals.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", c.in);
    EXPECT_EQ(setup::TrimSpaces(buf), std::string(c.out).size()) << c.in;
    EXPECT_STREQ(buf, c.out);
  }
}

TEST(SetupValues, RegistryData) {
  // Blanks and one sign may lead; the digits then count up to the first other character, so "
  // +7x9" is 7 and "--1", with no digit after its first sign, is 0. Negative numbers wrap to 32
  // bits: -5 becomes 2^32 - 5. Values above the signed range keep their bits.
  const struct {
    const char* in;
    uint32_t out;
  } dwords[] = {
      {"-5", 0xFFFFFFFBu},
      {"42", 42u},
      {"  +7x9", 7u},
      {"abc", 0u},
      {"--1", 0u},
      {"4294967295", 0xFFFFFFFFu},
      {"-2147483648", 0x80000000u},
  };
  for (const auto& c : dwords) EXPECT_EQ(setup::ParseRegDword(c.in), c.out) << c.in;

  // Digits are taken in pairs, and the first pair that is incomplete or not hexadecimal ends the
  // data: "0aF" keeps one byte, and "1g22" keeps none although "22" would be valid.
  const struct {
    const char* in;
    std::vector<uint8_t> out;
  } binaries[] = {
      {"0aFF", {0x0a, 0xff}},
      {"0aF", {0x0a}},
      {"", {}},
      {"1g22", {}},
      {"DEADbeef", {0xde, 0xad, 0xbe, 0xef}},
  };
  for (const auto& c : binaries) {
    uint8_t buf[8];
    size_t n = setup::ParseRegBinary(c.in, buf, sizeof buf);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.out) << c.in;
  }
  // With more data than room, five bytes for two, the result is the number that fits, not the
  // number the text holds.
  uint8_t small[2];
  EXPECT_EQ(setup::ParseRegBinary("0102030405", small, sizeof small), 2u);
}

// The colours run in two halves that meet in the same colour at 47 and 48: first blue rises from
// 68 to 240 with red and green at 32, then red and green rise to 125 with blue held at 240.
TEST(SetupValues, GradientAndBands) {
  setup::Rgb p[setup::kGradientColours];
  setup::BuildGradient(p);
  auto rgb = [](const setup::Rgb& c) { return std::vector<int>{c.r, c.g, c.b}; };
  EXPECT_EQ(rgb(p[0]), (std::vector<int>{32, 32, 68}));
  EXPECT_EQ(rgb(p[47]), (std::vector<int>{32, 32, 240}));
  EXPECT_EQ(rgb(p[48]), (std::vector<int>{32, 32, 240}));
  EXPECT_EQ(rgb(p[95]), (std::vector<int>{125, 125, 240}));
  // No step may go back, so that the picture shows no darker band between lighter ones.
  for (int i = 1; i < setup::kGradientColours; ++i) {
    EXPECT_LE(p[i - 1].r, p[i].r);
    EXPECT_LE(p[i - 1].b, p[i].b);
  }

  // From 96 pixels up there are 96 bands; below that, half the height rounded down, so 95 gives
  // 47. The band height is the quotient plus 1: 600 / 96 is 6, and 96 bands of 6 would cover only
  // 576 pixels, while 7 is enough. Heights 1 and 0 would give no band by halving and are instead
  // one band with whole set.
  const struct {
    int height, count, band_height;
    bool whole;
  } bands[] = {
      {600, 96, 7, false}, {96, 96, 2, false}, {95, 47, 3, false}, {50, 25, 3, false},
      {3, 1, 4, false},    {2, 1, 3, false},   {1, 1, 1, true},    {0, 1, 0, true},
  };
  for (const auto& b : bands) {
    setup::Bands got = setup::GradientBands(b.height);
    EXPECT_EQ(got.count, b.count) << b.height;
    EXPECT_EQ(got.height, b.band_height) << b.height;
    EXPECT_EQ(got.whole, b.whole) << b.height;
  }
  EXPECT_EQ(setup::BandColour(0, 96), 0);
  EXPECT_EQ(setup::BandColour(95, 96), 95);
  // With fewer bands than colours the bands are spread over the range: 24 * 96 / 25 is 92 rounded
  // down, so the last band does not get the last colour.
  EXPECT_EQ(setup::BandColour(24, 25), 92);
}

// The shipped scripts read without a syntax or field count error on both
// platforms, and do what the product needs in the right order.
TEST(SetupScript, ShippedScriptsRead) {
  for (int platform : {NT, W95}) {
    for (const char* file : {"Setup.dat", "uninst.dat"}) {
      SCOPED_TRACE(std::string(file) + (platform == NT ? " NT" : " 95"));
      MemorySystem sys;
      sys.script = testutil::ReadFile(std::string(TELLURIO_SOURCE_DIR) + "/resources/" + file);
      // An empty text would run with result 1, so a script that was not read has to be caught
      // before the run.
      ASSERT_FALSE(sys.script.empty());
      sys.platform = platform;
      Recorder rec;
      // On failure this prints the interpreter's message, which names the line of the script at
      // fault.
      EXPECT_EQ(setupfake::Run(sys, rec), 1) << setup::SetupMessage;
      Texts t = rec.Texts();
      ASSERT_FALSE(t.empty());
      // Both scripts must start with this command on both platforms; a command placed ahead of it,
      // even one with a suffix, fails here on the platform where it runs.
      EXPECT_EQ(t[0], "CheckAppWindow|Tellurio!|SMS_MainWindow");
    }
  }
}

}  // namespace
