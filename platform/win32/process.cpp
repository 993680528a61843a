// Windows process facts: the module file name, the logged-on user, the
// version query and the thread's last error. A fact that cannot be had
// gives an empty text or zeros, never a failure.
#include "platform/process.h"

#include <windows.h>
#include <shlobj.h>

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

namespace {

// A wide path in the ANSI code page, or false when a character has no
// place there (a path with a stand-in character names another folder).
bool ToAnsi(const wchar_t* wide, std::string* out) {
  char buf[MAX_PATH * 2];
  BOOL lossy = FALSE;
  int n =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, buf, sizeof buf, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  *out = buf;
  return true;
}

}  // namespace

std::string UserDataFolder() {
  wchar_t folder[MAX_PATH];
  if (FAILED(
          SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder)))
    return std::string();
  std::string ansi;
  if (!ToAnsi(folder, &ansi)) {
    // A user name with letters of another script: the folder's short name
    // is made of ASCII letters and names the same folder.
    wchar_t short_form[MAX_PATH];
    DWORD n = GetShortPathNameW(folder, short_form, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || !ToAnsi(short_form, &ansi)) return std::string();
  }
  if (ansi.empty()) return ansi;
  if (ansi.back() != '\\') ansi += '\\';
  return ansi + "Tellurio";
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
