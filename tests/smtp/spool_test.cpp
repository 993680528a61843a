// The spool queue on a real data folder: listing order and limits, what each
// transport outcome does to a file, the "failed" folder, pauses, and a sweep
// of file-layer faults in which no SMS may be lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "delivery/spool.h"
#include "smtp/smtp_fixtures.h"
#include "support/test_util.h"

namespace {

using delivery::SpoolItem;
using delivery::SpoolOutcome;
using delivery::SpoolResult;
using smtptest::SpoolDir;

std::vector<std::string> Listed(const delivery::SpoolList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < delivery::kSpoolSlots && list.slots[i][0] != '\0'; ++i) {
    out.emplace_back(list.slots[i]);
  }
  return out;
}

std::string BaseName(const std::string& path) {
  return path.substr(path.find_last_of(plat::kPathSep) + 1);
}

// A transport that answers from a script of results and remembers what it saw.
struct Recorder {
  std::vector<SpoolResult> script;
  SpoolResult otherwise = SpoolOutcome::Delivered;
  struct Seen {
    std::string file, text;
    size_t size;
    int number;
    bool terminated;
  };
  std::vector<Seen> seen;

  delivery::SpoolTransport Transport() {
    return [this](const SpoolItem& item) {
      seen.push_back({BaseName(item.path), std::string(item.text, item.size), item.size,
                      item.number, item.text[item.size] == '\0'});
      size_t i = seen.size() - 1;
      return i < script.size() ? script[i] : otherwise;
    };
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& s : seen) out.push_back(s.file);
    return out;
  }
};

// Three texts waiting, "000.sms" to "002.sms".
void PutThree(SpoolDir& dir) {
  dir.Put("000.sms", "first text");
  dir.Put("001.sms", "second text");
  dir.Put("002.sms", "third text");
}

delivery::SpoolRun RunQueue(const SpoolDir& dir, Recorder& rec) {
  delivery::SpoolList list;
  delivery::ListSpoolFiles(dir.path(), list);
  return delivery::WorkThroughSpool(dir.path(), list, rec.Transport());
}

TEST(SpoolList, NameOrderAndMatching) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> listed;
    std::vector<std::string> failed;  // moved aside by the listing
    std::vector<std::string> left;    // not spool files at all: untouched
  } cases[] = {
      {"written order", {"002.sms", "000.sms", "001.sms"}, {"000", "001", "002"}, {}, {}},
      // Only three digits and ".sms" are names this program writes; any
      // other "*.sms" file could never be looked up, so it would wait for
      // ever: it goes to "failed".
      {"names the program does not write",
       {"1234.sms", "ab.sms", "12.sms", "abc.sms", "x.txt", "003.smsx", "004.sm", "005.sms"},
       {"005"},
       {"12.sms", "1234.sms", "ab.sms", "abc.sms"},
       {"003.smsx", "004.sm", "x.txt"}},
      // Where names ignore case (Windows) "007.SMS" is the file the program
      // opens as "007.sms"; elsewhere it is another name.
      {"letter case of the extension",
       {"007.SMS", "006.sms"},
       plat::kNamesIgnoreCase ? std::vector<std::string>{"006", "007"}
                              : std::vector<std::string>{"006"},
       plat::kNamesIgnoreCase ? std::vector<std::string>{} : std::vector<std::string>{"007.SMS"},
       {}},
      {"empty folder", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolDir dir;
    for (const auto& f : c.files) dir.Put(f, "hello " + f);
    testutil::LogCapture log;
    delivery::SpoolList list;
    std::memset(&list, 'X', sizeof list);
    delivery::ListSpoolFiles(dir.path(), list);
    EXPECT_EQ(Listed(list), c.listed);
    EXPECT_EQ(list.slots[c.listed.size()][0], '\0');
    EXPECT_EQ(dir.FailedNames(), c.failed);
    for (const auto& f : c.failed) {
      EXPECT_EQ(testutil::ReadFile(dir.Failed(f)), "hello " + f);
      EXPECT_TRUE(log.Contains(
          dir.File(f) + " does not have a name this program writes, moved to " + dir.Failed(f)))
          << log.Joined();
    }
    std::vector<std::string> left;
    for (const auto& n : dir.Names()) {
      if (n != "failed" && !delivery::IsSpoolName(n)) left.push_back(n);
    }
    EXPECT_EQ(left, c.left);
  }

  // A folder that does not exist is an empty queue.
  delivery::SpoolList list;
  delivery::ListSpoolFiles(testutil::TempDir().path() + "-gone", list);
  EXPECT_TRUE(Listed(list).empty());
}

TEST(SpoolList, AtMostNinetyNineARunAndTheRestNextRun) {
  SpoolDir dir;
  for (int i = 0; i < 120; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.sms", i);
    dir.Put(name, "message " + std::to_string(i));
  }
  smtptest::PauseClock clock;
  delivery::SpoolList list;
  delivery::ListSpoolFiles(dir.path(), list);
  std::vector<std::string> first = Listed(list);
  ASSERT_EQ(first.size(), 99u);
  EXPECT_EQ(list.slots[99][0], '\0');
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));

  Recorder rec;
  delivery::SpoolRun run = delivery::WorkThroughSpool(dir.path(), list, rec.Transport());
  EXPECT_EQ(run.sent, 99);
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(dir.Names().size(), 21u);
  // Pauses lie between files, none after the last.
  EXPECT_EQ(clock.pauses, std::vector<uint32_t>(98, 1100));

  Recorder second;
  run = RunQueue(dir, second);
  EXPECT_EQ(run.sent, 21);
  EXPECT_TRUE(dir.Names().empty());
  // Every file went out exactly once over the two runs.
  std::vector<std::string> all = rec.Files();
  for (const auto& f : second.Files()) all.push_back(f);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.size(), 120u);

  // A smaller list keeps its last slot empty too.
  dir.Put("500.sms", "x1234");
  dir.Put("501.sms", "x1234");
  dir.Put("502.sms", "x1234");
  delivery::ListSpoolFiles(dir.path(), list, 3);
  EXPECT_EQ(Listed(list).size(), 2u);
}

TEST(SpoolQueue, SizesShortFilesAndOddNames) {
  SpoolDir dir;
  dir.Put("000.sms", "");                      // empty: deleted unsent
  dir.Put("001.sms", "B:ok");                  // a short last slice: sent
  dir.Put("002.sms", std::string(5000, 'z'));  // sent with its first 4096 bytes
  dir.Put("1234.sms", "a name the program never writes");
  testutil::LogCapture log;
  smtptest::PauseClock clock;
  Recorder rec;
  delivery::SpoolRun run = RunQueue(dir, rec);

  ASSERT_EQ(rec.seen.size(), 2u);
  EXPECT_EQ(rec.seen[0].file, "001.sms");
  EXPECT_EQ(rec.seen[0].text, "B:ok");
  EXPECT_EQ(rec.seen[0].number, 1);
  EXPECT_EQ(rec.seen[1].file, "002.sms");
  EXPECT_EQ(rec.seen[1].size, 4096u);
  EXPECT_EQ(rec.seen[1].text, std::string(4096, 'z'));
  EXPECT_EQ(rec.seen[1].number, 2);
  EXPECT_TRUE(rec.seen[0].terminated && rec.seen[1].terminated);
  EXPECT_EQ(run.sent, 2);
  EXPECT_EQ(clock.pauses, std::vector<uint32_t>{1100});

  EXPECT_EQ(dir.Names(), std::vector<std::string>{"failed"});
  EXPECT_EQ(dir.FailedNames(), std::vector<std::string>{"1234.sms"});
  EXPECT_TRUE(log.Contains("sending message 1"));
  EXPECT_TRUE(log.Contains("sending message 2"));
  EXPECT_FALSE(log.Contains("sending message 3"));
  EXPECT_FALSE(log.Contains("failed to open file")) << log.Joined();
}

TEST(SpoolQueue, WhatEachOutcomeDoesToItsFile) {
  using O = SpoolOutcome;
  struct Case {
    const char* name;
    std::vector<SpoolResult> script;
    size_t handed;                     // files the transport saw
    std::vector<int> numbers;          // the sequence numbers it saw
    std::vector<std::string> waiting;  // left in the queue
    std::vector<std::string> failed;   // in the failed folder
    int sent;
    bool stopped;
    size_t pauses;
  } cases[] = {
      {"all delivered", {}, 3, {1, 2, 3}, {}, {}, 3, false, 2},
      {"keep goes on", {O::Delivered, O::Keep}, 3, {1, 2, 2}, {"001.sms"}, {}, 2, false, 2},
      {"refused goes on", {O::Failed}, 3, {1, 1, 2}, {}, {"000.sms"}, 2, false, 2},
      {"stop keeps the rest",
       {O::Delivered, O::Stop},
       2,
       {1, 2},
       {"001.sms", "002.sms"},
       {},
       1,
       true,
       1},
      {"delivered as the last",
       {SpoolResult(O::Delivered, true)},
       1,
       {1},
       {"001.sms", "002.sms"},
       {},
       1,
       true,
       0},
      {"refused as the last",
       {O::Delivered, SpoolResult(O::Failed, true)},
       2,
       {1, 2},
       {"002.sms"},
       {"001.sms"},
       1,
       true,
       1},
      {"last on the last file",
       {O::Delivered, O::Delivered, SpoolResult(O::Delivered, true)},
       3,
       {1, 2, 3},
       {},
       {},
       3,
       false,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolDir dir;
    PutThree(dir);
    testutil::LogCapture log;
    smtptest::PauseClock clock;
    Recorder rec;
    rec.script = c.script;
    delivery::SpoolRun run = RunQueue(dir, rec);

    EXPECT_EQ(rec.seen.size(), c.handed);
    std::vector<int> numbers;
    for (const auto& s : rec.seen) numbers.push_back(s.number);
    EXPECT_EQ(numbers, c.numbers);
    std::vector<std::string> waiting = dir.Names();
    waiting.erase(std::remove(waiting.begin(), waiting.end(), "failed"), waiting.end());
    EXPECT_EQ(waiting, c.waiting);
    EXPECT_EQ(dir.FailedNames(), c.failed);
    for (const auto& f : c.failed) {
      EXPECT_EQ(testutil::ReadFile(dir.Failed(f)), f == "000.sms" ? "first text" : "second text");
      EXPECT_TRUE(log.Contains("was refused, file moved to " + dir.Failed(f)));
    }
    EXPECT_EQ(run.sent, c.sent);
    EXPECT_EQ(run.stopped, c.stopped);
    EXPECT_EQ(clock.pauses.size(), c.pauses);
  }
}

TEST(SpoolQueue, FailedFolderNeverOverwritesAnEarlierFile) {
  SpoolDir dir;
  ASSERT_TRUE(plat::Files().CreateFolder(dir.File("failed")));
  testutil::WriteFile(dir.Failed("000.sms"), "refused last week");
  testutil::WriteFile(dir.Failed("000-1.sms"), "refused yesterday");
  dir.Put("000.sms", "refused today");
  Recorder rec;
  rec.otherwise = SpoolOutcome::Failed;
  RunQueue(dir, rec);
  EXPECT_EQ(dir.FailedNames(), (std::vector<std::string>{"000-1.sms", "000-2.sms", "000.sms"}));
  EXPECT_EQ(testutil::ReadFile(dir.Failed("000.sms")), "refused last week");
  EXPECT_EQ(testutil::ReadFile(dir.Failed("000-1.sms")), "refused yesterday");
  EXPECT_EQ(testutil::ReadFile(dir.Failed("000-2.sms")), "refused today");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"failed"});
}

// A file the sender cannot open or read is tried once: it goes to "failed"
// with an error line, the run goes on, and it never holds back mail
// reading. When it cannot even be moved, it stays, but is not tried again.
TEST(SpoolQueue, AFileThatCannotBeReadIsSetAsideAfterOneTry) {
  struct Case {
    const char* name;
    const char* op;  // what fails for 001.sms
    bool move_fails;
    const char* log;
  } cases[] = {
      {"cannot be opened", "open", false, "Error, code 5: failed to open file "},
      {"cannot be read", "read", false, "Error, code 5: failed to read file "},
      {"cannot be read nor moved", "read", true, "failed to move file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivery::ResetSpool();
    SpoolDir dir;
    PutThree(dir);
    const std::string bad = dir.File("001.sms");
    const std::string failed_folder = dir.File("failed");
    testutil::LogCapture log;
    smtptest::PauseClock clock;
    Recorder rec;
    {
      smtptest::FaultFiles files([&](const std::string& op, const std::string& path) {
        if (path == bad) return op == c.op;
        return c.move_fails && (op == "mkdir" || op == "replace" || op == "open") &&
               path.compare(0, failed_folder.size(), failed_folder) == 0;
      });
      delivery::SpoolRun run = RunQueue(dir, rec);
      EXPECT_EQ(rec.Files(), (std::vector<std::string>{"000.sms", "002.sms"}));
      EXPECT_EQ(run.sent, 2);
      EXPECT_FALSE(run.stopped);
      EXPECT_TRUE(log.Contains(c.log + (c.move_fails ? std::string() : bad))) << log.Joined();
      // Nothing is left that a run could send: mail reading goes on.
      EXPECT_FALSE(delivery::SpoolWaiting(dir.path()));
      Recorder again;
      RunQueue(dir, again);
      EXPECT_TRUE(again.seen.empty());
    }
    if (c.move_fails) {
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"001.sms"});
      EXPECT_EQ(testutil::ReadFile(bad), "second text");
    } else {
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"failed"});
      EXPECT_EQ(dir.FailedNames(), std::vector<std::string>{"001.sms"});
      EXPECT_EQ(testutil::ReadFile(dir.Failed("001.sms")), "second text");
      EXPECT_TRUE(log.Contains("file " + bad + " cannot be " +
                               (std::string(c.op) == "open" ? "opened" : "read") + ", moved to " +
                               dir.Failed("001.sms")))
          << log.Joined();
    }
  }
  delivery::ResetSpool();
}

// A file the transport took leaves the queue even where it cannot be
// deleted (a data folder that turned read-only): it is renamed out of the
// queue's pattern, or, when that fails too, emptied and remembered, so it
// never goes out twice, not even after a restart; only a file that cannot
// be written either is remembered alone, for the run. A new text that later
// takes its name is sent all the same.
TEST(SpoolQueue, ADeliveredFileIsNeverHandedOverTwice) {
  struct Case {
    const char* name;
    bool rename_fails;
    bool cut_fails;
    bool survives_restart;
    std::vector<std::string> left;
    const char* text_left;
  } cases[] = {
      {"cannot be deleted",
       false,
       false,
       true,
       {"000.sms.sent", "001.sms.sent", "002.sms.sent"},
       "first text"},
      {"cannot be deleted nor renamed", true, false, true, {"000.sms", "001.sms", "002.sms"}, ""},
      {"cannot be deleted, renamed nor written",
       true,
       true,
       false,
       {"000.sms", "001.sms", "002.sms"},
       "first text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delivery::ResetSpool();
    SpoolDir dir;
    PutThree(dir);
    testutil::LogCapture log;
    smtptest::PauseClock clock;
    Recorder rec;
    {
      smtptest::FaultFiles files([&](const std::string& op, const std::string&) {
        return op == "delete" || (c.rename_fails && op == "replace") ||
               (c.cut_fails && op == "setend");
      });
      for (int cycle = 0; cycle < 3; ++cycle) {
        if (delivery::SpoolWaiting(dir.path()) || cycle == 0) RunQueue(dir, rec);
      }
      const std::vector<std::string> once = {"000.sms", "001.sms", "002.sms"};
      EXPECT_EQ(rec.Files(), once);
      EXPECT_FALSE(delivery::SpoolWaiting(dir.path()));
      EXPECT_EQ(dir.Names(), c.left);
      EXPECT_EQ(testutil::ReadFile(dir.File(c.left[0])), c.text_left);
      EXPECT_TRUE(log.Contains("Error, code 5: failed to delete file " + dir.File("000.sms")));

      if (c.survives_restart) {
        // The program starts again with the folder still read-only: what
        // it remembered is gone, and still nothing goes out a second time.
        delivery::ResetSpool();
        for (int cycle = 0; cycle < 2; ++cycle) {
          if (delivery::SpoolWaiting(dir.path()) || cycle == 0) RunQueue(dir, rec);
        }
        EXPECT_EQ(rec.Files(), once);
        EXPECT_FALSE(delivery::SpoolWaiting(dir.path()));
      }

      if (c.rename_fails) {
        // The folder is writable again for a moment: a new text under a
        // remembered name is a new SMS.
        files.failures = 0;
        plat::RealFiles().Delete(dir.File("001.sms"));
        dir.Put("001.sms", "a new text");
        EXPECT_TRUE(delivery::SpoolWaiting(dir.path()));
        RunQueue(dir, rec);
        EXPECT_EQ(rec.seen.size(), 4u);
        EXPECT_EQ(rec.seen.back().text, "a new text");
      }
    }
    if (c.rename_fails) {
      // Once the folder lets them go, the next listing deletes the texts
      // that went out, so not even a restart sends them again.
      EXPECT_FALSE(delivery::SpoolWaiting(dir.path()));
      EXPECT_TRUE(dir.Names().empty());
    }
  }
  delivery::ResetSpool();
}

// Fails the 1st, 2nd, ... file operation of a run in turn. Whatever fails,
// a file that was not delivered is still in the queue or in "failed", whole,
// and the failure left an error line.
TEST(SpoolQueue, FaultSweepLosesNoMessage) {
  const std::map<std::string, std::string> texts = {
      {"000.sms", "first text"}, {"001.sms", "second text"}, {"002.sms", "third text"}};
  smtptest::PauseClock clock;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    SpoolDir dir;
    for (const auto& t : texts) dir.Put(t.first, t.second);
    testutil::LogCapture log;
    int calls = 0;
    Recorder rec;
    rec.script = {SpoolOutcome::Delivered, SpoolOutcome::Failed};
    int failures = 0;
    {
      smtptest::FaultFiles files(
          [&](const std::string&, const std::string&) { return ++calls == n; },
          smtptest::FaultFiles::kAllCalls);
      RunQueue(dir, rec);
      failures = files.failures;
    }
    std::map<std::string, bool> delivered;
    for (size_t i = 0; i < rec.seen.size(); ++i) {
      if (i < rec.script.size() ? rec.script[i].outcome == SpoolOutcome::Delivered : true) {
        delivered[rec.seen[i].file] = true;
      }
    }
    for (const auto& t : texts) {
      if (delivered[t.first]) continue;
      std::vector<std::string> holders;
      if (testutil::FileExists(dir.File(t.first))) holders.push_back(dir.File(t.first));
      for (const auto& f : dir.FailedNames()) {
        if (testutil::ReadFile(dir.Failed(f)) == t.second) holders.push_back(dir.Failed(f));
      }
      ASSERT_EQ(holders.size(), 1u) << t.first << " lost or doubled";
      EXPECT_EQ(testutil::ReadFile(holders[0]), t.second);
    }
    // No empty placeholder is left in the failed folder.
    for (const auto& f : dir.FailedNames()) EXPECT_NE(testutil::ReadFile(dir.Failed(f)), "") << f;
    if (failures == 0) break;
    EXPECT_TRUE(log.Contains("Error, code")) << log.Joined();
  }
}

TEST(SpoolList, DataDirectoryTooLongForSpoolPaths) {
  std::string path;
  EXPECT_TRUE(delivery::SpoolPath(std::string(247, 'd'), "000", &path));
  EXPECT_EQ(path.size(), 255u);
  EXPECT_FALSE(delivery::SpoolPath(std::string(248, 'd'), "000", &path));

  SpoolDir dir;
  dir.Put("000.sms", "hello");
  // One character more than a spool path allows, and no more, so that the
  // folder can still be made where paths are short (Windows).
  std::string deep = dir.path();
  while (deep.size() < 248) {
    size_t room = 248 - deep.size() - 1;
    deep += plat::kPathSep;
    deep += std::string(room < 40 ? room : 40, 'f');
    if (room == 0) deep.pop_back(), deep += 'g';
    ASSERT_TRUE(plat::Files().CreateFolder(deep)) << deep;
  }
  ASSERT_EQ(deep.size(), 248u);
  testutil::WriteFile(deep + plat::kPathSep + "000.sms", "hello");
  testutil::LogCapture log;
  delivery::SpoolList list;
  delivery::ListSpoolFiles(deep, list);
  EXPECT_TRUE(Listed(list).empty());
  EXPECT_TRUE(log.Contains("data directory name too long for spool files: "));
  EXPECT_TRUE(testutil::FileExists(deep + plat::kPathSep + "000.sms"));
}

}  // namespace
