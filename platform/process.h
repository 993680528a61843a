// Process facts the logic needs: where the program lives, who runs it, which
// Windows family it is, the path separator and the platform's last error.
// Every call answers; a fact that cannot be had gives an empty text or 0.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// '\\' on Windows, '/' elsewhere; the logic forms every path with it.
extern const char kPathSep;
// True where the file system finds a file whatever the letter case of its
// name (Windows), false where names differ by case (Linux).
extern const bool kNamesIgnoreCase;

// Full path of the program file (empty when it cannot be had).
std::string ProgramPath();
// The login name of the user running the program (empty when unknown).
std::string UserName();
// The user's own folder for the program's working data, which the user can
// always write: "Tellurio" in the local application data folder on Windows
// (%LOCALAPPDATA%, in the system's ANSI code page, as its short form when
// the long one has characters the code page lacks), "tellurio" in
// $XDG_DATA_HOME or ~/.local/share elsewhere. Empty when there is none.
std::string UserDataFolder();

// The answer of the version query: platform id (0 Win32s, 1 Windows 95/98,
// 2 NT family; 2 with major 0 off Windows) and the major version.
struct OsVersion {
  uint32_t platform_id = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
};
OsVersion QueryOsVersion();

// The calling thread's last error: GetLastError on Windows, errno elsewhere.
uint32_t LastError();
void SetLastError(uint32_t code);

}  // namespace plat
