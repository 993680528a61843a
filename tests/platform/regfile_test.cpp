// The REGEDIT4 file behind the registry off Windows: what it looks like
// after a write, what regedit exports it accepts, and that a file it cannot
// read is reported and never overwritten.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/test_util.h"

namespace {

// The fixture points the registry layer at a file in a temporary folder; the tests then change
// keys through plat::Reg() and compare the text on disk, or write the text themselves and read it
// through the keys. Changes stay in memory until the last open key is closed, so a test must close
// its keys before it looks at the file. An open after that takes in a file that was changed from
// outside. The last test needs no fixture and checks only how the path of the file is chosen.
const char kKey[] = "Software\\Quillon\\TellurioTest";
const char kKeyLine[] = "[HKEY_CURRENT_USER\\Software\\Quillon\\TellurioTest]\n";

class RegFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("registry.reg");
    plat::SetRegistryFile(file_);
  }
  // The path is shared by the whole process and would otherwise still point into this test's
  // temporary folder.
  void TearDown() override { plat::SetRegistryFile(""); }

  // CreateKey makes the key or opens the one already there, so this serves for first use and for
  // reopening. The caller has to close the key; a key left open holds back the writing of the
  // file.
  plat::RegKey Open() {
    plat::RegKey key = plat::kNoKey;
    EXPECT_TRUE(plat::Reg().CreateKey(plat::kCurrentUser, kKey, &key)) << plat::LastError();
    return key;
  }

  // Tells whether a path still names the same file or a new one put in its place. A path that
  // cannot be looked up gives 0.
  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  testutil::TempDir dir_;
  // Both the registry layer and the direct reads of the tests use this path, so a test that
  // changes it must call SetRegistryFile again.
  std::string file_;
};

// Every text makes the whole trip: written through the key, looked up in its escaped form where a
// line is given, then read back through a newly opened key. Texts that resemble key lines,
// comments or assignments must come back as plain values.
TEST_F(RegFileTest, TextsAndNumbersAreWrittenEscapedAndReadBack) {
  struct Case {
    const char* name;
    std::string text;
    const char* line;  // as it must appear in the file; null: not checked
  } cases[] = {
      {"Path", "C:\\data\\x", "\"Path\"=\"C:\\\\data\\\\x\"\n"},
      {"Quote", "say \"hi\"", "\"Quote\"=\"say \\\"hi\\\"\"\n"},
      {"Looks like a key", "[HKEY_LOCAL_MACHINE\\X]", nullptr},
      {"Semicolon", ";not a comment", nullptr},
      {"Equals", "a=b\"=c", nullptr},
      {"Empty", "", "\"Empty\"=\"\"\n"},
      {"Backslash at end", "dir\\", "\"Backslash at end\"=\"dir\\\\\"\n"},
      {"Eight bit", "\xe9t\xe9 \x8a", nullptr},
      // A line break cannot stand inside "...": it goes as the bytes of a
      // REG_SZ, which regedit imports as the same text.
      {"Two lines", "one\r\ntwo", "\"Two lines\"=hex(1):6f,6e,65,0d,0a,74,77,6f,00\n"},
      {"Odd \"name\" \\", "v", "\"Odd \\\"name\\\" \\\\\"=\"v\"\n"},
  };
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = Open();
  for (const Case& c : cases) ASSERT_TRUE(reg.WriteText(key, c.name, c.text)) << c.name;
  ASSERT_TRUE(reg.WriteNumber(key, "CheckInterval", 300));
  ASSERT_TRUE(reg.WriteNumber(key, "TapiDevId", -1));
  // A name with a line break has no form in the file.
  EXPECT_FALSE(reg.WriteText(key, "two\nlines", "v"));
  plat::RegKey bad = plat::kNoKey;
  EXPECT_FALSE(reg.CreateKey(key, "two\nlines", &bad));
  // Closing the only open key writes the file; the read below depends on it.
  reg.Close(key);

  std::string file = testutil::ReadFile(file_);
  EXPECT_EQ(file.compare(0, 10, "REGEDIT4\n\n"), 0) << file;
  EXPECT_NE(file.find(kKeyLine), std::string::npos) << file;
  // 300 is 0x12c, padded to eight digits.
  EXPECT_NE(file.find("\"CheckInterval\"=dword:0000012c\n"), std::string::npos) << file;
  // The number is stored as its 32 bits, so -1 becomes ffffffff, and reading it as a signed number
  // gives -1 again.
  EXPECT_NE(file.find("\"TapiDevId\"=dword:ffffffff\n"), std::string::npos) << file;
  for (const Case& c : cases) {
    if (c.line != nullptr) {
      EXPECT_NE(file.find(c.line), std::string::npos) << c.line << file;
    }
  }

  key = Open();
  for (const Case& c : cases) {
    std::string got;
    EXPECT_TRUE(reg.ReadText(key, c.name, 100, &got)) << c.name;
    EXPECT_EQ(got, c.text) << c.name;
  }
  int32_t n = 0;
  EXPECT_TRUE(reg.ReadNumber(key, "TapiDevId", &n));
  EXPECT_EQ(n, -1);
  reg.Close(key);
}

TEST_F(RegFileTest, ReadsWhatRegeditExportsAndKeepsWhatItDoesNotUse) {
  // Besides the values, this text carries a byte order mark, CRLF line ends, a comment and a hex
  // list continued on a second line. A value and a key are also given first and removed later, so
  // the order of the lines matters.
  testutil::WriteFile(
      file_,
      "\xef\xbb\xbfREGEDIT4\r\n"
      "\r\n"
      "; exported by hand\r\n"
      "[HKEY_CURRENT_USER\\Software\\Quillon\\TellurioTest]\r\n"
      "@=\"default text\"\r\n"
      "\"Expand\"=hex(2):25,53,79,73,74,65,6d,52,6f,6f,74,25,5c,78,00\r\n"
      "\"Multi\"=hex(7):61,00,62,00,00,00\r\n"
      "\"Binary\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,\\\r\n"
      "  14,15,16,17\r\n"
      "\"LittleEndian\"=hex(4):2c,01,00,00\r\n"
      "\"Upper\"=dword:0000ABCD\r\n"
      "\"Removed\"=\"soon\"\r\n"
      "\"Removed\"=-\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Quillon\\TellurioTest\\B]\r\n"
      "[HKEY_CURRENT_USER\\Software\\Quillon\\TellurioTest\\A]\r\n"
      "[HKEY_CURRENT_USER\\Software\\Quillon\\TellurioTest\\Gone]\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Quillon\\TellurioTest\\Gone]\r\n"
      "[HKEY_CURRENT_USER\\Software\\Quillon\\TellurioTest\\C]\r\n");
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = Open();
  std::string text;
  int32_t n = 0;
  // The value that the file writes as @ has no name, and is read with an empty one.
  EXPECT_TRUE(reg.ReadText(key, "", 100, &text));
  EXPECT_EQ(text, "default text");
  EXPECT_TRUE(reg.ReadText(key, "Expand", 100, &text));
  // The bytes of the hex(2) value are taken as text without the closing zero, and the variable in
  // it is not expanded.
  EXPECT_EQ(text, "%SystemRoot%\\x");
  EXPECT_TRUE(reg.ReadNumber(key, "LittleEndian", &n));
  // The bytes 2c,01,00,00 start with the lowest: 0x2c + 0x01 * 256 = 44 + 256 = 300.
  EXPECT_EQ(n, 300);
  EXPECT_TRUE(reg.ReadNumber(key, "Upper", &n));
  EXPECT_EQ(n, 0xabcd);
  // Values of other types are refused by both readers, yet they must survive the rewrite checked
  // further down.
  EXPECT_FALSE(reg.ReadNumber(key, "Binary", &n));
  EXPECT_FALSE(reg.ReadText(key, "Multi", 100, &text));
  EXPECT_FALSE(reg.ReadText(key, "Removed", 100, &text));

  // Subkeys come in the order the file (or their creation) gives them.
  std::string name;
  // Neither sorted nor with a gap: the removed key "Gone" stood between A and C and takes no
  // index.
  const char* order[] = {"B", "A", "C"};
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(reg.EnumSubkey(key, i, 70, &name), plat::EnumResult::Ok);
    EXPECT_EQ(name, order[i]);
  }
  EXPECT_EQ(reg.EnumSubkey(key, 3, 70, &name), plat::EnumResult::NoMore);

  // The file is only written again after a change. Without this one, the checks below would look
  // at the original text.
  ASSERT_TRUE(reg.WriteNumber(key, "Upper", 1));
  reg.Close(key);
  std::string file = testutil::ReadFile(file_);
  EXPECT_NE(file.find("@=\"default text\"\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\"Multi\"=hex(7):61,00,62,00,00,00\n"), std::string::npos) << file;
  // The list that was continued on a second line is now a single line, with its bytes unchanged.
  EXPECT_NE(file.find("\"Binary\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,"
                      "13,14,15,16,17\n"),
            std::string::npos)
      << file;
  // ReadText handed this value out as text, but its type in the file is still hex(2).
  EXPECT_NE(file.find("\"Expand\"=hex(2):25,53,"), std::string::npos) << file;
  EXPECT_NE(file.find("\"Upper\"=dword:00000001\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("Removed"), std::string::npos) << file;
  EXPECT_EQ(file.find("Gone"), std::string::npos) << file;
}

TEST_F(RegFileTest, UnreadableFileIsReportedAndNeverOverwritten) {
  struct Case {
    const char* what;
    std::string text;
    // The part of the message that names the line, counted from 1 with the header as the first.
    const char* line;
  } cases[] = {
      {"no header", "[HKEY_CURRENT_USER\\X]\n\"A\"=\"b\"\n", "line 1"},
      {"value before any key", "REGEDIT4\n\n\"A\"=\"b\"\n", "line 3"},
      {"bad number", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=dword:12xy\n", "line 3"},
      {"number too long", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=dword:123456789\n", "line 3"},
      {"open quote", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=\"never closed\n", "line 3"},
      {"stray text", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=\"b\"\nhello\n", "line 4"},
      {"no root", "REGEDIT4\n\n[Software\\Quillon]\n", "line 3"},
      {"bad hex", "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n\"A\"=hex:0g\n", "line 3"},
      {"key line unclosed", "REGEDIT4\n[HKEY_CURRENT_USER\\X\n", "line 2"},
  };
  plat::Registry& reg = plat::Reg();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::WriteFile(file_, c.text);
    ::testing::internal::CaptureStderr();
    plat::RegKey key = plat::kNoKey;
    EXPECT_FALSE(reg.CreateKey(plat::kCurrentUser, kKey, &key));
    EXPECT_EQ(plat::LastError(), static_cast<uint32_t>(EINVAL));
    // A write straight to the root, which needs no opened key, must fail as well, or it would be a
    // way to replace the file.
    EXPECT_FALSE(reg.WriteNumber(plat::kCurrentUser, "A", 1));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(file_), std::string::npos) << err;
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    // Compared as a whole, since even a tidied copy would lose what the user has to mend.
    EXPECT_EQ(testutil::ReadFile(file_), c.text);
  }
  // Once mended, the file is used again.
  testutil::WriteFile(
      file_,
      "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Quillon\\TellurioTest]\n\"A\"=dword:00000002\n");
  // No new SetRegistryFile is needed: a failed load is not held against the file, and the next
  // open reads it again.
  plat::RegKey key = Open();
  int32_t n = 0;
  EXPECT_TRUE(reg.ReadNumber(key, "A", &n));
  EXPECT_EQ(n, 2);
  reg.Close(key);
}

TEST_F(RegFileTest, RewrittenByRenameOnlyAfterAChange) {
  // The folder of the file is made when missing.
  file_ = dir_.path() + "/config/tellurio/registry.reg";
  // The layer has to be told before the first open, because SetUp gave it the earlier path.
  plat::SetRegistryFile(file_);
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = Open();
  ASSERT_TRUE(reg.WriteNumber(key, "A", 1));
  // A second handle to the same key. Closing the first one alone must not write anything yet.
  plat::RegKey second = Open();
  reg.Close(key);
  EXPECT_FALSE(testutil::FileExists(file_)) << "written only when the last key closes";
  reg.Close(second);
  ASSERT_TRUE(testutil::FileExists(file_));
  // Only the final name is there, so no temporary file stays behind in the new folder.
  EXPECT_EQ(testutil::ListDir(dir_.path() + "/config/tellurio"),
            std::vector<std::string>{"registry.reg"});
  ino_t first = Inode(file_);
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // The mask drops the bits for the file type and keeps the permissions: the owner may read and
  // write, others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds the scrambled password";

  // Reading only leaves the file alone.
  key = Open();
  int32_t n = 0;
  EXPECT_TRUE(reg.ReadNumber(key, "A", &n));
  reg.Close(key);
  // The same inode means the file was not replaced. Open goes through CreateKey, so opening a key
  // that exists must not count as a change either.
  EXPECT_EQ(Inode(file_), first);

  // A change is a new file renamed over the old one.
  key = Open();
  ASSERT_TRUE(reg.WriteNumber(key, "A", 2));
  reg.Close(key);
  // The old and the new file exist side by side until the rename, so their inodes differ. Writing
  // into the old file would have kept the number.
  EXPECT_NE(Inode(file_), first);
  EXPECT_NE(testutil::ReadFile(file_).find("\"A\"=dword:00000002"), std::string::npos);
}

// The real file layer with one operation that fails on demand.
class FailingFiles final : public plat::FileSystem {
 public:
  bool fail_replace = false;
  // Taken from RealFiles and not from Files, so that the calls passed on still reach the system
  // once SetFiles has put this object in place.
  plat::FileSystem& real = plat::RealFiles();
  plat::FileHandle Open(const std::string& p, uint32_t a, plat::Share s, plat::Disposition d,
                        bool doc) override {
    return real.Open(p, a, s, d, doc);
  }
  bool Read(plat::FileHandle f, void* b, uint32_t n, uint32_t* got) override {
    return real.Read(f, b, n, got);
  }
  bool Write(plat::FileHandle f, const void* d, uint32_t n) override { return real.Write(f, d, n); }
  bool Seek(plat::FileHandle f, int64_t p) override { return real.Seek(f, p); }
  bool SetEnd(plat::FileHandle f) override { return real.SetEnd(f); }
  bool Size(plat::FileHandle f, int64_t* s) override { return real.Size(f, s); }
  bool Flush(plat::FileHandle f) override { return real.Flush(f); }
  bool Close(plat::FileHandle f) override { return real.Close(f); }
  bool Delete(const std::string& p) override { return real.Delete(p); }
  bool CreateFolder(const std::string& p) override { return real.CreateFolder(p); }
  // The only operation that can be made to fail. It then moves nothing, so the source file is left
  // for the caller to clear away, and errno holds the reason a full disk would give.
  bool Replace(const std::string& from, const std::string& to) override {
    if (fail_replace) {
      errno = ENOSPC;
      return false;
    }
    return real.Replace(from, to);
  }
  bool Find(const std::string& f, const std::string& e,
            const std::function<bool(const std::string&)>& each) override {
    return real.Find(f, e, each);
  }
};

TEST_F(RegFileTest, FailedRewriteKeepsTheOldFileAndTheChanges) {
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = Open();
  ASSERT_TRUE(reg.WriteNumber(key, "A", 1));
  reg.Close(key);
  const std::string before = testutil::ReadFile(file_);

  FailingFiles failing;
  // Set only now, after the first save has put a good file in place.
  failing.fail_replace = true;
  plat::SetFiles(&failing);
  key = Open();
  ASSERT_TRUE(reg.WriteNumber(key, "A", 2));
  ::testing::internal::CaptureStderr();
  // Close does the writing, so the failure comes up here, and the test learns of it from the
  // message on stderr.
  reg.Close(key);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Must come before failing goes out of scope, and before the close at the end, which has to
  // reach the disk.
  plat::SetFiles(nullptr);
  EXPECT_NE(err.find(file_), std::string::npos) << err;
  EXPECT_NE(err.find("(renaming over the old file)"), std::string::npos) << err;
  EXPECT_EQ(testutil::ReadFile(file_), before);
  EXPECT_EQ(testutil::ListDir(dir_.path()), std::vector<std::string>{"registry.reg"});

  // The change was kept in memory and reaches the file at the next close.
  key = Open();
  int32_t n = 0;
  EXPECT_TRUE(reg.ReadNumber(key, "A", &n));
  EXPECT_EQ(n, 2);
  // Only a read happened since the open, yet this close writes: the change that could not be saved
  // is still waiting.
  reg.Close(key);
  EXPECT_NE(testutil::ReadFile(file_).find("\"A\"=dword:00000002"), std::string::npos);
}

TEST_F(RegFileTest, FileChangedBetweenOpensIsReadAgain) {
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = Open();
  ASSERT_TRUE(reg.WriteText(key, "Pop3Server", "old.example.org"));
  reg.Close(key);
  // Written behind the layer's back while no key is open. The next open must prefer this text to
  // the tree it still has from before.
  testutil::WriteFile(
      file_, std::string("REGEDIT4\n\n") + kKeyLine + "\"Pop3Server\"=\"new.example.org\"\n");
  key = Open();
  std::string text;
  EXPECT_TRUE(reg.ReadText(key, "Pop3Server", 255, &text));
  EXPECT_EQ(text, "new.example.org");
  reg.Close(key);
}

// One key line may name a key thousands of levels deep: it loads, its
// removal and the rewrite of the file work without recursion, and the file
// written back is not larger than the one read (each level of the path is not
// written as a key line of its own).
TEST_F(RegFileTest, DeeplyNestedKeyLoadsAndIsWrittenBackAtItsSize) {
  constexpr int kDepth = 20000;
  std::string deep = kKey;
  // Each level adds two characters, so the path of the deepest key is a little over 40,000
  // characters long.
  for (int i = 0; i < kDepth; ++i) deep += "\\k";
  const std::string text = std::string("REGEDIT4\n\n") + kKeyLine + "\"A\"=dword:00000001\n\n" +
                           "[HKEY_CURRENT_USER\\" + deep + "]\n\"Bottom\"=\"here\"\n";
  testutil::WriteFile(file_, text);
  plat::Registry& reg = plat::Reg();
  // The first round loads the text made above, the second what the layer wrote itself. Writing
  // round + 2 gives 2 and then 3, a change each time, so that both rounds write the file.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as written by hand" : "as written back");
    plat::RegKey key = Open();
    plat::RegKey bottom = plat::kNoKey;
    ASSERT_TRUE(reg.OpenKey(plat::kCurrentUser, deep, &bottom)) << plat::LastError();
    std::string got;
    EXPECT_TRUE(reg.ReadText(bottom, "Bottom", 100, &got));
    EXPECT_EQ(got, "here");
    // The other key is still open, so nothing is written yet.
    reg.Close(bottom);
    ASSERT_TRUE(reg.WriteNumber(key, "A", round + 2));
    reg.Close(key);
    const std::string file = testutil::ReadFile(file_);
    // The slack of 64 bytes covers small differences in layout. With a key line for each level,
    // the paths alone would take about 2 * (1 + 2 + ... + 20000), some 400 million characters.
    EXPECT_LE(file.size(), text.size() + 64);
    EXPECT_NE(file.find("\"A\"=dword:0000000" + std::to_string(round + 2)), std::string::npos);
  }

  // The whole depth removed by one line.
  testutil::WriteFile(file_, testutil::ReadFile(file_) + "[-HKEY_CURRENT_USER\\" + kKey + "\\k]\n");
  plat::RegKey key = Open();
  std::string name;
  EXPECT_EQ(reg.EnumSubkey(key, 0, 70, &name), plat::EnumResult::NoMore);
  // A change is needed to have the file written without the removed key.
  ASSERT_TRUE(reg.WriteNumber(key, "A", 9));
  reg.Close(key);
  EXPECT_EQ(testutil::ReadFile(file_).find("\\k"), std::string::npos);
}

// A key of 200,000 values and one of 20,000 subkeys load whole, each value
// and subkey found by its name in any letter case, with the file's rules for
// a name given twice and for a removed one.
TEST_F(RegFileTest, KeysOfManyValuesAndSubkeysLoadWhole) {
  constexpr int kValues = 200000;
  constexpr int kSubkeys = 20000;
  std::string text = std::string("REGEDIT4\n\n") + kKeyLine;
  char line[64];
  for (int i = 0; i < kValues; ++i) {
    // Each value holds its own index, so a lookup that lands on the wrong value shows in the
    // number.
    std::snprintf(line, sizeof line, "\"Value%06d\"=dword:%08x\n", i, i);
    text += line;
  }
  // Both lines stand far from the first mention of their names, so the loader has to find the
  // earlier values among all 200,000.
  text += "\"Value000007\"=dword:00abcdef\n\"Value000008\"=-\n\n";
  for (int i = 0; i < kSubkeys; ++i) {
    // The longest line, for 19999, is 60 characters and a closing zero in a buffer of 64. A kKey
    // more than three characters longer would be cut off by snprintf, so the buffer has to grow
    // with it.
    std::snprintf(line, sizeof line, "[HKEY_CURRENT_USER\\%s\\Sub\\%d]\n", kKey, i);
    text += line;
  }
  testutil::WriteFile(file_, text);

  plat::Registry& reg = plat::Reg();
  plat::RegKey key = Open();
  struct Case {
    const char* name;
    bool found;
    int32_t number;
  } cases[] = {
      {"Value000000", true, 0},        {"VALUE199999", true, 199999}, {"value100000", true, 100000},
      {"Value000007", true, 0xabcdef}, {"Value000008", false, 0},     {"Value200000", false, 0},
  };
  for (const Case& c : cases) {
    int32_t n = -1;
    EXPECT_EQ(reg.ReadNumber(key, c.name, &n), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(n, c.number) << c.name;
    }
  }
  plat::RegKey sub = plat::kNoKey;
  // One call goes down two levels, and neither level depends on the letter case of the file.
  ASSERT_TRUE(reg.OpenKey(key, "SUB\\19999", &sub));
  reg.Close(sub);
  ASSERT_TRUE(reg.OpenKey(key, "sub", &sub));
  std::string name;
  // The subkeys were listed from 0 upwards, so index and name agree until one is deleted.
  ASSERT_EQ(reg.EnumSubkey(sub, 12345, 70, &name), plat::EnumResult::Ok);
  EXPECT_EQ(name, "12345");
  // Deleting the first subkey moves the others down by one: index 0 now gives "1", and index
  // 19,999 lies past the 19,999 that remain.
  ASSERT_TRUE(reg.DeleteSubkey(sub, "0"));
  ASSERT_EQ(reg.EnumSubkey(sub, 0, 70, &name), plat::EnumResult::Ok);
  EXPECT_EQ(name, "1");
  EXPECT_EQ(reg.EnumSubkey(sub, kSubkeys - 1, 70, &name), plat::EnumResult::NoMore);
  reg.Close(sub);
  // The last key closes here. The deleted subkey is the change that makes the layer write the
  // file.
  reg.Close(key);

  // Written back with every value in its place and nothing else.
  const std::string file = testutil::ReadFile(file_);
  size_t values = 0;
  // The line break in the pattern limits the count to names at the start of a line, and going on
  // from at + 1 keeps a match from being found twice.
  for (size_t at = file.find("\n\"Value"); at != std::string::npos;
       at = file.find("\n\"Value", at + 1)) {
    ++values;
  }
  // 200,000 names less the removed Value000008. The second line for Value000007 replaced a value
  // and added none.
  EXPECT_EQ(values, static_cast<size_t>(kValues - 1));
  // Value000007 has its later number but its first place, and its neighbour is now Value000009.
  EXPECT_NE(file.find("\"Value000006\"=dword:00000006\n\"Value000007\"=dword:00abcdef\n"
                      "\"Value000009\"=dword:00000009\n"),
            std::string::npos);
  EXPECT_EQ(file.find("\\Sub\\0]"), std::string::npos);
}

TEST(RegistryFileLocation, FollowsOverrideThenEnvironment) {
  struct Saved {
    const char* name;
    std::string value;
    // Keeps an unset variable apart from one set to an empty text, so that each is put back as it
    // was.
    bool set;
  } saved[] = {
      {"TELLURIO_REGISTRY", "", false}, {"XDG_CONFIG_HOME", "", false}, {"HOME", "", false}};
  for (Saved& s : saved) {
    const char* v = std::getenv(s.name);
    s.set = v != nullptr;
    if (v != nullptr) s.value = v;
  }
  struct Case {
    const char* override_path;
    const char* registry;
    const char* xdg;
    const char* home;
    // The first source that gives a path wins, from left to right. In the fourth row both
    // variables before HOME are set but empty, which counts the same as not set.
    const char* expect;
  } cases[] = {
      {"/o/r.reg", "/env/r.reg", "/xdg", "/home/u", "/o/r.reg"},
      {"", "/env/r.reg", "/xdg", "/home/u", "/env/r.reg"},
      {"", nullptr, "/xdg", "/home/u", "/xdg/tellurio/registry.reg"},
      {"", "", "", "/home/u", "/home/u/.config/tellurio/registry.reg"},
      // A relative XDG_CONFIG_HOME is to be ignored.
      {"", nullptr, "relative", "/home/u", "/home/u/.config/tellurio/registry.reg"},
  };
  auto put = [](const char* name, const char* value) {
    // Null stands for a variable that is not there at all, which setenv cannot express.
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  for (const Case& c : cases) {
    put("TELLURIO_REGISTRY", c.registry);
    put("XDG_CONFIG_HOME", c.xdg);
    put("HOME", c.home);
    plat::SetRegistryFile(c.override_path);
    EXPECT_EQ(plat::RegistryFile(), c.expect);
  }
  plat::SetRegistryFile("");
  // The environment belongs to the whole process, so later tests would see these values. The
  // checks above do not end the test when they fail, so this line is still reached.
  for (const Saved& s : saved) put(s.name, s.set ? s.value.c_str() : nullptr);
}

}  // namespace
#endif  // _WIN32
