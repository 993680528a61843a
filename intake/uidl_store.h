// The store of seen message identifiers: the "uidl" file in the data
// directory, 72-byte records back to back, replaced atomically.
#pragma once
#include <cstdint>
#include <string>

namespace intake {

constexpr int kUidlChars = 64;

struct UidlRecord {
  int32_t New;
  int32_t Number;
  char Id[kUidlChars];  // not terminated when 64 characters long
};
static_assert(sizeof(UidlRecord) == 72, "the file format has 72-byte records");

struct UidlList {
  UidlRecord* records = nullptr;
  int capacity = 0;
  int count = 0;
};

bool UidlListCreate(UidlList& list);
bool UidlListAppend(UidlList& list, const UidlRecord& record);
bool UidlListLoad(UidlList& list, const std::string& data_dir, const char* name);
bool UidlListSave(const UidlList& list, const std::string& data_dir, const char* name);
void UidlListMarkNew(const UidlList& stored, UidlList& server);
void UidlListFree(UidlList& list);

}  // namespace intake
