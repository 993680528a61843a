// The file layer against the real file system (natively and under Wine):
// share modes, dispositions, delete-on-close, seeking and cutting, the
// one-step replacement and the exact-extension search.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "support/fault_files.h"
#include "support/test_util.h"

namespace {

using plat::Disposition;
using plat::Share;

// A temporary folder per test keeps the tests apart: helpers from testutil lay out the files, the
// layer's calls act on them through fs, and the helpers then look at what is left on disk. Most
// failures are checked twice, by the return value and by plat::LastError, which is read right
// after the failing call before another one can replace it. The replacement functions are free
// functions that find the file object themselves, so their failures are provoked by swapping that
// object for the length of a block.
class FilesTest : public ::testing::Test {
 protected:
  plat::FileSystem& fs = plat::Files();
  testutil::TempDir dir_;

  std::string Path(const std::string& name) { return dir_.File(name); }
};

// Each row opens one file twice and keeps the first handle open meanwhile, since sharing is only
// judged against handles that are still open. The part after the loop needs just one handle to
// hold off deletion and replacement.
TEST_F(FilesTest, ShareModesDecideWhetherASecondOpenSucceeds) {
  // Each side's access must be allowed by the other side's share mode.
  struct Case {
    uint32_t first_access;
    Share first_share;
    uint32_t second_access;
    Share second_share;
    // Both directions must pass. In the third row the first open allows everything, but the second
    // shares nothing while the first is reading, so it is refused. In the last row a writer and a
    // reader both share reading and writing, and both stay open.
    bool second_opens;
  } cases[] = {
      {plat::kReadWrite, Share::None, plat::kRead, Share::ReadWrite, false},
      {plat::kRead, Share::None, plat::kRead, Share::Read, false},
      {plat::kRead, Share::ReadWrite, plat::kRead, Share::None, false},
      {plat::kRead, Share::Read, plat::kRead, Share::Read, true},
      {plat::kReadWrite, Share::ReadWrite, plat::kReadWrite, Share::ReadWrite, true},
      {plat::kRead, Share::Read, plat::kRead, Share::ReadWrite, true},
      // The second may not write what the first shares for reading only...
      {plat::kRead, Share::Read, plat::kReadWrite, Share::ReadWrite, false},
      // ...nor share for reading only what the first writes.
      {plat::kReadWrite, Share::ReadWrite, plat::kRead, Share::Read, false},
      {plat::kWrite, Share::ReadWrite, plat::kRead, Share::ReadWrite, true},
  };
  const std::string path = Path("shared.dat");
  testutil::WriteFile(path, "data");
  for (const Case& c : cases) {
    // The distance from the start of the array is the row number. This works only because c is a
    // reference into cases and not a copy.
    SCOPED_TRACE(static_cast<int>(&c - cases));
    plat::FileHandle first =
        fs.Open(path, c.first_access, c.first_share, Disposition::OpenExisting);
    ASSERT_NE(first, plat::kNoFile) << plat::LastError();
    plat::FileHandle second =
        fs.Open(path, c.second_access, c.second_share, Disposition::OpenExisting);
    EXPECT_EQ(second != plat::kNoFile, c.second_opens);
    if (second == plat::kNoFile) {
      EXPECT_EQ(plat::LastError(), plat::kErrSharing);
    } else {
      fs.Close(second);
    }
    EXPECT_TRUE(fs.Close(first));
    // Closed, the file opens again in any mode.
    second = fs.Open(path, c.second_access, c.second_share, Disposition::OpenExisting);
    // The open that may have been refused above now succeeds, so the refusal came from the first
    // handle and left nothing behind.
    EXPECT_NE(second, plat::kNoFile);
    fs.Close(second);
  }
  EXPECT_EQ(testutil::ReadFile(path), "data") << "a refused open must not truncate";

  // An open file can be neither deleted nor renamed, nor replaced.
  testutil::WriteFile(Path("other.dat"), "other");
  // The handle shares both reading and writing, so the refusals below cannot come from a narrow
  // share mode: an open handle is enough to cause them.
  plat::FileHandle f = fs.Open(path, plat::kRead, Share::ReadWrite, Disposition::OpenExisting);
  ASSERT_NE(f, plat::kNoFile);
  EXPECT_FALSE(fs.Delete(path));
  EXPECT_EQ(plat::LastError(), plat::kErrSharing);
  EXPECT_FALSE(fs.Replace(path, Path("renamed.dat")));
  // The open file is tried as the source in the call before and as the target here. The same call
  // succeeds further down, once f is closed.
  EXPECT_FALSE(fs.Replace(Path("other.dat"), path));
  fs.Close(f);
  EXPECT_EQ(testutil::ReadFile(path), "data");
  EXPECT_TRUE(fs.Replace(Path("other.dat"), path));
  EXPECT_TRUE(fs.Delete(path));
}

TEST_F(FilesTest, DispositionsCreateTruncateOrRefuse) {
  struct Case {
    const char* what;
    bool exists;
    Disposition how;
    bool opens;
    // Compared only when the open is refused, so the rows that succeed carry 0.
    uint32_t error;
    // In bytes, after the open: 5 is the untouched "12345", 0 an emptied or new file, and -1 no
    // file at all. When the open is refused only the sign counts, as the test of existence at the
    // end of the loop.
    int64_t size_after;
  } cases[] = {
      {"open a missing file", false, Disposition::OpenExisting, false, plat::kErrFileNotFound, -1},
      {"open an existing file", true, Disposition::OpenExisting, true, 0, 5},
      {"create over an existing file", true, Disposition::CreateAlways, true, 0, 0},
      {"create a missing file", false, Disposition::CreateAlways, true, 0, 0},
      {"open-always keeps contents", true, Disposition::OpenAlways, true, 0, 5},
      {"open-always creates", false, Disposition::OpenAlways, true, 0, 0},
      {"create-new refuses an existing file", true, Disposition::CreateNew, false,
       plat::kErrFileExists, 5},
      {"create-new creates", false, Disposition::CreateNew, true, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new name for each row, d0, d1 and so on, so that only the exists field decides what the
    // open finds.
    const std::string path = Path("d" + std::to_string(n++));
    if (c.exists) testutil::WriteFile(path, "12345");
    plat::FileHandle f = fs.Open(path, plat::kReadWrite, Share::None, c.how);
    // A mismatch ends the test here, so the branches below can rely on f agreeing with the row.
    ASSERT_EQ(f != plat::kNoFile, c.opens);
    if (f == plat::kNoFile) {
      EXPECT_EQ(plat::LastError(), c.error);
    } else {
      int64_t size = -1;
      EXPECT_TRUE(fs.Size(f, &size));
      EXPECT_EQ(size, c.size_after);
      fs.Close(f);
    }
    EXPECT_EQ(testutil::FileExists(path), c.size_after >= 0);
  }
}

// The fifth argument of Open asks for the deletion. The file has its name in the folder while it
// is open and loses it at Close, with no call to Delete.
TEST_F(FilesTest, DeleteOnCloseRemovesTheFileAndKeepsOthersOut) {
  const std::string path = Path("recv.tmp");
  plat::FileHandle f =
      fs.Open(path, plat::kReadWrite, Share::None, Disposition::CreateAlways, true);
  ASSERT_NE(f, plat::kNoFile) << plat::LastError();
  ASSERT_TRUE(fs.Write(f, "message", 7));
  // Listed, not opened: an unshared file cannot be opened to look at it.
  EXPECT_EQ(testutil::ListDir(dir_.path()), std::vector<std::string>{"recv.tmp"});
  // Sharing everything does not help the second open, because the first one shared nothing. The
  // contents are therefore read back through f itself.
  EXPECT_EQ(fs.Open(path, plat::kRead, Share::ReadWrite, Disposition::OpenExisting), plat::kNoFile);
  EXPECT_EQ(plat::LastError(), plat::kErrSharing);
  // The write left the position at 7, the end of the data, where a read would give nothing.
  ASSERT_TRUE(fs.Seek(f, 0));
  char buf[16] = {};
  uint32_t got = 0;
  EXPECT_TRUE(fs.Read(f, buf, sizeof buf, &got));
  EXPECT_EQ(std::string(buf, got), "message");
  EXPECT_TRUE(fs.Close(f));
  EXPECT_FALSE(testutil::FileExists(path));
  EXPECT_TRUE(testutil::ListDir(dir_.path()).empty());
}

// SetEnd takes the current position as the new end, so each cut or extension is a Seek followed by
// SetEnd. The steps build on one another through the one handle, and their order matters.
TEST_F(FilesTest, SeekSetEndAndSize) {
  const std::string path = Path("cut.dat");
  plat::FileHandle f = fs.Open(path, plat::kReadWrite, Share::None, Disposition::CreateAlways);
  ASSERT_NE(f, plat::kNoFile);
  ASSERT_TRUE(fs.Write(f, "0123456789", 10));
  int64_t size = 0;
  EXPECT_TRUE(fs.Size(f, &size));
  EXPECT_EQ(size, 10);
  EXPECT_TRUE(fs.Seek(f, 4));
  EXPECT_TRUE(fs.SetEnd(f));
  EXPECT_TRUE(fs.Size(f, &size));
  EXPECT_EQ(size, 4);
  // Cutting at 0 empties the file, as the message download does.
  EXPECT_TRUE(fs.Seek(f, 0));
  EXPECT_TRUE(fs.SetEnd(f));
  EXPECT_TRUE(fs.Size(f, &size));
  EXPECT_EQ(size, 0);
  // The position is still 0 from the cut, so the six bytes land at the start and the data ends at
  // 6.
  ASSERT_TRUE(fs.Write(f, "abcdef", 6));
  // Setting the end past the data extends the file with zeros.
  EXPECT_TRUE(fs.Seek(f, 8));
  EXPECT_TRUE(fs.SetEnd(f));
  EXPECT_TRUE(fs.Size(f, &size));
  EXPECT_EQ(size, 8);
  EXPECT_TRUE(fs.Seek(f, 0));
  char buf[32];
  uint32_t got = 0;
  EXPECT_TRUE(fs.Read(f, buf, sizeof buf, &got));
  // The length 8 must be given: built from the literal alone, the string would stop at the first
  // zero and miss the two bytes that fill 6 to 8.
  EXPECT_EQ(std::string(buf, got), std::string("abcdef\0\0", 8));
  // The read before asked for 32 bytes and got 8, which is no failure. This one starts at the end
  // and succeeds as well, so callers must look at got to notice the end of the file.
  EXPECT_TRUE(fs.Read(f, buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u) << "at the end a read gives nothing";
  // A position before the start is refused, and the handle stays usable for the flush and close
  // that follow.
  EXPECT_FALSE(fs.Seek(f, -1));
  EXPECT_TRUE(fs.Flush(f));
  EXPECT_TRUE(fs.Close(f));
  EXPECT_EQ(testutil::ReadFile(path), std::string("abcdef\0\0", 8));
}

TEST_F(FilesTest, ReplaceAndAtomicWriteSwapWholeFiles) {
  const std::string target = Path("uidl");
  testutil::WriteFile(target, "old contents");
  testutil::WriteFile(Path("uidl.new"), "new");
  EXPECT_TRUE(fs.Replace(Path("uidl.new"), target));
  EXPECT_EQ(testutil::ReadFile(target), "new");
  EXPECT_FALSE(testutil::FileExists(Path("uidl.new")));

  // A missing source has to fail without the target being lost on the way.
  EXPECT_FALSE(fs.Replace(Path("missing"), target));
  EXPECT_EQ(testutil::ReadFile(target), "new");

  EXPECT_TRUE(plat::WriteFileAtomically(target, "atomic", 6));
  EXPECT_EQ(testutil::ReadFile(target), "atomic");
  // The target alone is listed, so whatever the atomic write used on its way is gone again.
  EXPECT_EQ(testutil::ListDir(dir_.path()), std::vector<std::string>{"uidl"});

  std::string text;
  EXPECT_TRUE(plat::ReadWholeFile(target, &text));
  EXPECT_EQ(text, "atomic");
  // The third argument limits the bytes taken: 3 of the 6 in "atomic" give "ato", and the call
  // still reports success.
  EXPECT_TRUE(plat::ReadWholeFile(target, &text, 3));
  EXPECT_EQ(text, "ato");
  EXPECT_FALSE(plat::ReadWholeFile(Path("missing"), &text));

  EXPECT_TRUE(fs.Delete(target));
  EXPECT_FALSE(fs.Delete(target));
  EXPECT_EQ(plat::LastError(), plat::kErrFileNotFound);
}

// Whichever call of the replacement fails, the old file stays whole, no
// temporary file is left, and the caller learns the step and its error.
TEST_F(FilesTest, AFailedAtomicWriteKeepsTheOldFile) {
  const std::string target = Path("store");
  const struct {
    const char* op;
    plat::WriteStep step;
  } cases[] = {
      {"open", plat::WriteStep::kOpen},      {"write", plat::WriteStep::kWrite},
      {"flush", plat::WriteStep::kFlush},    {"close", plat::WriteStep::kClose},
      {"replace", plat::WriteStep::kRename},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Written again for each case, so that one case going wrong does not spoil the starting point
    // of the next.
    testutil::WriteFile(target, "old contents");
    const std::string wanted = c.op;
    // The predicate picks the operation by its name and ignores the path. It holds wanted by
    // reference, so wanted has to outlive files.
    testutil::FaultFiles files(
        [&](const std::string& op, const std::string&) { return op == wanted; },
        testutil::FaultFiles::kAllCalls);
    // The step and the result start with values that no case expects, so a call that leaves them
    // unset is noticed.
    plat::WriteStep step = plat::WriteStep::kDone;
    bool ok = true;
    uint32_t error = 0;
    {
      testutil::FilesScope scope(&files);
      ok = plat::WriteFileAtomically(target, "new contents", 12, &step);
      // Taken inside the block, before the end of the scope can disturb it. It must still be the
      // error of the failing step, although a temporary file may have been removed since.
      error = plat::LastError();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(error, 5u);
    // One failure means the operation was tried once, neither repeated nor needed again while
    // cleaning up.
    EXPECT_EQ(files.failures, 1);
    EXPECT_EQ(testutil::ReadFile(target), "old contents");
    EXPECT_EQ(testutil::ListDir(dir_.path()), std::vector<std::string>{"store"});
  }
}

TEST_F(FilesTest, FoldersAreMadeOneLevelAtATime) {
  const std::string folder = Path("data");
  EXPECT_TRUE(fs.CreateFolder(folder));
  EXPECT_FALSE(fs.CreateFolder(folder)) << "an existing folder is not made again";
  // The parent folder "no" does not exist, and it is not made along the way.
  EXPECT_FALSE(fs.CreateFolder(Path(std::string("no") + plat::kPathSep + "such")));
  testutil::WriteFile(folder + plat::kPathSep + "001.sms", "x");
  EXPECT_EQ(testutil::ListDir(folder), std::vector<std::string>{"001.sms"});
}

// The names surround the rule: another letter case matches, while a longer or shorter extension, a
// name without a dot, and ".sms" in the middle of a name do not. The folder "folder.sms" must be
// left out too, though its name fits.
TEST_F(FilesTest, FindMatchesTheExtensionExactly) {
  // Under Wine "x.smsx" also matches "*.sms" through its short name.
  for (const char* name : {"001.sms", "002.SMS", "x.smsx", "y.sm", "notes.txt", "sms",
                           "003.sms.bak", "longer-name-than-eight.sms"}) {
    testutil::WriteFile(Path(name), "x");
  }
  ASSERT_TRUE(fs.CreateFolder(Path("folder.sms")));
  std::vector<std::string> found;
  EXPECT_TRUE(fs.Find(dir_.path(), ".sms", [&](const std::string& n) {
    found.push_back(n);
    return true;
  }));
  // Sorted first, so that the test does not depend on the order in which the system lists a
  // folder.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"001.sms", "002.SMS", "longer-name-than-eight.sms"}));

  int calls = 0;
  // The first call makes calls 1, and 1 < 1 is false, which ends the search. Being stopped still
  // counts as success.
  EXPECT_TRUE(fs.Find(dir_.path(), ".sms", [&](const std::string&) { return ++calls < 1; }));
  EXPECT_EQ(calls, 1) << "the search stops when told to";

  ASSERT_TRUE(fs.CreateFolder(Path("empty")));
  calls = 0;
  // Finding nothing is a success without any callback; only the missing folder below makes Find
  // fail.
  EXPECT_TRUE(fs.Find(Path("empty"), ".sms", [&](const std::string&) { return ++calls > 0; }));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fs.Find(Path("missing"), ".sms", [&](const std::string&) { return true; }));
}

}  // namespace
