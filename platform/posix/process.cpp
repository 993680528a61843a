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
