// The identifier store: growth in steps of 100, the file as whole 72-byte
// records, the identifier comparison, and a save that never leaves a torn or
// missing file behind, whichever file call fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "intake/uidl_store.h"
#include "pop3_fixtures.h"
#include "support/test_util.h"

namespace {

using pop3test::IdFile;
using pop3test::Record;
using pop3test::StoredId;

// Frees the list on scope exit, which also covers the early return of a failed ASSERT. It may hold
// a list that was never created or was already freed, so UidlListFree has to accept both.
struct ListGuard {
  intake::UidlList list;
  ~ListGuard() { intake::UidlListFree(list); }
};

// The numbers are not padded, so id-1 is a prefix of id-10. A comparison that stopped at the
// shorter identifier would mix them up.
std::string Id(int n) {
  return "id-" + std::to_string(n);
}

TEST(UidlStore, LoadTakesWholeRecordsAndLeavesRoomForOneMore) {
  struct Case {
    size_t bytes;
    int count;
    int capacity;
  };
  // Count is bytes / 72 rounded down, and capacity is the next multiple of 100 above count. 7199
  // bytes give 99 records with 71 bytes left over, which fit in 100. 7200 bytes give exactly 100
  // records, and the room for one more pushes capacity to 200.
  for (const Case& c : std::vector<Case>{{0, 0, 100},
                                         {72, 1, 100},
                                         {150, 2, 100},
                                         {7199, 99, 100},
                                         {7200, 100, 200},
                                         {72 * 250 + 71, 250, 300}}) {
    SCOPED_TRACE(c.bytes);
    testutil::TempDir dir;
    std::vector<std::string> ids;
    // One identifier more than the whole records, so the resize below cuts real data and does not
    // pad with zeros. For 150 bytes, three records are built and cut to two plus 6 bytes of the
    // third.
    for (size_t i = 0; i < c.bytes / 72 + 1; ++i) ids.push_back(Id(static_cast<int>(i)));
    std::string data = IdFile(ids);
    data.resize(c.bytes);
    testutil::WriteFile(dir.File("uidl"), data);
    ListGuard g;
    ASSERT_TRUE(intake::UidlListLoad(g.list, dir.path(), "uidl"));
    EXPECT_EQ(g.list.count, c.count);
    EXPECT_EQ(g.list.capacity, c.capacity);
    // With no records the index below would be -1.
    if (c.count > 0) {
      EXPECT_EQ(std::string(g.list.records[c.count - 1].Id), Id(c.count - 1));
    }
    // The torn tail disappears at the next save.
    ASSERT_TRUE(intake::UidlListSave(g.list, dir.path(), "uidl"));
    EXPECT_EQ(testutil::ReadFile(dir.File("uidl")),
              data.substr(0, static_cast<size_t>(c.count) * 72));
  }
}

TEST(UidlStore, MissingFileIsAnEmptyStoreAndLockedFileFails) {
  testutil::TempDir dir;
  testutil::LogCapture log;
  ListGuard g;
  ASSERT_TRUE(intake::UidlListLoad(g.list, dir.path(), "uidl"));
  EXPECT_EQ(g.list.count, 0);
  EXPECT_EQ(g.list.capacity, 100);
  EXPECT_TRUE(log.Lines().empty());

  testutil::WriteFile(dir.File("uidl"), IdFile({"a"}));
  // Opened without sharing, so the load finds a file that exists but cannot be opened. That has to
  // fail, unlike the missing file above.
  plat::FileHandle held = plat::Files().Open(dir.File("uidl"), plat::kReadWrite, plat::Share::None,
                                             plat::Disposition::OpenExisting);
  ASSERT_NE(held, plat::kNoFile);
  ListGuard locked;
  EXPECT_FALSE(intake::UidlListLoad(locked.list, dir.path(), "uidl"));
  // Closed before the directory object goes out of scope, because Windows does not delete a file
  // that is held open like this.
  plat::Files().Close(held);
  EXPECT_TRUE(pop3test::SameLog({"Error, code *: Failed to open uidl file " + dir.File("uidl")},
                                log.Lines()))
      << pop3test::Show(log.Lines());
}

// Taking a failed read for an empty store would make every message on the server look new, and the
// next save would overwrite the identifiers still on disk.
TEST(UidlStore, AFailedReadIsNotAnEmptyStore) {
  testutil::TempDir dir;
  testutil::WriteFile(dir.File("uidl"), IdFile({"a", "b"}));
  // Only reads fail. The open succeeds, so the load gets past the missing-file branch and has to
  // notice the error at the read itself.
  pop3test::FaultFiles files(
      [](const std::string& op, const std::string&) { return op == "read"; });
  pop3test::FilesScope scope(&files);
  testutil::LogCapture log;
  ListGuard g;
  EXPECT_FALSE(intake::UidlListLoad(g.list, dir.path(), "uidl"));
  EXPECT_TRUE(log.Contains("Failed to read uidl file"));
}

TEST(UidlStore, AppendGrowsByAHundredAndKeepsTheRecords) {
  ListGuard g;
  EXPECT_FALSE(intake::UidlListAppend(g.list, Record("x")));  // no storage yet
  ASSERT_TRUE(intake::UidlListCreate(g.list));
  // Number is set to i + 1 so that it differs from the index, and the loop further down can tell a
  // moved or zeroed record from a kept one. These 100 records fill the first block without growth.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(intake::UidlListAppend(g.list, Record(Id(i), i + 1)));
  EXPECT_EQ(g.list.capacity, 100);
  // The 101st record finds the block full and takes capacity from 100 to 200.
  ASSERT_TRUE(intake::UidlListAppend(g.list, Record(Id(100), 101)));
  EXPECT_EQ(g.list.capacity, 200);
  EXPECT_EQ(g.list.count, 101);
  for (int i = 0; i <= 100; ++i) {
    EXPECT_EQ(std::string(g.list.records[i].Id), Id(i));
    EXPECT_EQ(g.list.records[i].Number, i + 1);
  }
  // Longer lists keep whole hundreds and every record.
  for (int i = 101; i < 5000; ++i)
    ASSERT_TRUE(intake::UidlListAppend(g.list, Record(Id(i), i + 1)));
  // For long lists only a multiple of 100 with enough room is required, so the size of a later
  // growth step is left open.
  EXPECT_EQ(g.list.capacity % 100, 0);
  EXPECT_GE(g.list.capacity, 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(std::string(g.list.records[i].Id), Id(i));
  intake::UidlListFree(g.list);
  // Free also resets the fields. That is what lets the second call below, and the one ListGuard
  // makes at the end of the test, find nothing to release.
  EXPECT_EQ(g.list.records, nullptr);
  EXPECT_EQ(g.list.count, 0);
  intake::UidlListFree(g.list);  // twice is harmless
}

// A stored identifier matches when the first 64 characters are equal, letter case included, and
// neither string ends earlier than the other within them.
TEST(UidlStore, MarkNewComparesAtMost64CharactersExactly) {
  const std::string a64(64, 'a');
  struct Case {
    const char* name;
    std::string server_id;
    std::vector<std::string> stored;
    int is_new;
  };
  // In the 64-character case both strings have 65 characters and differ only in the last, so they
  // count as the same and New is 0. In the next case the difference sits at character 64, still
  // inside the compared range, so New is 1.
  const std::vector<Case> cases = {
      {"same", "abc", {"x", "abc"}, 0},
      {"letter case differs", "ABC", {"abc"}, 1},
      {"longer stored", "abc", {"abcd"}, 1},
      {"shorter stored", "abcd", {"abc"}, 1},
      {"64 equal, tails differ", a64 + "1", {a64 + "2"}, 0},
      {"63 equal, 64th differs", a64.substr(0, 63) + "b", {a64}, 1},
      {"nothing stored", "abc", {}, 1},
      {"empty id stored", "", {""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListGuard stored, server;
    ASSERT_TRUE(intake::UidlListCreate(stored.list));
    ASSERT_TRUE(intake::UidlListCreate(server.list));
    for (const auto& id : c.stored) intake::UidlListAppend(stored.list, Record(id));
    // New starts at 7, which is neither answer, so a record that MarkNew skipped fails the check.
    intake::UidlListAppend(server.list, Record(c.server_id, 1, 7));
    intake::UidlListMarkNew(stored.list, server.list);
    EXPECT_EQ(server.list.records[0].New, c.is_new);
  }
}

intake::UidlRecord Stored(const std::string& id, int32_t number = 0) {
  intake::UidlRecord r = Record("", number);
  intake::UidlSetId(r, id.data(), id.size());
  return r;
}

// The field of an identifier: as it always was up to 64 characters; 65 to
// 72 characters of 7-bit bytes packed (mark 0x80 + the characters beyond
// 64), so each reads back whole and none equals another; longer ones and
// 8-bit ones cut to 64 characters, as they always were.
TEST(UidlStore, LongIdentifiersKeepTheirFieldDistinct) {
  const std::string base(64, 'x');
  for (const std::string& id : {std::string("a"), std::string(63, 'b'), base}) {
    intake::UidlRecord r = Stored(id);
    const intake::UidlRecord before = Record(id);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << id;
    EXPECT_EQ(intake::UidlIdText(r), id);
  }
  // Every character RFC 1939 allows, in every place of a 70-character id.
  std::string all;
  for (int c = 0x21; c <= 0x7E; ++c) all += static_cast<char>(c);
  for (size_t at = 0; at + 70 <= all.size(); at += 6) {
    const std::string id = all.substr(at, 70);
    intake::UidlRecord r = Stored(id);
    EXPECT_EQ(static_cast<unsigned char>(r.Id[0]), 0x86u);
    EXPECT_EQ(intake::UidlIdText(r), id);
  }
  std::vector<std::string> ids;
  for (size_t n = 65; n <= intake::kUidlPackedChars; ++n) {
    ids.push_back(base + std::string(n - 64, '1'));
    ids.push_back(base + std::string(n - 65, '1') + "2");
  }
  ids.push_back(base);
  for (size_t i = 0; i < ids.size(); ++i) {
    intake::UidlRecord a = Stored(ids[i]);
    EXPECT_EQ(intake::UidlIdText(a), ids[i]);
    for (size_t j = i + 1; j < ids.size(); ++j) {
      intake::UidlRecord b = Stored(ids[j]);
      EXPECT_NE(std::memcmp(a.Id, b.Id, sizeof a.Id), 0) << ids[i] << " " << ids[j];
    }
  }
  for (const std::string& id : {base + std::string(9, 'z'), base + "\xE9"}) {
    EXPECT_EQ(intake::UidlIdText(Stored(id)), base) << id.size();
  }
}

// Long identifiers compare by their whole text; and the first check after
// an update knows a long identifier that an earlier version stored cut to
// its first 64 characters, rather than forwarding its message again.
TEST(UidlStore, MarkNewOnLongIdentifiers) {
  const std::string base(64, 'm');
  struct Case {
    const char* name;
    std::string server_id;
    std::vector<intake::UidlRecord> stored;
    int is_new;
  };
  const std::vector<Case> cases = {
      {"same 70 characters", base + "-tail1", {Stored("other"), Stored(base + "-tail1")}, 0},
      {"differs after the 64th", base + "-tail2", {Stored(base + "-tail1")}, 1},
      {"the 64-character one against a long one", base, {Stored(base + "-tail1")}, 1},
      {"stored cut by an earlier version", base + "-tail1", {Record(base + "-tail1")}, 0},
      {"cut by an earlier version, among others",
       base + "-tail1",
       {Stored("a"), Stored("b"), Record(base + "-tail1")},
       0},
  };
  for (bool fast : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ListGuard stored, server;
      ASSERT_TRUE(intake::UidlListCreate(stored.list));
      ASSERT_TRUE(intake::UidlListCreate(server.list));
      // Something before, so the lists do not run in step and the index
      // is used too.
      if (!fast) intake::UidlListAppend(server.list, Stored("first", 9));
      for (const auto& r : c.stored) intake::UidlListAppend(stored.list, r);
      intake::UidlListAppend(server.list, Stored(c.server_id, 1));
      intake::UidlListMarkNew(stored.list, server.list);
      EXPECT_EQ(server.list.records[server.list.count - 1].New, c.is_new);
    }
  }
  // A stored 64-character field belongs to a listed identifier of those 64
  // characters, not to a new long one that begins with them.
  ListGuard stored, server;
  ASSERT_TRUE(intake::UidlListCreate(stored.list));
  ASSERT_TRUE(intake::UidlListCreate(server.list));
  intake::UidlListAppend(stored.list, Stored(base));
  intake::UidlListAppend(server.list, Stored(base, 1));
  intake::UidlListAppend(server.list, Stored(base + "-tail2", 2));
  intake::UidlListMarkNew(stored.list, server.list);
  EXPECT_EQ(server.list.records[0].New, 0);
  EXPECT_EQ(server.list.records[1].New, 1);
}

TEST(UidlStore, MarkNewOverLargeListsAndWithoutStorage) {
  ListGuard stored, server;
  ASSERT_TRUE(intake::UidlListCreate(stored.list));
  ASSERT_TRUE(intake::UidlListCreate(server.list));
  // Every other server identifier was seen before, and stored ones that left
  // the server do not matter.
  for (int i = 0; i < 20000; i += 2) intake::UidlListAppend(stored.list, Record(Id(i)));
  // These stored identifiers have no partner on the server. They follow the 10000 even ones, so
  // the two lists do not run in parallel.
  for (int i = 0; i < 20000; i += 3) intake::UidlListAppend(stored.list, Record("gone-" + Id(i)));
  for (int i = 0; i < 20000; ++i) intake::UidlListAppend(server.list, Record(Id(i), i + 1, 5));
  intake::UidlListMarkNew(stored.list, server.list);
  // Even numbers were stored and give 0, odd ones were not and give 1, which is i % 2.
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(server.list.records[i].New, i % 2) << i;

  // This list has no storage because UidlListCreate was not called. A created list without records
  // is a different case: against that one, an identifier counts as new.
  ListGuard none;
  intake::UidlListMarkNew(none.list, server.list);  // nothing changes
  EXPECT_EQ(server.list.records[1].New, 1);
  server.list.records[0].New = 5;
  intake::UidlListMarkNew(stored.list, none.list);
  EXPECT_EQ(server.list.records[0].New, 5);
}

// Whatever the order of the two lists, the answer is the one of searching
// the whole stored list for each identifier.
TEST(UidlStore, MarkNewAgreesWithAFullSearch) {
  // The range is half open: ids(0, 3) gives id-0, id-1 and id-2.
  auto ids = [](int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i < to; ++i) v.push_back(Id(i));
    return v;
  };
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::string> reversed = ids(0, 50);
  std::reverse(reversed.begin(), reversed.end());
  std::vector<std::string> shuffled = ids(0, 300);
  // Swapping keeps each identifier exactly once whatever the index works out to, and the fixed
  // multiplier gives the same order on each run. For i = 1 the partner is 7919 % 300 = 119.
  for (size_t i = 0; i < shuffled.size(); ++i)
    std::swap(shuffled[i], shuffled[(i * 7919) % shuffled.size()]);
  struct Case {
    const char* name;
    std::vector<std::string> stored, server;
  };
  // The cases move the two lists against each other in different ways. In "shuffled, part gone",
  // 100 to 299 are in both lists, 0 to 99 are new, and 300 to 399 exist only in the store. In
  // "duplicates listed", both copies of 5 to 9 must give 0 and both copies of 10 to 14 must give
  // 1.
  const std::vector<Case> cases = {
      {"in step", ids(0, 200), ids(0, 200)},
      {"new at the end", ids(0, 100), ids(0, 130)},
      {"new at the start", ids(10, 100), ids(0, 100)},
      {"deleted in the middle", ids(0, 100), join(ids(0, 40), ids(60, 100))},
      {"new in the middle", join(ids(0, 40), ids(60, 100)), ids(0, 100)},
      {"reversed", ids(0, 50), reversed},
      {"shuffled, part gone", ids(100, 400), shuffled},
      {"duplicates stored", join(ids(0, 20), ids(0, 20)), join(ids(10, 30), ids(0, 5))},
      {"duplicates listed", ids(0, 10), join(ids(5, 15), ids(5, 15))},
      {"server reset", ids(0, 100), ids(1000, 1100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListGuard stored, server;
    ASSERT_TRUE(intake::UidlListCreate(stored.list));
    ASSERT_TRUE(intake::UidlListCreate(server.list));
    for (const auto& id : c.stored) intake::UidlListAppend(stored.list, Record(id));
    for (const auto& id : c.server) intake::UidlListAppend(server.list, Record(id, 0, 9));
    intake::UidlListMarkNew(stored.list, server.list);
    // The reference answer is a plain search of each pair. strncmp stops at the terminator or
    // after kUidlChars characters, so identifiers of different length stay different and longer
    // tails are ignored.
    for (int i = 0; i < server.list.count; ++i) {
      int expected = 1;
      for (int j = 0; j < stored.list.count; ++j) {
        if (std::strncmp(server.list.records[i].Id, stored.list.records[j].Id,
                         intake::kUidlChars) == 0)
          expected = 0;
      }
      ASSERT_EQ(server.list.records[i].New, expected) << c.server[static_cast<size_t>(i)];
    }
  }
}

TEST(UidlStore, SaveWritesTheRecordsOrAnEmptyFile) {
  testutil::TempDir dir;
  ListGuard g;
  // A list without storage must not be written out: the save fails and creates no file. A created
  // list with no records is valid and becomes a file of zero bytes, which loads again as count 0.
  EXPECT_FALSE(intake::UidlListSave(g.list, dir.path(), "uidl"));  // no storage
  EXPECT_FALSE(testutil::FileExists(dir.File("uidl")));
  ASSERT_TRUE(intake::UidlListCreate(g.list));
  ASSERT_TRUE(intake::UidlListSave(g.list, dir.path(), "uidl"));
  EXPECT_TRUE(testutil::FileExists(dir.File("uidl")));
  EXPECT_EQ(testutil::ReadFile(dir.File("uidl")), "");
  intake::UidlListAppend(g.list, Record("first", 3, 1));
  intake::UidlListAppend(g.list, Record(std::string(70, 'z'), 9, 0));
  ASSERT_TRUE(intake::UidlListSave(g.list, dir.path(), "uidl"));
  // StoredId puts New before Number, while Record takes them the other way round. The 70
  // characters of the second identifier were cut to 64.
  EXPECT_EQ(pop3test::ReadIds(dir.File("uidl")),
            (std::vector<StoredId>{{1, 3, "first"}, {0, 9, std::string(64, 'z')}}));
  // The directory must hold nothing but the store, so no working file of the save may stay behind.
  EXPECT_EQ(testutil::ListDir(dir.path()), std::vector<std::string>{"uidl"});
}

TEST(UidlStore, AFailedSaveLeavesTheOldFileWhole) {
  // Three old records against 150 new ones, so a partly overwritten file would differ from the old
  // data in both length and content.
  const std::string old_data = IdFile({"old-1", "old-2", "old-3"});
  // Every file call a save makes, failed one at a time.
  for (const char* op : {"open", "write", "flush", "close", "replace"}) {
    SCOPED_TRACE(op);
    testutil::TempDir dir;
    testutil::WriteFile(dir.File("uidl"), old_data);
    ListGuard g;
    ASSERT_TRUE(intake::UidlListCreate(g.list));
    for (int i = 0; i < 150; ++i) intake::UidlListAppend(g.list, Record(Id(i), i + 1, 1));
    testutil::LogCapture log;
    {
      // The inner block ends the fault scope before the file is read back and before the second
      // save, which both need working file calls.
      const std::string wanted = op;
      pop3test::FaultFiles files(
          [&](const std::string& o, const std::string&) { return o == wanted; },
          pop3test::FaultFiles::kAllCalls);
      pop3test::FilesScope scope(&files);
      EXPECT_FALSE(intake::UidlListSave(g.list, dir.path(), "uidl"));
      // Each matching call would fail, so a count of exactly one shows that the save stops at the
      // first failure and does not try the same call again.
      EXPECT_EQ(files.failures, 1);
    }
    EXPECT_EQ(testutil::ReadFile(dir.File("uidl")), old_data);
    EXPECT_EQ(testutil::ListDir(dir.path()), std::vector<std::string>{"uidl"});
    // One failed save gives one log line, and it names the store's own path whichever call failed.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("uidl file " + dir.File("uidl")), std::string::npos)
        << log.Lines()[0];
    // And the next save succeeds.
    ASSERT_TRUE(intake::UidlListSave(g.list, dir.path(), "uidl"));
    EXPECT_EQ(pop3test::ReadIds(dir.File("uidl")).size(), 150u);
  }
}

}  // namespace
