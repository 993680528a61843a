// The store of seen message identifiers. The "uidl" file is the memory image
// of the list; it is replaced through a temporary file and a rename, so a
// crash or a full disk leaves the old file or the new one, never a part, and
// every failure to load or save is reported.
#include "intake/uidl_store.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/event_log.h"
#include "core/limits.h"
#include "platform/files.h"
#include "platform/process.h"

namespace intake {

namespace {

constexpr int kGrowth = 100;
constexpr size_t kRecordSize = sizeof(UidlRecord);

std::string PathOf(const std::string& data_dir, const char* name) {
  return data_dir + plat::kPathSep + name;
}

constexpr unsigned char kPackedMark = 0x80;

// The number of characters of a packed field, or 0 for any other.
size_t PackedLength(const UidlRecord& r) {
  const auto mark = static_cast<unsigned char>(r.Id[0]);
  if (mark <= kPackedMark || mark > kPackedMark + (kUidlPackedChars - kUidlChars)) return 0;
  return static_cast<size_t>(kUidlChars + (mark - kPackedMark));
}

// The identifier as the comparison sees it: at most 64 characters, ending at
// the first zero byte (never at a terminator the field does not have); a
// packed field whole, as its bits may hold a zero byte.
std::string_view Key(const UidlRecord& r) {
  if (PackedLength(r) != 0) return std::string_view(r.Id, sizeof r.Id);
  const void* zero = std::memchr(r.Id, '\0', sizeof r.Id);
  size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - r.Id) : sizeof r.Id;
  return std::string_view(r.Id, n);
}

}  // namespace

std::string_view UidlKey(const UidlRecord& record) {
  return Key(record);
}

// So the first visit after an update still knows the long identifiers it
// saw, instead of forwarding them again.
bool UidlEarlierField(const UidlRecord& r, UidlRecord* earlier) {
  if (PackedLength(r) == 0) return false;
  const std::string id = UidlIdText(r);
  std::memcpy(earlier->Id, id.data(), kUidlChars);
  return true;
}

void UidlSetId(UidlRecord& record, const char* id, size_t length) {
  std::memset(record.Id, 0, sizeof record.Id);
  bool packable =
      length > static_cast<size_t>(kUidlChars) && length <= static_cast<size_t>(kUidlPackedChars);
  for (size_t i = 0; packable && i < length; ++i) {
    packable = id[i] != '\0' && static_cast<unsigned char>(id[i]) < 0x80;
  }
  if (!packable) {
    std::memcpy(record.Id, id, length < sizeof record.Id ? length : sizeof record.Id);
    return;
  }
  record.Id[0] = static_cast<char>(kPackedMark + (length - kUidlChars));
  size_t bit = 8;
  for (size_t i = 0; i < length; ++i) {
    const unsigned value = static_cast<unsigned char>(id[i]);
    for (int b = 6; b >= 0; --b, ++bit) {
      if ((value >> b) & 1u)
        record.Id[bit / 8] = static_cast<char>(record.Id[bit / 8] | (0x80 >> (bit % 8)));
    }
  }
}

std::string UidlIdText(const UidlRecord& record) {
  const size_t packed = PackedLength(record);
  if (packed == 0) return std::string(Key(record));
  std::string id(packed, '\0');
  size_t bit = 8;
  for (size_t i = 0; i < packed; ++i) {
    unsigned value = 0;
    for (int b = 0; b < 7; ++b, ++bit) {
      value =
          (value << 1) | ((static_cast<unsigned char>(record.Id[bit / 8]) >> (7 - bit % 8)) & 1u);
    }
    id[i] = static_cast<char>(value);
  }
  return id;
}

bool UidlListCreate(UidlList& list) {
  UidlListFree(list);
  void* p = std::malloc(kGrowth * kRecordSize);
  if (p == nullptr) return false;
  list.records = static_cast<UidlRecord*>(p);
  list.capacity = kGrowth;
  list.count = 0;
  return true;
}

bool UidlListAppend(UidlList& list, const UidlRecord& record) {
  if (list.records == nullptr) return false;
  if (list.count == list.capacity) {
    // By 100 records at first, and by half the size (in whole hundreds)
    // once that is more, so that filling a long listing costs a few dozen
    // copies of it rather than one per hundred records.
    size_t step = static_cast<size_t>(list.capacity) / 2;
    step = (step + kGrowth - 1) / kGrowth * kGrowth;
    if (step < static_cast<size_t>(kGrowth)) step = kGrowth;
    size_t grown = static_cast<size_t>(list.capacity) + step;
    if (grown > static_cast<size_t>(INT32_MAX) / kRecordSize) return false;
    void* p = std::realloc(list.records, grown * kRecordSize);
    if (p == nullptr) return false;
    list.records = static_cast<UidlRecord*>(p);
    list.capacity = static_cast<int>(grown);
  }
  std::memcpy(&list.records[list.count], &record, kRecordSize);
  ++list.count;
  return true;
}

bool UidlFileOpen(const std::string& path, plat::OwnedFile* file, int* records, bool* missing) {
  plat::FileSystem& fs = plat::Files();
  *missing = false;
  *records = 0;
  // Read only: closed (unchecked) on every way out.
  file->Reset(fs.Open(path, plat::kReadWrite, plat::Share::None, plat::Disposition::OpenExisting));
  if (!file->valid()) {
    uint32_t code = plat::LastError();
    *missing = code == plat::kErrFileNotFound;
    if (*missing) return true;
    core::EventLogError(core::kSeverityError, code, "Failed to open uidl file %s", path.c_str());
    return false;
  }
  int64_t size = 0;
  if (!fs.Size(file->get(), &size)) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to read uidl file %s",
                        path.c_str());
    return false;
  }
  // Whole records only; a torn tail is ignored and gone at the next save.
  // A file larger than any listing a visit accepts cannot be an
  // identifier list of ours: it is refused rather than allocated.
  int64_t whole = size / static_cast<int64_t>(kRecordSize);
  if (whole > core::kListingEntriesMax) {
    core::EventLogError(core::kSeverityError, 0, "Failed to read uidl file %s", path.c_str());
    return false;
  }
  *records = static_cast<int>(whole);
  return true;
}

bool UidlListLoad(UidlList& list, const std::string& data_dir, const char* name) {
  const std::string path = PathOf(data_dir, name);
  plat::FileSystem& fs = plat::Files();
  plat::OwnedFile file;
  int count = 0;
  bool missing = false;
  if (!UidlFileOpen(path, &file, &count, &missing)) return false;
  if (missing) return UidlListCreate(list);
  const plat::FileHandle f = file.get();
  int capacity = (count / kGrowth + 1) * kGrowth;
  void* p = std::malloc(static_cast<size_t>(capacity) * kRecordSize);
  if (p == nullptr) return false;
  // A read that fails must not pass for an empty store: every message on
  // the server would be forwarded again. Should the file deliver less than
  // its size said, only the records that arrived whole count.
  char* into = static_cast<char*>(p);
  size_t want = static_cast<size_t>(count) * kRecordSize;
  size_t have = 0;
  while (have < want) {
    uint32_t got = 0;
    if (!fs.Read(f, into + have, static_cast<uint32_t>(want - have), &got)) {
      uint32_t code = plat::LastError();
      std::free(p);
      core::EventLogError(core::kSeverityError, code, "Failed to read uidl file %s", path.c_str());
      return false;
    }
    if (got == 0) break;
    have += got;
  }
  UidlListFree(list);
  list.records = static_cast<UidlRecord*>(p);
  list.capacity = capacity;
  list.count = static_cast<int>(have / kRecordSize);
  return true;
}

bool UidlListSave(const UidlList& list, const std::string& data_dir, const char* name) {
  if (list.records == nullptr) return false;
  const std::string path = PathOf(data_dir, name);
  // Only a complete, flushed and cleanly closed file takes the place of the
  // old one.
  plat::WriteStep failed = plat::WriteStep::kDone;
  size_t bytes = static_cast<size_t>(list.count) * kRecordSize;
  if (plat::WriteFileAtomically(path, list.records, bytes, &failed)) return true;
  core::EventLogError(core::kSeverityError, plat::LastError(),
                      failed == plat::WriteStep::kOpen ? "Failed to open uidl file %s"
                                                       : "Failed to write uidl file %s",
                      path.c_str());
  return false;
}

namespace {

// True when some record of list has the identifier key.
bool Holds(const UidlList& list, std::string_view key) {
  for (int j = 0; j < list.count; ++j) {
    if (Key(list.records[j]) == key) return true;
  }
  return false;
}

// A long identifier that is still new may be one an earlier version stored
// cut to 64 characters: such a stored field counts for it, unless a listed
// identifier is those very 64 characters (then the field is that one's).
void MarkEarlierForms(const UidlList& stored, UidlList& server) {
  UidlRecord earlier;
  int candidates = 0;
  for (int i = 0; i < server.count; ++i) {
    if (server.records[i].New != 0 && PackedLength(server.records[i]) != 0) ++candidates;
  }
  if (candidates == 0) return;
  try {
    // After an update every long identifier of a mailbox is one: sets, not
    // a search per record.
    std::unordered_set<std::string_view> stored_keys, listed_keys;
    stored_keys.reserve(static_cast<size_t>(stored.count));
    listed_keys.reserve(static_cast<size_t>(server.count));
    for (int j = 0; j < stored.count; ++j) stored_keys.insert(Key(stored.records[j]));
    for (int j = 0; j < server.count; ++j) listed_keys.insert(Key(server.records[j]));
    for (int i = 0; i < server.count; ++i) {
      if (server.records[i].New == 0 || !UidlEarlierField(server.records[i], &earlier)) continue;
      const std::string_view key = Key(earlier);
      if (stored_keys.count(key) != 0 && listed_keys.count(key) == 0) server.records[i].New = 0;
    }
    return;
  } catch (...) {
    // No memory for the sets: the same answer the slow way.
  }
  for (int i = 0; i < server.count; ++i) {
    if (server.records[i].New == 0 || !UidlEarlierField(server.records[i], &earlier)) continue;
    const std::string_view key = Key(earlier);
    if (Holds(stored, key) && !Holds(server, key)) server.records[i].New = 0;
  }
}

}  // namespace

void UidlListMarkNew(const UidlList& stored, UidlList& server) {
  if (stored.records == nullptr || server.records == nullptr) return;
  // Linear time instead of comparing every pair (a mailbox of 100,000
  // messages would cost 10^10 comparisons per check). The stored list is
  // the previous listing, so it mostly runs in step with the new one: each
  // record is first compared with the stored record after the last match,
  // and only where the two lists part is an index of the stored identifiers
  // built and consulted.
  bool marked = false;
  try {
    std::unordered_map<std::string_view, int> index;
    int next = 0;
    for (int i = 0; i < server.count; ++i) {
      std::string_view key = Key(server.records[i]);
      if (next < stored.count && Key(stored.records[next]) == key) {
        server.records[i].New = 0;
        ++next;
        continue;
      }
      if (index.empty() && stored.count > 0) {
        index.reserve(static_cast<size_t>(stored.count));
        // The first of equal identifiers wins, as in a search from the top.
        for (int j = 0; j < stored.count; ++j) index.emplace(Key(stored.records[j]), j);
      }
      auto found = index.find(key);
      if (found == index.end()) {
        server.records[i].New = 1;
      } else {
        server.records[i].New = 0;
        next = found->second + 1;
      }
    }
    marked = true;
  } catch (...) {
    // No memory for the index: the same answer the slow way.
  }
  if (!marked) {
    for (int i = 0; i < server.count; ++i) {
      server.records[i].New = Holds(stored, Key(server.records[i])) ? 0 : 1;
    }
  }
  MarkEarlierForms(stored, server);
}

void UidlListFree(UidlList& list) {
  std::free(list.records);
  list.records = nullptr;
  list.capacity = 0;
  list.count = 0;
}

}  // namespace intake
