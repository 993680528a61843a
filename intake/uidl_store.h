// The store of seen message identifiers: the "uidl" file in the data
// directory, 72-byte records back to back, replaced atomically.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace intake {

constexpr int kUidlChars = 64;
// RFC 1939 allows identifiers of up to 70 characters. Those of 65 to
// kUidlPackedChars characters, every byte below 0x80, keep the 64-byte
// field in a packed form: a first byte of 0x80 plus the number of
// characters beyond 64 (0x81 to 0x88, which no identifier of the RFC's
// characters begins with), then the characters at 7 bits each, high bit
// first, zero bits to the end. Two such identifiers are thus equal in the
// field only when they are equal. Identifiers of 64 characters or fewer
// are stored as they always were; longer ones that cannot be packed are
// cut to 64 characters, as they always were.
constexpr int kUidlPackedChars = (kUidlChars - 1) * 8 / 7;

struct UidlRecord {
  int32_t New;
  int32_t Number;
  char Id[kUidlChars];  // not terminated when 64 characters long
};
static_assert(sizeof(UidlRecord) == 72, "the file format has 72-byte records");

// Fills the identifier field from an identifier of length characters (its
// stored form, above).
void UidlSetId(UidlRecord& record, const char* id, size_t length);
// The identifier a field holds, the packed form unpacked.
std::string UidlIdText(const UidlRecord& record);
// The field as the comparison sees it: up to its first zero byte (all 64
// bytes when it has none), a packed one whole.
std::string_view UidlKey(const UidlRecord& record);
// For a packed field: the field an earlier version wrote for the same
// identifier, its first 64 characters; false for any other field.
bool UidlEarlierField(const UidlRecord& record, UidlRecord* earlier);

struct UidlList {
  UidlRecord* records = nullptr;
  int capacity = 0;
  int count = 0;
};

// Opens the identifier file at path for reading and tells how many whole
// records it holds (a torn tail is no record). A missing file is *missing
// and true. False, reported, when it cannot be opened or its size read, or
// when it holds more records than a listing may (it cannot be ours).
bool UidlFileOpen(const std::string& path, plat::OwnedFile* file, int* records, bool* missing);

bool UidlListCreate(UidlList& list);
bool UidlListAppend(UidlList& list, const UidlRecord& record);
bool UidlListLoad(UidlList& list, const std::string& data_dir, const char* name);
bool UidlListSave(const UidlList& list, const std::string& data_dir, const char* name);
void UidlListMarkNew(const UidlList& stored, UidlList& server);
void UidlListFree(UidlList& list);

}  // namespace intake
