// The spool of SMS files: names, writing, listing and the walk both senders
// share. A file is deleted only once its transport took it, a file that
// cannot be sent for reasons of its own is moved aside, and a file taken
// once is never handed over again even where it cannot be removed, so no
// SMS is lost or sent twice and one bad file never blocks the rest.
#include "delivery/spool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

#include "core/event_log.h"
#include "core/message_table.h"
#include "core/text.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace delivery {

const char kFailedFolder[] = "failed";
const char kSentSuffix[] = ".sent";

namespace {

constexpr size_t kNameChars = 3;
// An empty file (a format with every item off) holds no SMS; any other is
// sent, however short: the last slice of a text may be a few characters.
constexpr size_t kMinSmsBytes = 1;
constexpr uint32_t kPauseMs = 1100;
// How many "NNN-K.sms" names a refused file may try in the failed folder.
constexpr int kFailedNameTries = 1000;
constexpr char kExtension[] = ".sms";

// The program-wide spool counter; used by the worker thread only.
int g_spool_counter = 0;
// Set when a search from 000 found every name taken; any listing or removal
// of a spool file clears it. Until then a message fails at once instead of
// trying all names again, so a full folder costs one search a mail visit,
// not one a message.
bool g_names_exhausted = false;
// The installed send gate, and the names the last message was spooled
// under; the worker thread alone uses them.
SendGate* g_gate = nullptr;
std::vector<std::string> g_last_names;

// A file the program has finished with but could not remove: delivered (it
// must never go out again) or meant for "failed" (it must not hold back mail
// reading). Known by name, and by content where that was read, so a new file
// that later takes the same name is sent after all. An entry goes as soon as
// a listing no longer finds its name. Used by the worker thread only.
struct Retired {
  bool delivered;  // else: meant for "failed"
  bool has_digest;
  uint64_t digest;
};
std::map<std::string, Retired> g_retired;

uint64_t Digest(const char* data, size_t size) {
  // FNV-1a: enough to tell a new text from the one that went out.
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 1099511628211ull;
  }
  return h ^ size;
}

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of(plat::kPathSep);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool FitsPath(const std::string& path) {
  return path.size() <= kSpoolPathChars;
}

std::string NumberedPath(const std::string& dir, int number) {
  char name[16];
  core::FormatText(name, sizeof name, "%03d%s", number, kExtension);
  return dir + plat::kPathSep + name;
}

// One file as a sender reads it: at most kSpoolFileBytes bytes, terminated.
struct Content {
  char text[kSpoolFileBytes + 1];
  uint32_t size;
};

enum class ReadResult { Ok, Vanished, OpenFailed, ReadFailed };

ReadResult ReadSpoolFile(const std::string& path, Content* c, uint32_t* error) {
  std::memset(c->text, 0, sizeof c->text);
  c->size = 0;
  plat::FileHandle f =
      plat::Files().Open(path, plat::kRead, plat::Share::None, plat::Disposition::OpenExisting);
  if (f == plat::kNoFile) {
    *error = plat::LastError();
    return *error == plat::kErrFileNotFound ? ReadResult::Vanished : ReadResult::OpenFailed;
  }
  bool ok = plat::Files().Read(f, c->text, kSpoolFileBytes, &c->size);
  *error = ok ? 0 : plat::LastError();
  // Only read, so a failing close loses nothing.
  plat::Files().Close(f);
  if (!ok) {
    c->size = 0;
    return ReadResult::ReadFailed;
  }
  return ReadResult::Ok;
}

void Retire(const std::string& name, const Content* c, bool delivered) {
  Retired r{delivered, c != nullptr, c != nullptr ? Digest(c->text, c->size) : 0};
  g_retired[name] = r;
}

// True while name stands for a file the program finished with; an entry
// whose file now holds another text is dropped (that is a new SMS). A
// delivered file is deleted as soon as the folder lets it, so that the
// program's next start cannot send it again either.
bool StillRetired(const std::string& data_dir, const std::string& name) {
  auto it = g_retired.find(name);
  if (it == g_retired.end()) return false;
  if (!it->second.has_digest) return true;
  Content c;
  uint32_t error = 0;
  const std::string path = data_dir + plat::kPathSep + name;
  ReadResult r = ReadSpoolFile(path, &c, &error);
  if (r == ReadResult::Ok && Digest(c.text, c.size) == it->second.digest) {
    if (it->second.delivered && plat::Files().Delete(path)) g_retired.erase(it);
    return true;
  }
  if (r == ReadResult::OpenFailed || r == ReadResult::ReadFailed) return true;  // as it was
  g_retired.erase(it);
  return false;
}

// The "*.sms" names of the data directory: the program's own (sorted, at
// most kSpoolNames) and the others (at most `strangers_limit`). Forgets
// retired files that are gone. False when the folder cannot be searched.
bool Scan(const std::string& data_dir, std::vector<std::string>* own,
          std::vector<std::string>* strangers, size_t strangers_limit) {
  g_names_exhausted = false;
  std::map<std::string, bool> seen_retired;
  bool ok = plat::Files().Find(data_dir, kExtension, [&](const std::string& name) {
    if (g_retired.count(name) != 0) seen_retired[name] = true;
    if (IsSpoolName(name)) {
      if (own->size() < static_cast<size_t>(kSpoolNames)) own->push_back(name);
    } else if (strangers->size() < strangers_limit) {
      strangers->push_back(name);
    }
    return true;
  });
  if (ok) {
    for (auto it = g_retired.begin(); it != g_retired.end();) {
      it = seen_retired.count(it->first) != 0 ? std::next(it) : g_retired.erase(it);
    }
  }
  std::sort(own->begin(), own->end());
  return ok;
}

// Cuts a file to nothing; false when it cannot be opened, cut or closed.
bool Empty(const std::string& path) {
  plat::OwnedFile f(
      plat::Files().Open(path, plat::kWrite, plat::Share::None, plat::Disposition::OpenExisting));
  return f.valid() && plat::Files().SetEnd(f.get()) && f.Close();
}

// After a delivery (or for a file too short to send): the file must leave
// the queue. When it cannot be deleted it is renamed out of the queue's
// pattern; when that fails too, it is emptied, since an empty file is too
// short to send, so not even the program's next start sends it again; and
// it is remembered, so this run does not try it again either.
void TakeOutOfQueue(const std::string& path, const Content& c) {
  g_names_exhausted = false;
  if (plat::Files().Delete(path)) return;
  core::EventLogError(core::kSeverityError, plat::LastError(), "failed to delete file %s",
                      path.c_str());
  const std::string marker = path + kSentSuffix;
  if (plat::Files().Replace(path, marker)) {
    core::EventLogError(core::kSeverityError, 0,
                        "file %s renamed to %s, so that it is not sent again", path.c_str(),
                        marker.c_str());
    return;
  }
  const uint32_t error = plat::LastError();
  if (c.size != 0 && Empty(path)) {
    core::EventLogError(core::kSeverityError, error,
                        "file %s cannot be renamed either; it is emptied, so that it is not "
                        "sent again",
                        path.c_str());
    Content none;
    std::memset(&none, 0, sizeof none);
    Retire(BaseName(path), &none, true);
    return;
  }
  core::EventLogError(core::kSeverityError, error,
                      "file %s cannot be renamed either; it is not sent again", path.c_str());
  Retire(BaseName(path), &c, true);
}

// A file that cannot be sent goes to "failed"; when it cannot be moved
// there, it stays where it is but is not tried again while the program runs.
void SetAside(const std::string& data_dir, const std::string& path, const Content* c,
              const char* why, int number) {
  std::string moved_to;
  if (MoveToFailed(data_dir, path, &moved_to)) {
    if (number > 0) {
      core::EventLogError(core::kSeverityError, 0, "message %d was refused, file moved to %s",
                          number, moved_to.c_str());
    } else {
      core::EventLogError(core::kSeverityError, 0, "file %s %s, moved to %s", path.c_str(), why,
                          moved_to.c_str());
    }
    return;
  }
  Retire(BaseName(path), c, false);
}

void ReportNoFreeName(const std::string& data_dir) {
  core::EventLogError(core::kSeverityError, plat::kErrFileExists, "%s %s",
                      "No free SMS file name (000.sms to 999.sms are all waiting) in",
                      data_dir.c_str());
}

}  // namespace

bool IsSpoolName(const std::string& name) {
  if (name.size() != kNameChars + sizeof kExtension - 1) return false;
  for (size_t i = 0; i < kNameChars; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  // Where names ignore case, "005.SMS" is the file the program opens as
  // "005.sms"; where they do not, it is another file.
  if (plat::kNamesIgnoreCase) return plat::AsciiEndsWith(name, kExtension);
  return name.compare(kNameChars, std::string::npos, kExtension) == 0;
}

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
    core::EventLogError(core::kSeverityError, 0, "data directory name too long for spool files: %s",
                        data_dir.c_str());
    return;
  }
  std::vector<std::string> own;
  std::vector<std::string> strangers;
  if (!Scan(data_dir, &own, &strangers, kSpoolSlots - 1)) {
    // Nothing can be sent from a folder that cannot be read; saying so keeps
    // an empty run from passing for an empty queue.
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to search folder %s",
                        data_dir.c_str());
  }
  // A file of another name could only be looked up under a name it does
  // not have, so it would wait for ever and hold back mail reading.
  for (const std::string& name : strangers) {
    if (g_retired.count(name) != 0) continue;
    SetAside(data_dir, data_dir + plat::kPathSep + name, nullptr,
             "does not have a name this program writes", 0);
  }
  // The lowest names first: the order of writing. Files beyond the last
  // slot wait for a later run.
  int used = 0;
  const int limit = slots - 1;
  for (const std::string& name : own) {
    if (used >= limit) break;
    if (StillRetired(data_dir, name)) continue;
    core::CopyText(list.slots[used], kNameChars + 1, name.c_str());
    ++used;
  }
}

bool SpoolWaiting(const std::string& data_dir) {
  std::vector<std::string> own;
  std::vector<std::string> strangers;
  Scan(data_dir, &own, &strangers, static_cast<size_t>(kSpoolNames));
  for (const std::string& name : strangers) {
    if (g_retired.count(name) == 0) return true;
  }
  for (const std::string& name : own) {
    if (!StillRetired(data_dir, name)) return true;
  }
  return false;
}

bool MoveToFailed(const std::string& data_dir, const std::string& path, std::string* moved_to) {
  std::string folder = data_dir + plat::kPathSep + kFailedFolder;
  // CreateFolder is false for an existing folder too; the reservation below
  // tells whether the folder is really usable.
  plat::Files().CreateFolder(folder);
  // "NNN.sms" becomes "NNN.sms", "NNN-1.sms", ...; the extension keeps
  // its letters as found.
  std::string stem = BaseName(path);
  std::string extension;
  const size_t ext_chars = sizeof kExtension - 1;
  if (stem.size() > ext_chars) {
    extension = stem.substr(stem.size() - ext_chars);
    stem.resize(stem.size() - ext_chars);
  }

  uint32_t error = 0;
  for (int k = 0; k < kFailedNameTries; ++k) {
    std::string target = folder + plat::kPathSep + stem;
    if (k > 0) target += "-" + std::to_string(k);
    target += extension;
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
  core::EventLogError(core::kSeverityError, error, "failed to move file %s to folder %s",
                      path.c_str(), folder.c_str());
  return false;
}

SendGate* SetSendGate(SendGate* gate) {
  SendGate* before = g_gate;
  g_gate = gate;
  return before;
}

bool GateOpen() {
  return g_gate == nullptr || g_gate->MayHandOver();
}

const std::vector<std::string>& LastSpooledNames() {
  return g_last_names;
}

SpoolRun WorkThroughSpool(const std::string& data_dir, const SpoolList& list,
                          const SpoolTransport& transport) {
  SpoolRun run;
  bool handed_before = false;
  for (int i = 0; i < kSpoolSlots && list.slots[i][0] != '\0'; ++i) {
    std::string path;
    if (!SpoolPath(data_dir, list.slots[i], &path)) {
      core::EventLogError(core::kSeverityError, 0,
                          "data directory name too long for spool files: %s", data_dir.c_str());
      run.stopped = true;
      break;
    }
    Content c;
    uint32_t error = 0;
    switch (ReadSpoolFile(path, &c, &error)) {
      case ReadResult::Ok:
        break;
      case ReadResult::Vanished:
        core::EventLogError(core::kSeverityError, error, "failed to open file %s", path.c_str());
        continue;
      case ReadResult::OpenFailed:
        core::EventLogError(core::kSeverityError, error, "failed to open file %s", path.c_str());
        SetAside(data_dir, path, nullptr, "cannot be opened", 0);
        continue;
      case ReadResult::ReadFailed:
        core::EventLogError(core::kSeverityError, error, "failed to read file %s", path.c_str());
        SetAside(data_dir, path, nullptr, "cannot be read", 0);
        continue;
    }
    if (c.size < kMinSmsBytes) {
      TakeOutOfQueue(path, c);
      continue;
    }

    // Held back by the gate (quiet hours, the hourly limit): this file and
    // the rest wait, in order, for a later run.
    if (!GateOpen()) {
      run.stopped = true;
      break;
    }
    if (handed_before) plat::SleepMs(kPauseMs);
    handed_before = true;
    core::EventLogLine("%s %d", core::Msg(core::kMsgSendingMessage), run.number);
    SpoolResult result = transport(SpoolItem{c.text, c.size, run.number, path});
    switch (result.outcome) {
      case SpoolOutcome::Delivered:
        TakeOutOfQueue(path, c);
        if (g_gate != nullptr) g_gate->Delivered();
        ++run.sent;
        ++run.number;
        break;
      case SpoolOutcome::Failed:
        SetAside(data_dir, path, &c, "was refused", run.number);
        break;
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

bool WriteSpoolFiles(const std::string& data_dir, const std::vector<std::string>& slices) {
  if (slices.empty()) return true;
  if (g_names_exhausted || slices.size() > static_cast<size_t>(kSpoolNames)) {
    ReportNoFreeName(data_dir);
    return false;
  }
  plat::FileSystem& fs = plat::Files();
  std::vector<std::string> reserved;
  auto release = [&]() {
    for (const std::string& path : reserved) fs.Delete(path);
    reserved.clear();
  };

  // The names are reserved by creating them as new empty files, so a
  // waiting SMS is never replaced. The queue sends in name order, so the
  // parts of one message must have rising names: when the names from the
  // counter up to 999 are too few, the message starts again from 000.
  int next = g_spool_counter;
  bool from_zero = next == 0;
  int free_seen = 0;
  while (reserved.size() < slices.size()) {
    if (next >= kSpoolNames) {
      release();
      if (from_zero) {
        if (free_seen == 0) g_names_exhausted = true;
        ReportNoFreeName(data_dir);
        g_spool_counter = 0;
        return false;
      }
      next = 0;
      from_zero = true;
      free_seen = 0;
      continue;
    }
    const std::string path = NumberedPath(data_dir, next++);
    plat::FileHandle f =
        fs.Open(path, plat::kReadWrite, plat::Share::None, plat::Disposition::CreateNew);
    if (f == plat::kNoFile) {
      uint32_t code = plat::LastError();
      if (code == plat::kErrFileExists) continue;
      release();
      g_spool_counter = next % kSpoolNames;
      core::EventLogError(core::kSeverityError, code, "%s %s", core::Msg(core::kMsgOpenFileFailed),
                          path.c_str());
      return false;
    }
    fs.Close(f);
    reserved.push_back(path);
    ++free_seen;
  }
  g_spool_counter = next % kSpoolNames;

  // Each slice goes to a temporary name and is renamed over its reserved
  // (empty) file, so delivery never meets a half-written SMS.
  for (size_t i = 0; i < slices.size(); ++i) {
    if (!plat::WriteFileAtomically(reserved[i], slices[i].data(), slices[i].size())) {
      uint32_t code = plat::LastError();
      const std::string failed = reserved[i];
      release();
      core::EventLogError(core::kSeverityError, code, "%s %s", "Failed to write file",
                          failed.c_str());
      return false;
    }
  }
  g_last_names.clear();
  for (const std::string& path : reserved) {
    // "<dir><sep>042.sms" gives "042".
    g_last_names.push_back(path.substr(path.size() - 7, 3));
  }
  return true;
}

void ResetSpool(int counter) {
  g_spool_counter = ((counter % kSpoolNames) + kSpoolNames) % kSpoolNames;
  g_names_exhausted = false;
  g_retired.clear();
}

}  // namespace delivery
