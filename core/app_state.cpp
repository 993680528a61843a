// The process-wide record filled at start-up: platform flags, version,
// program folder and user name. Every fact that cannot be had gets its
// stated stand-in ("default" for the user, an empty folder), never a failure.
#include "core/app_state.h"

#include <string>

#include "core/text.h"
#include "platform/ascii.h"
#include "platform/files.h"

namespace core {

namespace {

constexpr char kVersion[] = "1.0";
constexpr char kDefaultUser[] = "default";

// True when the file system finds path (a file) under this exact spelling.
bool FileOpens(const std::string& path) {
  plat::FileHandle f = plat::Files().Open(path, plat::kRead, plat::Share::ReadWrite,
                                          plat::Disposition::OpenExisting);
  if (f == plat::kNoFile) return false;
  plat::Files().Close(f);
  return true;
}

}  // namespace

AppState& App() {
  static AppState state{};
  return state;
}

uint32_t PlatformFlagsFor(const plat::OsVersion& v) {
  if (v.platform_id == 1) return 1;  // Windows 95/98
  if (v.platform_id == 2) {
    switch (v.major) {
      case 3:
        return 0x100;
      case 4:
        return 0x200;
      case 5:
        return 0x400;
      default:
        return 0;
    }
  }
  return 0;
}

std::string ProgramFolderOf(const std::string& program_path) {
  std::string lower = program_path;
  for (char& c : lower) c = plat::AsciiLower(c);
  size_t cut = lower.rfind(plat::kPathSep);
  return cut == std::string::npos ? std::string() : lower.substr(0, cut);
}

void FillAppState(const char* program_folder, const char* user_name) {
  AppState& a = App();
  a.PlatformFlags = 0;
  a.Busy.store(0);
  a.Version[0] = a.ProgramFolder[0] = a.UserName[0] = '\0';
  a.Os = plat::OsVersion{};

  CopyText(a.Version, kVersion);
  a.Os = plat::QueryOsVersion();
  a.PlatformFlags = PlatformFlagsFor(a.Os);

  if (program_folder != nullptr) {
    CopyText(a.ProgramFolder, program_folder);
  } else {
    std::string path = plat::ProgramPath();
    if (path.size() >= sizeof a.ProgramFolder) path.resize(sizeof a.ProgramFolder - 1);
    std::string folder = ProgramFolderOf(path);
    // The lower-case form is only kept where the file system ignores case
    // (it then names the same files); elsewhere it would name none of them.
    std::string lowered_path = folder + path.substr(folder.size());
    if (!FileOpens(lowered_path)) {
      size_t cut = path.rfind(plat::kPathSep);
      folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    }
    CopyText(a.ProgramFolder, folder.c_str());
  }

  // The name is had in a buffer of 127 bytes: a longer one is not had at
  // all, and a shortened one could name another user's data folder.
  std::string user = user_name != nullptr ? user_name : plat::UserName();
  const bool fits = !user.empty() && user.size() < sizeof a.UserName;
  CopyText(a.UserName, fits ? user.c_str() : kDefaultUser);
}

}  // namespace core
