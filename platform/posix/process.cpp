// POSIX process facts: the program path from /proc, the login name, errno.
#include "platform/process.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace plat {

const char kPathSep = '/';
const bool kNamesIgnoreCase = false;

std::string ProgramPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::string UserName() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  const char* env = getenv("USER");
  return env != nullptr ? env : "";
}

std::string UserDataFolder() {
  // The XDG base directory rule: an empty or relative XDG_DATA_HOME is
  // ignored, and ~/.local/share stands in.
  const char* xdg = getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tellurio";
  std::string home;
  const char* env = getenv("HOME");
  if (env != nullptr && env[0] == '/') {
    home = env;
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return std::string();
  if (home.back() == '/') home.pop_back();
  return home + "/.local/share/tellurio";
}

OsVersion QueryOsVersion() {
  // Not Windows: the NT family with major version 0, which no Windows-only
  // step takes for a version it knows.
  OsVersion v;
  v.platform_id = 2;
  return v;
}

uint32_t LastError() {
  return static_cast<uint32_t>(errno);
}
void SetLastError(uint32_t code) {
  errno = static_cast<int>(code);
}

}  // namespace plat
