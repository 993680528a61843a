// The record of a message sent in parts: one line "<name> <hash> <reference>
// <parts taken>", replaced whole; the hash (FNV-1a of the text) tells a new
// file of the same name from the one the record was made for.
#include "delivery/gsm_progress.h"

#include <cstdio>

#include "core/event_log.h"
#include "platform/files.h"
#include "platform/process.h"

namespace delivery {

// Keeps one record per data directory, so saving for another file replaces it. Saving and loading
// build the line with the same Record function, and loading accepts only an exact match. The
// sender loads before the first part, saves after each taken part except the last, and clears once
// a file sent in parts is through or a text is refused for good.
const char kGsmProgressFile[] = "gsm.parts";

namespace {

constexpr size_t kRecordBytes = 512;

std::string RecordPath(const std::string& data_dir) {
  return data_dir + plat::kPathSep + kGsmProgressFile;
}

// The product wraps modulo 2^32, as FNV-1a needs. An empty text gives 811c9dc5.
uint32_t Hash(const std::string& text) {
  uint32_t h = 2166136261u;
  for (char c : text) {
    // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and give
    // another hash.
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// For "/spool/a.txt" with an empty text, reference 7 and 2 parts done this gives "a.txt 811c9dc5 7
// 2" and a line feed.
std::string Record(const std::string& path, const std::string& text, unsigned reference,
                   size_t done) {
  const size_t sep = path.find_last_of("/\\");
  const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  char tail[64];
  std::snprintf(tail, sizeof tail, " %08lx %u %lu\n", static_cast<unsigned long>(Hash(text)),
                reference, static_cast<unsigned long>(done));
  return name + tail;
}

}  // namespace

bool LoadGsmProgress(const std::string& data_dir, const std::string& path, const std::string& text,
                     GsmProgress* out) {
  std::string stored;
  if (!plat::ReadWholeFile(RecordPath(data_dir), &stored, kRecordBytes)) return false;
  unsigned reference = 0;
  unsigned long done = 0;
  // The numbers are looked for from the end, because the file name in front may hold spaces
  // itself.
  const size_t last = stored.rfind(' ');
  const size_t before = last == std::string::npos ? last : stored.rfind(' ', last - 1);
  if (before == std::string::npos ||
      std::sscanf(stored.c_str() + before, " %u %lu", &reference, &done) != 2 || reference > 255) {
    return false;
  }
  // Rebuilding the line checks name, hash and layout in one step; a record cut short fails here
  // too. The part count is not held against the text: the sender does that.
  if (Record(path, text, reference, done) != stored) return false;
  out->reference = static_cast<uint8_t>(reference);
  out->done = done;
  return true;
}

void SaveGsmProgress(const std::string& data_dir, const std::string& path, const std::string& text,
                     const GsmProgress& p) {
  const std::string record = Record(path, text, p.reference, p.done);
  if (!plat::WriteFileAtomically(RecordPath(data_dir), record.data(), record.size())) {
    core::EventLogError(core::kSeverityWarning, plat::LastError(),
                        "failed to write file %s; after a restart the parts taken would go again",
                        RecordPath(data_dir).c_str());
  }
}

void ClearGsmProgress(const std::string& data_dir) {
  plat::Files().Delete(RecordPath(data_dir));
}

}  // namespace delivery
