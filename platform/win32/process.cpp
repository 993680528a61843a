// Windows process facts: the module file name, the logged-on user, the
// version query and the thread's last error. A fact that cannot be had
// gives an empty text or zeros, never a failure.
#include "platform/process.h"

#include <windows.h>

namespace plat {

const char kPathSep = '\\';
const bool kNamesIgnoreCase = true;

std::string ProgramPath() {
  char buf[4096];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // A full buffer means the path was cut: better no path than a wrong one.
  if (n == 0 || n >= sizeof buf) return std::string();
  return std::string(buf, n);
}

std::string UserName() {
  char buf[257];  // UNLEN + 1
  DWORD size = sizeof buf;
  if (!GetUserNameA(buf, &size)) return std::string();
  return std::string(buf);
}

OsVersion QueryOsVersion() {
  OSVERSIONINFOA info;
  ZeroMemory(&info, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  OsVersion v;
  if (!GetVersionExA(&info)) return v;
  v.platform_id = info.dwPlatformId;
  v.major = info.dwMajorVersion;
  v.minor = info.dwMinorVersion;
  return v;
}

uint32_t LastError() {
  return GetLastError();
}
void SetLastError(uint32_t code) {
  ::SetLastError(code);
}

}  // namespace plat
