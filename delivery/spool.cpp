// The spool queue shared by both senders: lists the waiting SMS files in name
// order and walks them, deleting a file only once its transport took it and
// moving a refused one aside, so no SMS is lost and one bad file never blocks
// the rest. Every failure is one error line; nothing here throws.
#include "delivery/spool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/event_log.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace delivery {

const char kFailedFolder[] = "failed";

namespace {

constexpr int kSeverityError = 1;
constexpr size_t kNameChars = 3;
// Files shorter than this hold no text worth an SMS (an empty composition).
constexpr size_t kMinSmsBytes = 5;
constexpr uint32_t kPauseMs = 1100;
// How many "NNN-K.sms" names a refused file may try in the failed folder.
constexpr int kFailedNameTries = 1000;
constexpr const char kExtension[] = ".sms";

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SlotLess(const char* a, const char* b) {
  for (size_t i = 0; i < kNameChars; ++i) {
    char x = Lower(a[i]);
    char y = Lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    if (x == '\0') return false;
  }
  return false;
}

int CompareSlots(const void* a, const void* b) {
  const char* x = static_cast<const char*>(a);
  const char* y = static_cast<const char*>(b);
  if (SlotLess(x, y)) return -1;
  return SlotLess(y, x) ? 1 : 0;
}

bool FitsPath(const std::string& path) {
  return path.size() <= kSpoolPathChars;
}

}  // namespace

bool SpoolPath(const std::string& data_dir, const char* name, std::string* path) {
  *path = data_dir;
  *path += plat::kPathSep;
  *path += name;
  *path += kExtension;
  return FitsPath(*path);
}

void ListSpoolFiles(const std::string& data_dir, SpoolList& list, int slots) {
  std::memset(&list, 0, sizeof list);
  if (slots > kSpoolSlots) slots = kSpoolSlots;
  if (slots < 1) return;
  // Every name is looked up as three characters, so one path length check
  // serves the whole queue.
  std::string probe;
  if (!SpoolPath(data_dir, "000", &probe)) {
    core::EventLogError(kSeverityError, 0, "data directory name too long for spool files: %s",
                        data_dir.c_str());
    return;
  }
  int used = 0;
  const int limit = slots - 1;
  plat::Files().Find(data_dir, kExtension, [&](const std::string& name) {
    if (used >= limit) return false;
    core::CopyText(list.slots[used], kNameChars + 1, name.c_str());
    ++used;
    return used < limit;
  });
  // Slots are plain arrays, so they are sorted as fixed-size records.
  std::qsort(list.slots, static_cast<size_t>(used), sizeof list.slots[0], CompareSlots);
}

bool MoveToFailed(const std::string& data_dir, const std::string& path, std::string* moved_to) {
  std::string folder = data_dir + plat::kPathSep + kFailedFolder;
  // CreateFolder is false for an existing folder too; the reservation below
  // tells whether the folder is really usable.
  plat::Files().CreateFolder(folder);
  size_t cut = path.find_last_of(plat::kPathSep);
  std::string base = (cut == std::string::npos) ? path : path.substr(cut + 1);
  std::string stem = base;
  if (stem.size() > 4) stem.resize(stem.size() - 4);  // without ".sms"

  uint32_t error = 0;
  for (int k = 0; k < kFailedNameTries; ++k) {
    std::string target = folder + plat::kPathSep + stem;
    if (k > 0) target += "-" + std::to_string(k);
    target += kExtension;
    if (!FitsPath(target)) {
      error = 0;
      break;
    }
    // Reserve the name first: creating a new file fails when one exists, so
    // the rename below only ever replaces the empty file made here and never
    // a refused message kept from an earlier run.
    plat::FileHandle f =
        plat::Files().Open(target, plat::kWrite, plat::Share::None, plat::Disposition::CreateNew);
    if (f == plat::kNoFile) {
      error = plat::LastError();
      if (error == plat::kErrFileExists) continue;
      break;
    }
    plat::Files().Close(f);
    if (plat::Files().Replace(path, target)) {
      *moved_to = target;
      return true;
    }
    error = plat::LastError();
    plat::Files().Delete(target);
    plat::SetLastError(error);
    break;
  }
  core::EventLogError(kSeverityError, error, "failed to move file %s to folder %s", path.c_str(),
                      folder.c_str());
  return false;
}

SpoolRun WorkThroughSpool(const std::string& data_dir, const SpoolList& list,
                          const SpoolTransport& transport) {
  SpoolRun run;
  bool handed_before = false;
  for (int i = 0; i < kSpoolSlots && list.slots[i][0] != '\0'; ++i) {
    std::string path;
    if (!SpoolPath(data_dir, list.slots[i], &path)) {
      core::EventLogError(kSeverityError, 0, "data directory name too long for spool files: %s",
                          data_dir.c_str());
      run.stopped = true;
      break;
    }
    plat::FileHandle f =
        plat::Files().Open(path, plat::kRead, plat::Share::None, plat::Disposition::OpenExisting);
    if (f == plat::kNoFile) {
      core::EventLogError(kSeverityError, plat::LastError(), "failed to open file %s",
                          path.c_str());
      continue;
    }
    // One byte more than a file may give, so the text is always terminated.
    char text[kSpoolFileBytes + 1];
    std::memset(text, 0, sizeof text);
    uint32_t got = 0;
    bool read_ok = plat::Files().Read(f, text, kSpoolFileBytes, &got);
    uint32_t read_error = read_ok ? 0 : plat::LastError();
    plat::Files().Close(f);
    if (!read_ok) {
      core::EventLogError(kSeverityError, read_error, "failed to read file");
      run.stopped = true;
      break;
    }
    if (got < kMinSmsBytes) {
      if (!plat::Files().Delete(path)) {
        core::EventLogError(kSeverityError, plat::LastError(), "failed to delete file %s",
                            path.c_str());
      }
      continue;
    }

    if (handed_before) plat::SleepMs(kPauseMs);
    handed_before = true;
    core::EventLogLine("%s %d", "sending message", run.number);
    SpoolResult result = transport(SpoolItem{text, got, run.number, path});
    switch (result.outcome) {
      case SpoolOutcome::Delivered:
        if (!plat::Files().Delete(path)) {
          core::EventLogError(kSeverityError, plat::LastError(), "failed to delete file %s",
                              path.c_str());
        }
        ++run.sent;
        ++run.number;
        break;
      case SpoolOutcome::Failed: {
        std::string moved_to;
        if (MoveToFailed(data_dir, path, &moved_to)) {
          core::EventLogError(kSeverityError, 0, "message %d was refused, file moved to %s",
                              run.number, moved_to.c_str());
        }
        break;
      }
      case SpoolOutcome::Keep:
        break;
      case SpoolOutcome::Stop:
        run.stopped = true;
        break;
    }
    if (run.stopped) break;
    if (result.last) {
      run.stopped = i + 1 < kSpoolSlots && list.slots[i + 1][0] != '\0';
      break;
    }
  }
  return run;
}

}  // namespace delivery
