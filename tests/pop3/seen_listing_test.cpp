// The compact listing of a visit: it marks each identifier new or seen
// exactly as UidlListMarkNew marks the same records, whatever the order of
// the listing and the file (in step, parted, shuffled, duplicates, long
// identifiers, ones an earlier version stored cut), reads a file larger
// than one chunk, and writes the file UidlListSave would write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "intake/seen_listing.h"
#include "intake/uidl_store.h"
#include "pop3_fixtures.h"
#include "support/test_util.h"

namespace {

struct ListGuard {
  intake::UidlList list;
  ~ListGuard() { intake::UidlListFree(list); }
};

intake::UidlRecord Stored(const std::string& id, int32_t number, int32_t is_new) {
  intake::UidlRecord r;
  std::memset(&r, 0, sizeof r);
  r.New = is_new;
  r.Number = number;
  intake::UidlSetId(r, id.data(), id.size());
  return r;
}

std::vector<std::string> Ids(const std::string& prefix, int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i < to; ++i) v.push_back(prefix + std::to_string(i));
  return v;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SeenListing, MarksAsTheRecordListDoesAndWritesTheSameFile) {
  std::vector<std::string> reversed = Ids("id-", 0, 50);
  std::reverse(reversed.begin(), reversed.end());
  std::vector<std::string> shuffled = Ids("id-", 0, 3000);
  for (size_t i = 0; i < shuffled.size(); ++i)
    std::swap(shuffled[i], shuffled[(i * 7919) % shuffled.size()]);
  // Identifiers of 68 characters that differ within their first 64.
  const std::string base(64, 'L');
  std::vector<std::string> longs;
  for (int i = 0; i < 30; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", i);
    longs.push_back(std::string(58, 'L') + number + "-tail-z");
  }
  struct Case {
    const char* name;
    std::vector<std::string> stored, listed;
    bool stored_cut = false;  // the stored ones written by an earlier version
  };
  const std::vector<Case> cases = {
      {"in step, more than a chunk", Ids("id-", 0, 2500), Ids("id-", 0, 2500)},
      {"new at the end", Ids("id-", 0, 100), Ids("id-", 0, 130)},
      {"new at the start", Ids("id-", 10, 100), Ids("id-", 0, 100)},
      {"deleted in the middle", Ids("id-", 0, 100), Join(Ids("id-", 0, 40), Ids("id-", 60, 100))},
      {"new in the middle", Join(Ids("id-", 0, 40), Ids("id-", 60, 100)), Ids("id-", 0, 100)},
      {"reversed", Ids("id-", 0, 50), reversed},
      {"shuffled, part gone", Ids("id-", 1000, 4000), shuffled},
      {"duplicates stored", Join(Ids("id-", 0, 20), Ids("id-", 0, 20)),
       Join(Ids("id-", 10, 30), Ids("id-", 0, 5))},
      {"duplicates listed", Ids("id-", 0, 10), Join(Ids("id-", 5, 15), Ids("id-", 5, 15))},
      {"server reset", Ids("id-", 0, 100), Ids("id-", 1000, 1100)},
      {"long identifiers", longs, Join(longs, Ids(base + "+", 0, 5))},
      {"long identifiers that differ after the 64th", Ids(base + "-", 0, 5), Ids(base + "-", 3, 9)},
      {"long identifiers stored cut", longs, longs, true},
      {"a 64-character one listed beside a long one", {base}, {base, base + "-new"}},
      {"nothing stored", {}, Ids("id-", 0, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    std::string file;
    ListGuard stored, server;
    ASSERT_TRUE(intake::UidlListCreate(stored.list));
    ASSERT_TRUE(intake::UidlListCreate(server.list));
    int32_t n = 0;
    for (const auto& id : c.stored) {
      intake::UidlRecord r = c.stored_cut ? pop3test::Record(id, ++n) : Stored(id, ++n, 0);
      file.append(reinterpret_cast<const char*>(&r), sizeof r);
      intake::UidlListAppend(stored.list, r);
    }
    if (!c.stored.empty()) testutil::WriteFile(dir.File("uidl"), file);
    intake::SeenListing listing;
    n = 0;
    for (const auto& id : c.listed) {
      ASSERT_TRUE(listing.Append(++n, id.data(), id.size()));
      intake::UidlListAppend(server.list, Stored(id, n, 9));
    }
    ASSERT_TRUE(listing.MarkAgainstFile(dir.path(), "uidl"));
    intake::UidlListMarkNew(stored.list, server.list);
    ASSERT_EQ(listing.count(), server.list.count);
    for (int i = 0; i < listing.count(); ++i) {
      ASSERT_EQ(listing.IsNew(i), server.list.records[i].New == 1)
          << c.listed[static_cast<size_t>(i)];
      EXPECT_EQ(listing.Number(i), i + 1);
    }
    // Every third entry left out: the file is the records of the rest.
    std::vector<int> left;
    std::string expected;
    for (int i = 0; i < server.list.count; ++i) {
      if (i % 3 == 1) {
        left.push_back(i);
      } else {
        expected.append(reinterpret_cast<const char*>(&server.list.records[i]),
                        sizeof(intake::UidlRecord));
      }
    }
    ASSERT_TRUE(listing.Save(dir.path(), "uidl", left));
    EXPECT_EQ(testutil::ReadFile(dir.File("uidl")), expected);
  }
}

// Whole records only: a torn tail is not a record, and a file of more
// records than a listing may hold is refused rather than read.
TEST(SeenListing, TheFileAsTheStoreReadsIt) {
  testutil::TempDir dir;
  std::string file = pop3test::IdFile({"a", "b"});
  file += std::string(40, 'x');
  testutil::WriteFile(dir.File("uidl"), file);
  intake::SeenListing listing;
  for (const char* id : {"a", "b", "xxxx"}) ASSERT_TRUE(listing.Append(1, id, std::strlen(id)));
  ASSERT_TRUE(listing.MarkAgainstFile(dir.path(), "uidl"));
  EXPECT_FALSE(listing.IsNew(0));
  EXPECT_FALSE(listing.IsNew(1));
  EXPECT_TRUE(listing.IsNew(2));

  intake::SeenListing missing;
  ASSERT_TRUE(missing.Append(1, "a", 1));
  ASSERT_TRUE(missing.MarkAgainstFile(dir.path(), "none"));
  EXPECT_TRUE(missing.IsNew(0));
}

}  // namespace
