// The data folder: its default, its completion at load time and the one
// move of an old default folder out of the program folder.
#include "core/data_folder.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/event_log.h"
#include "core/text.h"
#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/process.h"

namespace core {

namespace {

constexpr char kDefaultUser[] = "default";
constexpr char kSeenList[] = "uidl";
constexpr char kTextExtension[] = ".sms";
constexpr char kFailedFolder[] = "failed";
constexpr char kRefusedPin[] = "pin.refused";
// A seen list of a few million messages still fits; a file the size of this
// is taken as cut rather than copied in part.
constexpr size_t kLargestCopy = size_t{1} << 30;

bool SamePath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  if (!plat::kNamesIgnoreCase) return a == b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (plat::AsciiLower(a[i]) != plat::AsciiLower(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder + plat::kPathSep + name;
}

bool FileExists(const std::string& path) {
  plat::FileHandle f = plat::Files().Open(path, plat::kRead, plat::Share::ReadWrite,
                                          plat::Disposition::OpenExisting);
  if (f == plat::kNoFile) return false;
  plat::Files().Close(f);
  return true;
}

std::vector<std::string> Texts(const std::string& folder) {
  std::vector<std::string> names;
  plat::Files().Find(folder, kTextExtension, [&](const std::string& name) {
    names.push_back(name);
    return true;
  });
  return names;
}

// Makes the folder and the parents it lacks; failures are left to the
// steps that use the folder, which report their own.
void MakeFolders(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    // "C:\" and a leading separator are no folders to make.
    if (path[i] == plat::kPathSep && path[i - 1] != ':')
      plat::Files().CreateFolder(path.substr(0, i));
  }
  plat::Files().CreateFolder(path);
}

// Moves one file, unless the destination has one of that name. A rename
// does it in one step; where it cannot (another volume), the file is
// copied whole and the old one deleted.
bool MoveFile(const std::string& from, const std::string& to) {
  if (FileExists(to)) return false;
  if (plat::Files().Replace(from, to)) return true;
  std::string data;
  if (!plat::ReadWholeFile(from, &data, kLargestCopy) || data.size() >= kLargestCopy) return false;
  if (!plat::WriteFileAtomically(to, data.data(), data.size())) return false;
  if (!plat::Files().Delete(from)) {
    // The copy is the one in use from now on; a text left behind would
    // only be sent again if the old folder were taken up once more.
    EventLogError(kSeverityWarning, plat::LastError(), "Failed to delete %s after copying it",
                  from.c_str());
  }
  return true;
}

}  // namespace

std::string OldDefaultDataFolder() {
  const AppState& app = App();
  return Join(app.ProgramFolder, app.UserName);
}

std::string DefaultDataFolder() {
  std::string folder = plat::UserDataFolder();
  if (folder.empty() || folder.size() > static_cast<size_t>(kLimitDataDir - 1)) {
    return OldDefaultDataFolder();
  }
  return folder;
}

std::string CompleteDataDir(Config& c) {
  const AppState& app = App();
  const std::string suffix = std::string(1, plat::kPathSep) + kDefaultUser;
  const size_t len = std::strlen(c.DataDir);
  if (std::strcmp(app.UserName, kDefaultUser) != 0 && len >= suffix.size() &&
      std::strcmp(c.DataDir + len - suffix.size(), suffix.c_str()) == 0) {
    // The stored folder belongs to the default user.
    c.DataDir[0] = '\0';
  }
  // Earlier versions stored the folder they computed at the first save, so
  // a stored old default is no choice of the user's: it moves like an
  // empty one. Any other stored folder is kept as it is.
  const std::string old_default = OldDefaultDataFolder();
  if (SamePath(c.DataDir, old_default)) c.DataDir[0] = '\0';
  std::string replaced;
  if (c.DataDir[0] == '\0') {
    CopyText(c.DataDir, DefaultDataFolder().c_str());
    // What an earlier version left in its default folder comes along.
    if (app.ProgramFolder[0] != '\0' && !SamePath(c.DataDir, old_default)) replaced = old_default;
  }
  MakeFolders(c.DataDir);
  return replaced;
}

bool MoveOldDataFolder(const std::string& old_dir, const std::string& data_dir) {
  if (old_dir.empty() || SamePath(old_dir, data_dir)) return false;
  const std::vector<std::string> texts = Texts(old_dir);
  const bool seen_list = FileExists(Join(old_dir, kSeenList));
  if (!seen_list && texts.empty()) return false;

  // Waiting texts first and the seen list last: should the move stop half
  // way, the messages of texts not yet moved are still unseen in the new
  // folder, and are read again rather than lost.
  int moved_texts = 0, kept = 0;
  for (const std::string& name : texts) {
    if (MoveFile(Join(old_dir, name), Join(data_dir, name))) {
      ++moved_texts;
    } else {
      ++kept;
    }
  }
  const std::string old_failed = Join(old_dir, kFailedFolder);
  const std::vector<std::string> failed = Texts(old_failed);
  if (!failed.empty()) {
    const std::string new_failed = Join(data_dir, kFailedFolder);
    plat::Files().CreateFolder(new_failed);
    for (const std::string& name : failed) {
      if (!MoveFile(Join(old_failed, name), Join(new_failed, name))) ++kept;
    }
  }
  if (FileExists(Join(old_dir, kRefusedPin))) {
    MoveFile(Join(old_dir, kRefusedPin), Join(data_dir, kRefusedPin));
  }
  bool moved_list = false;
  if (seen_list) {
    moved_list = MoveFile(Join(old_dir, kSeenList), Join(data_dir, kSeenList));
    if (!moved_list) ++kept;
  }
  EventLogLine("The data folder is now %s: moved %s%d waiting texts there from %s",
               data_dir.c_str(), moved_list ? "the seen list and " : "", moved_texts,
               old_dir.c_str());
  if (kept > 0) {
    EventLogError(kSeverityWarning, 0,
                  "%d files stay in %s: the new data folder has files of those names, or they "
                  "could not be moved",
                  kept, old_dir.c_str());
  }
  return moved_list || moved_texts > 0;
}

}  // namespace core
