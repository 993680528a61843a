// The compact identifier listing of a visit and its comparison with the
// identifier file, read in chunks. The stored file is mostly the previous
// listing, so the two run in step and each stored record costs one
// comparison with the entry after the last match; only where they part is
// an index of the listing built (4 bytes a slot, twice the entries).
#include "intake/seen_listing.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/event_log.h"
#include "intake/uidl_store.h"
#include "platform/files.h"
#include "platform/process.h"

namespace intake {

namespace {

constexpr size_t kRecordSize = sizeof(UidlRecord);
// Records read or written at a time: 72 KB.
constexpr size_t kChunkRecords = 1024;

uint32_t Hash(std::string_view key) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : key) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

std::string PathOf(const std::string& data_dir, const char* name) {
  return data_dir + plat::kPathSep + name;
}

// Reads the identifier file in chunks and hands each record to each;
// false, reported, when it cannot be opened or read (a missing file reads
// as empty).
template <typename Each>
bool ReadRecords(const std::string& path, Each each) {
  plat::FileSystem& fs = plat::Files();
  plat::OwnedFile file;
  int whole = 0;
  bool missing = false;
  if (!UidlFileOpen(path, &file, &whole, &missing)) return false;
  if (missing) return true;
  std::vector<UidlRecord> chunk;
  try {
    chunk.resize(kChunkRecords);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t left = static_cast<size_t>(whole);
  while (left > 0) {
    const size_t want = (left < kChunkRecords ? left : kChunkRecords) * kRecordSize;
    char* into = reinterpret_cast<char*>(chunk.data());
    size_t have = 0;
    while (have < want) {
      uint32_t got = 0;
      if (!fs.Read(file.get(), into + have, static_cast<uint32_t>(want - have), &got)) {
        core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to read uidl file %s",
                            path.c_str());
        return false;
      }
      if (got == 0) break;
      have += got;
    }
    // Should the file deliver less than its size said, only the records
    // that arrived whole count.
    for (size_t i = 0; i < have / kRecordSize; ++i) each(chunk[i]);
    if (have < want) break;
    left -= want / kRecordSize;
  }
  return true;
}

}  // namespace

bool SeenListing::Reserve(size_t count) {
  try {
    entries_.reserve(count);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool SeenListing::Append(int32_t number, const char* id, size_t length) {
  UidlRecord r;
  UidlSetId(r, id, length);
  const std::string_view key = UidlKey(r);
  try {
    if (used_ + 1 + key.size() > kBlockBytes) {
      blocks_.emplace_back(new char[kBlockBytes]);
      used_ = 0;
    }
    const size_t at = (blocks_.size() - 1) * kBlockBytes + used_;
    if (at > UINT32_MAX) return false;
    entries_.push_back(Entry{number, static_cast<uint32_t>(at)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  char* p = blocks_.back().get() + used_;
  p[0] = static_cast<char>(key.size());
  std::memcpy(p + 1, key.data(), key.size());
  used_ += 1 + key.size();
  return true;
}

std::string_view SeenListing::Key(size_t i) const {
  const uint32_t at = entries_[i].at;
  const char* p = blocks_[at / kBlockBytes].get() + at % kBlockBytes;
  return std::string_view(p + 1, static_cast<uint8_t>(p[0]));
}

bool SeenListing::BuildIndex() {
  if (!index_.empty()) return true;
  size_t slots = 16;
  while (slots < 2 * entries_.size()) slots *= 2;
  try {
    index_.assign(slots, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t mask = slots - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const std::string_view key = Key(i);
    for (size_t s = Hash(key) & mask;; s = (s + 1) & mask) {
      if (index_[s] == 0) {
        index_[s] = static_cast<uint32_t>(i + 1);
        break;
      }
      if (Key(index_[s] - 1) == key) {
        duplicates_ = true;  // the first of equal keys stays in the index
        break;
      }
    }
  }
  return true;
}

long SeenListing::Find(std::string_view key) const {
  if (index_.empty()) return -1;
  const size_t mask = index_.size() - 1;
  for (size_t s = Hash(key) & mask; index_[s] != 0; s = (s + 1) & mask) {
    if (Key(index_[s] - 1) == key) return static_cast<long>(index_[s] - 1);
  }
  return -1;
}

void SeenListing::Mark(std::string_view key, size_t* next) {
  if (*next < entries_.size() && Key(*next) == key) {
    seen_[(*next)++] = 1;
    return;
  }
  if (BuildIndex()) {
    const long found = Find(key);
    if (found >= 0) {
      seen_[static_cast<size_t>(found)] = 1;
      *next = static_cast<size_t>(found) + 1;
    }
    return;
  }
  // No memory for the index: the same answer the slow way.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (Key(i) == key) {
      seen_[i] = 1;
      *next = i + 1;
      return;
    }
  }
}

bool SeenListing::MarkAgainstFile(const std::string& data_dir, const char* name) {
  try {
    seen_.assign(entries_.size(), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::string path = PathOf(data_dir, name);
  size_t next = 0;
  size_t stored = 0;
  if (!ReadRecords(path, [&](const UidlRecord& r) {
        ++stored;
        Mark(UidlKey(r), &next);
      })) {
    return false;
  }
  size_t unmarked = 0;
  for (uint8_t s : seen_) unmarked += s == 0 ? 1 : 0;
  if (stored == 0 || unmarked == 0) return true;
  // A key listed twice is seen in both places once it is seen in one, as
  // a search of the stored list for each entry would find it.
  if (BuildIndex() && duplicates_) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if ((seen_[i] & 1) != 0) seen_[static_cast<size_t>(Find(Key(i)))] |= 2;
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (seen_[i] == 0 && (seen_[static_cast<size_t>(Find(Key(i)))] & 2) != 0) seen_[i] = 1;
    }
  }
  return MarkEarlierForms(path);
}

bool SeenListing::MarkEarlierForms(const std::string& path) {
  // A long identifier still new may be one an earlier version stored cut
  // to 64 characters (intake/uidl_store.h): such a stored field counts for
  // it, unless a listed identifier is those very 64 characters.
  std::unordered_map<std::string, std::vector<size_t>> wanted;
  UidlRecord r, earlier;
  std::memset(&r, 0, sizeof r);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (seen_[i] != 0) continue;
    const std::string_view key = Key(i);
    if (key.size() != sizeof r.Id) continue;
    std::memcpy(r.Id, key.data(), key.size());
    if (!UidlEarlierField(r, &earlier)) continue;
    const std::string_view old_key = UidlKey(earlier);
    if (Find(old_key) >= 0) continue;
    try {
      wanted[std::string(old_key)].push_back(i);
    } catch (const std::bad_alloc&) {
      return true;  // the rest stay new: fetched again, never lost
    }
  }
  if (wanted.empty()) return true;
  return ReadRecords(path, [&](const UidlRecord& stored) {
    auto found = wanted.find(std::string(UidlKey(stored)));
    if (found == wanted.end()) return;
    for (size_t i : found->second) seen_[i] = 1;
  });
}

bool SeenListing::Save(const std::string& data_dir, const char* name,
                       const std::vector<int>& left) const {
  const std::string path = PathOf(data_dir, name);
  std::vector<UidlRecord> chunk;
  try {
    chunk.resize(kChunkRecords);
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t i = 0;
  size_t skip = 0;
  // Only a complete, flushed and cleanly closed file takes the place of
  // the old one.
  auto pieces = [&](const char** data, size_t* size) {
    size_t n = 0;
    for (; i < entries_.size() && n < kChunkRecords; ++i) {
      if (skip < left.size() && static_cast<size_t>(left[skip]) == i) {
        ++skip;
        continue;
      }
      UidlRecord& r = chunk[n++];
      std::memset(&r, 0, sizeof r);
      r.New = seen_.empty() || seen_[i] == 0 ? 1 : 0;
      r.Number = entries_[i].number;
      const std::string_view key = Key(i);
      std::memcpy(r.Id, key.data(), key.size());
    }
    *data = reinterpret_cast<const char*>(chunk.data());
    *size = n * kRecordSize;
    return n > 0;
  };
  plat::WriteStep failed = plat::WriteStep::kDone;
  if (plat::WriteFileInPieces(path, pieces, &failed)) return true;
  core::EventLogError(core::kSeverityError, plat::LastError(),
                      failed == plat::WriteStep::kOpen ? "Failed to open uidl file %s"
                                                       : "Failed to write uidl file %s",
                      path.c_str());
  return false;
}

}  // namespace intake
