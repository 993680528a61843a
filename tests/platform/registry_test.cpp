// The registry store against the real thing: the Windows registry under
// Wine, the REGEDIT4 file natively. Each test works below its own key
// Software\Quillon\TellurioTest\<test> and deletes it afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "support/test_util.h"

namespace {

#ifdef _WIN32
// Code the tests expect from DeleteSubkey when the key still has subkeys. The native branch uses
// the errno value instead.
constexpr uint32_t kErrAccessDenied = 5;
#else
constexpr uint32_t kErrAccessDenied = EACCES;
#endif

// Deletes path below parent with everything under it.
void DeleteTree(plat::RegKey parent, const std::string& path) {
  // Works depth first, because DeleteSubkey refuses a key that still has subkeys. For a tree
  // holding Deep\Er, the calls remove Er, then Deep, then path itself. A path that does not exist
  // ends the call at once, so roots a test never touched cost nothing.
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = plat::kNoKey;
  if (!reg.OpenKey(parent, path, &key)) return;
  std::vector<std::string> names;
  std::string name;
  // The number of names collected so far is also the next index. Nothing is deleted until the list
  // is complete, since a removal during the walk would shift the later indexes and skip keys.
  while (reg.EnumSubkey(key, static_cast<uint32_t>(names.size()), 256, &name) ==
         plat::EnumResult::Ok) {
    names.push_back(name);
  }
  // Closed before the recursion, so this function holds no handle on a key when that key is
  // deleted.
  reg.Close(key);
  for (const std::string& n : names) DeleteTree(parent, path + "\\" + n);
  reg.DeleteSubkey(parent, path);
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before any key is opened, so that the native store keeps its file in this test's own
    // directory.
    plat::SetRegistryFile(dir_.File("registry.reg"));
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterized test has a slash in its name: KeysAndValuesRoundTrip/CurrentUser becomes
    // KeysAndValuesRoundTrip_CurrentUser, a single plain key name.
    for (char& c : test) {
      if (c == '/') c = '_';
    }
    path_ = "Software\\Quillon\\TellurioTest\\" + test;
  }

  void TearDown() override {
    // Every root is cleaned because RegistryRoots runs below each of them, and the fixture does
    // not record which one a test used.
    for (plat::RegKey root : {plat::kCurrentUser, plat::kLocalMachine, plat::kClassesRoot}) {
      DeleteTree(root, path_);
      // The parent is shared by the tests. The delete fails while another test still has a key
      // there, and that result is deliberately not checked.
      plat::Reg().DeleteSubkey(root, "Software\\Quillon\\TellurioTest");
    }
    plat::SetRegistryFile("");
  }

  // The test's own key under root, created; closed by the caller.
  plat::RegKey Key(plat::RegKey root = plat::kCurrentUser, const std::string& sub = "") {
    plat::RegKey key = plat::kNoKey;
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    // CreateKey also opens a key that exists already, so calling this twice for one path is fine.
    EXPECT_TRUE(plat::Reg().CreateKey(root, sub.empty() ? path_ : path_ + "\\" + sub, &key))
        << plat::LastError();
    return key;
  }

  // Lists the names directly below key, in the order the store gives them. The limit of 70 admits
  // names of up to 69 characters. An Error result ends the walk too, but is recorded as a test
  // failure, so a short list never passes unnoticed.
  std::vector<std::string> Subkeys(plat::RegKey key) {
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0;; ++i) {
      plat::EnumResult r = plat::Reg().EnumSubkey(key, i, 70, &name);
      if (r != plat::EnumResult::Ok) {
        EXPECT_EQ(r, plat::EnumResult::NoMore);
        break;
      }
      names.push_back(name);
    }
    return names;
  }

  // Destroyed only after TearDown has run, so the store file still has its directory while the
  // keys are being deleted.
  testutil::TempDir dir_;
  std::string path_;
};

class RegistryRoots : public RegistryTest, public ::testing::WithParamInterface<plat::RegKey> {};

TEST_P(RegistryRoots, KeysAndValuesRoundTrip) {
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = plat::kNoKey;
  bool created = false;
  // Neither Deep nor Er exists yet: one call has to create both levels.
  ASSERT_TRUE(reg.CreateKey(GetParam(), path_ + "\\Deep\\Er", &key, &created));
  EXPECT_TRUE(created);
  EXPECT_TRUE(reg.WriteText(key, "Pop3Server", "mail.example.org"));
  EXPECT_TRUE(reg.WriteNumber(key, "CheckInterval", 300));
  reg.Close(key);

  // created still holds true from the first call, so the check below also proves that CreateKey
  // writes false when it merely opens a key.
  ASSERT_TRUE(reg.CreateKey(GetParam(), path_ + "\\Deep\\Er", &key, &created));
  EXPECT_FALSE(created);
  reg.Close(key);

  ASSERT_TRUE(reg.OpenKey(GetParam(), path_ + "\\Deep\\Er", &key));
  std::string text;
  int32_t number = 0;
  EXPECT_TRUE(reg.ReadText(key, "Pop3Server", 255, &text));
  EXPECT_EQ(text, "mail.example.org");
  // Value names are found without regard to case, as Windows finds them.
  EXPECT_TRUE(reg.ReadNumber(key, "checkinterval", &number));
  EXPECT_EQ(number, 300);
  reg.Close(key);

  // Opens the level that was created only on the way to Er, to see that it is a key like any
  // other.
  plat::RegKey parent = Key(GetParam(), "Deep");
  EXPECT_EQ(Subkeys(parent), std::vector<std::string>{"Er"});
  reg.Close(parent);
}

INSTANTIATE_TEST_SUITE_P(EachRoot, RegistryRoots,
                         ::testing::Values(plat::kCurrentUser, plat::kLocalMachine,
                                           plat::kClassesRoot),
                         [](const ::testing::TestParamInfo<plat::RegKey>& p) {
                           // The suffix has to be unique and made of letters, digits or
                           // underscores for gtest. Through SetUp it also becomes part of the key
                           // path.
                           return p.param == plat::kCurrentUser    ? "CurrentUser"
                                  : p.param == plat::kLocalMachine ? "LocalMachine"
                                                                   : "ClassesRoot";
                         });

TEST_F(RegistryTest, TextLoadsOnlyWithinItsLimit) {
  // The limit counts the terminating zero: limit - 1 characters load.
  struct Case {
    // With limit 255, a text of 254 characters needs 255 places and loads, while one of 255 needs
    // 256 and does not. Even the empty text needs a limit of 1.
    size_t length, limit;
    bool loads;
  } cases[] = {
      {0, 1, true},      {0, 0, false},    {9, 10, true},     {10, 10, false},
      {78, 79, true},    {79, 79, false},  {254, 255, true},  {255, 255, false},
      {600, 255, false}, {119, 120, true}, {120, 120, false},
  };
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = Key();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    std::string name = "T" + std::to_string(i);
    // Each case has its own value name and its own letter, so a text left over from another case
    // cannot pass for the right one.
    std::string stored(c.length, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(reg.WriteText(key, name, stored));
    std::string got = "untouched";
    bool ok = reg.ReadText(key, name, c.limit, &got);
    EXPECT_EQ(ok, c.loads) << c.length << " characters, limit " << c.limit;
    if (c.loads) {
      EXPECT_EQ(got, stored);
    }
  }
  reg.Close(key);
}

TEST_F(RegistryTest, NumbersAndWrongKinds) {
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = Key();
  // Zero, a negative number and both ends of the range show that all 32 bits and the sign survive.
  const int32_t numbers[] = {0, 300, -1, INT32_MIN, INT32_MAX};
  for (int32_t n : numbers) {
    ASSERT_TRUE(reg.WriteNumber(key, "N", n));
    // 7 is not among the numbers written, so a read that reports success without storing anything
    // is caught.
    int32_t got = 7;
    EXPECT_TRUE(reg.ReadNumber(key, "N", &got));
    EXPECT_EQ(got, n);
  }
  // A value written again keeps one entry: the last write wins.
  ASSERT_TRUE(reg.WriteText(key, "Text", "12"));
  // The name differs from the one above only in case and must reach the same value.
  ASSERT_TRUE(reg.WriteText(key, "TEXT", "34"));
  std::string text;
  EXPECT_TRUE(reg.ReadText(key, "Text", 10, &text));
  EXPECT_EQ(text, "34");

  int32_t number = 7;
  EXPECT_FALSE(reg.ReadNumber(key, "Text", &number)) << "a text is not a number";
  // A failed read leaves the caller's variable as it was.
  EXPECT_EQ(number, 7);
  EXPECT_FALSE(reg.ReadText(key, "N", 100, &text)) << "a number is not a text";
  EXPECT_FALSE(reg.ReadNumber(key, "Missing", &number));
  EXPECT_EQ(plat::LastError(), plat::kErrFileNotFound);
  EXPECT_FALSE(reg.ReadText(key, "Missing", 100, &text));
  EXPECT_EQ(plat::LastError(), plat::kErrFileNotFound);
  reg.Close(key);
}

TEST_F(RegistryTest, EnumerationAndDeletion) {
  plat::Registry& reg = plat::Reg();
  plat::RegKey list = Key(plat::kCurrentUser, "Filter");
  for (const char* n : {"0", "1", "2", "10"}) {
    plat::RegKey k = plat::kNoKey;
    ASSERT_TRUE(reg.CreateKey(list, n, &k));
    reg.Close(k);
  }
  std::vector<std::string> names = Subkeys(list);
  // Compared as sets, since the test relies on no particular order of enumeration.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"0", "1", "2", "10"}));
  std::string name;
  // Four subkeys have the indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(reg.EnumSubkey(list, 4, 70, &name), plat::EnumResult::NoMore);
  // A name needs room for its terminating zero too.
  size_t ten = 0;
  while (ten < names.size() && names[ten] != "10") ++ten;
  ASSERT_LT(ten, names.size());
  // "10" takes three places with its zero. Limit 2 must give Error and not NoMore, or a caller
  // would take a long name for the end of the list.
  EXPECT_EQ(reg.EnumSubkey(list, static_cast<uint32_t>(ten), 2, &name), plat::EnumResult::Error);
  EXPECT_EQ(reg.EnumSubkey(list, static_cast<uint32_t>(ten), 3, &name), plat::EnumResult::Ok);
  EXPECT_EQ(name, "10");

  plat::RegKey deep = plat::kNoKey;
  ASSERT_TRUE(reg.CreateKey(list, "1\\Deeper", &deep));
  reg.Close(deep);
  EXPECT_FALSE(reg.DeleteSubkey(list, "1")) << "a key with subkeys stays";
  EXPECT_EQ(plat::LastError(), kErrAccessDenied);
  // Children go first: once Deeper is gone, the same delete of "1" that failed above succeeds.
  EXPECT_TRUE(reg.DeleteSubkey(list, "1\\Deeper"));
  EXPECT_TRUE(reg.DeleteSubkey(list, "1"));
  EXPECT_FALSE(reg.DeleteSubkey(list, "1"));
  EXPECT_EQ(plat::LastError(), plat::kErrFileNotFound);
  names = Subkeys(list);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"0", "2", "10"}));

  plat::RegKey missing = plat::kNoKey;
  EXPECT_FALSE(reg.OpenKey(list, "1", &missing));
  EXPECT_EQ(plat::LastError(), plat::kErrFileNotFound);
  reg.Close(list);
}

TEST_F(RegistryTest, HandleOfADeletedKeyFailsCleanly) {
  plat::Registry& reg = plat::Reg();
  plat::RegKey parent = Key();
  plat::RegKey gone = Key(plat::kCurrentUser, "Gone");
  ASSERT_TRUE(reg.WriteNumber(gone, "N", 1));
  // The key is deleted while gone is still open on it. The handle stays the caller's to close,
  // although reads and writes through it now fail.
  ASSERT_TRUE(reg.DeleteSubkey(parent, "Gone"));
  int32_t n = 0;
  EXPECT_FALSE(reg.WriteNumber(gone, "N", 2));
  EXPECT_FALSE(reg.ReadNumber(gone, "N", &n));
  reg.Close(gone);
  // The refused write must not have brought the key back.
  EXPECT_TRUE(Subkeys(parent).empty());
  reg.Close(parent);
}

struct WriterJob {
  std::string path;
  int index = 0;
  std::atomic<int>* done = nullptr;
  // A plain bool is enough: only the job's own thread writes it, and the test reads it after
  // seeing that thread's increment of done.
  bool ok = true;
};

uint32_t WriteMany(void* arg) {
  auto* job = static_cast<WriterJob*>(arg);
  plat::Registry& reg = plat::Reg();
  // Reopening the key in every round is what exercises the store. Round r writes V(5r) to V(5r+4),
  // so 20 rounds give V0 to V99; job 2 stores 2017 under V17 in round 3.
  for (int round = 0; round < 20; ++round) {
    plat::RegKey key = plat::kNoKey;
    if (!reg.CreateKey(plat::kCurrentUser, job->path + "\\T" + std::to_string(job->index), &key)) {
      job->ok = false;
      break;
    }
    for (int v = 0; v < 5; ++v) {
      if (!reg.WriteNumber(key, "V" + std::to_string(round * 5 + v),
                           job->index * 1000 + round * 5 + v)) {
        job->ok = false;
      }
    }
    reg.Close(key);
  }
  // The last use of job. Once the count is full the test may read the results and return, which
  // ends the life of jobs and done.
  job->done->fetch_add(1);
  return 0;
}

TEST_F(RegistryTest, TwoThreadsOpeningAndClosingKeysLoseNothing) {
  // Keys opened and closed from several threads at once: each last close
  // writes the store back and the next open reads it again.
  constexpr int kThreads = 4;
  std::atomic<int> done{0};
  WriterJob jobs[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    jobs[i].path = path_;
    jobs[i].index = i;
    jobs[i].done = &done;
    ASSERT_TRUE(plat::StartThread(WriteMany, &jobs[i], 256 * 1024));
  }
  // Waits at most 3000 times 10 ms, about 30 seconds.
  for (int wait = 0; wait < 3000 && done.load() < kThreads; ++wait) plat::SleepMs(10);
  ASSERT_EQ(done.load(), kThreads);
  plat::Registry& reg = plat::Reg();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(jobs[i].ok);
    plat::RegKey key = plat::kNoKey;
    ASSERT_TRUE(reg.OpenKey(plat::kCurrentUser, path_ + "\\T" + std::to_string(i), &key));
    for (int v = 0; v < 100; ++v) {
      // -1 is never written by a job, so a value that was lost cannot match.
      int32_t n = -1;
      EXPECT_TRUE(reg.ReadNumber(key, "V" + std::to_string(v), &n));
      EXPECT_EQ(n, i * 1000 + v);
    }
    reg.Close(key);
  }
}

}  // namespace
