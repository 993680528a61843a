// The identifier listing of one mailbox visit, held compact: the stored
// form of each identifier (the field of its record in the "uidl" file) in
// one arena and 8 bytes of message number and place per entry, so a
// mailbox of a million messages costs a few tens of megabytes rather than
// 72 bytes for each record of both the listing and the stored file. The
// identifier file is read and written in chunks, never held whole; its
// format is that of the UidlList (intake/uidl_store.h), and an entry is new
// exactly when UidlListMarkNew would mark it so.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

class SeenListing {
 public:
  // Room for count entries ahead (the mailbox's STAT count); false when
  // there is no memory for it.
  bool Reserve(size_t count);
  // Adds an entry for the listed identifier of length characters; false
  // when there is no memory for it.
  bool Append(int32_t number, const char* id, size_t length);
  int count() const { return static_cast<int>(entries_.size()); }
  int32_t Number(int i) const { return entries_[static_cast<size_t>(i)].number; }
  bool IsNew(int i) const { return seen_[static_cast<size_t>(i)] == 0; }
  // Counts entry i as seen from now on (a message passed over unsent).
  void MarkSeen(int i) { seen_[static_cast<size_t>(i)] = 1; }

  // Marks every entry new or seen against the identifier file name in
  // data_dir; a missing file makes every entry new. False, reported as
  // UidlListLoad reports it, when the file cannot be opened or read.
  bool MarkAgainstFile(const std::string& data_dir, const char* name);
  // Replaces the identifier file with the entries, in listing order, but
  // those at the positions left (rising), each with its new flag as
  // marked. False, reported as UidlListSave reports it, when the file
  // cannot be written; the old one then stays.
  bool Save(const std::string& data_dir, const char* name, const std::vector<int>& left) const;

 private:
  struct Entry {
    int32_t number;
    uint32_t at;  // where its key begins in the arena (a length byte first)
  };
  std::string_view Key(size_t i) const;
  // The entries' index for a lookup by key, built the first time it is
  // needed: the place of the first entry of each key, open addressing.
  bool BuildIndex();
  // The first entry of key, or -1.
  long Find(std::string_view key) const;
  void Mark(std::string_view key, size_t* next);
  bool MarkEarlierForms(const std::string& path);

  static constexpr size_t kBlockBytes = 1 << 20;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = kBlockBytes;  // of the last block
  std::vector<Entry> entries_;
  std::vector<uint8_t> seen_;
  std::vector<uint32_t> index_;  // entry + 1 per slot, 0 for none
  bool duplicates_ = false;      // some key is listed more than once
};

}  // namespace intake
