// The setup commands on the real system: windows, files and folders, the
// registry below HKEY_LOCAL_MACHINE, services and Start menu shortcuts; and
// the script file and system facts the interpreter reads. Each command
// returns 0, 1 (with SetupMessage set) or 2, and undoes nothing.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstring>

#include "setup/setup_app.h"
#include "setup/values.h"

namespace setup {

// Carries out the script's commands: RunSetupScript hands RunScript a Win32System to read from and
// the kWin32Commands table to call. The routines take their arguments from run.field, counted from
// 1, and the installation choices from run.ctx. SetInstDir proposes run.ctx.install_dir, RunWizard
// replaces it with the user's answer and adds the service and program group choices, which
// CreateServiceCommand, ShellCreateGroup and ShellCreateLink then obey. The commands that touch
// the Start menu share g_shell and do nothing useful until ShellOpen has succeeded; ShellSetGroup
// alone may come earlier.
ProcessState g_process;
// Holds the wizard's answers while its dialogs are up; RunWizard presets the destination here and
// copies the results into run.ctx only after the loop ends without a cancel.
InstallOptions g_options;

namespace {

// Paths built from two or three fields; never cut, since every part is
// shorter than a field.
constexpr size_t kJoinedMax = 3 * kFieldMax + MAX_PATH + 8;

// The first test must stay: INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone
// would make a missing path look like a folder.
bool DirectoryExists(const char* path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// --- The script file and the system facts -------------------------------

class Win32System : public ScriptSystem {
 public:
  bool WindowsFolder(char* out, size_t cap, uint32_t* err) override {
    UINT n = GetWindowsDirectoryA(out, static_cast<UINT>(cap));
    // On a short buffer the call returns the size it needs instead of 0, so n >= cap also means
    // nothing usable was written. Only n == 0 leaves a system error code to fetch.
    if (n == 0 || n >= cap) {
      *err = n ? ERROR_INSUFFICIENT_BUFFER : GetLastError();
      return false;
    }
    return true;
  }
  bool SystemFolder(char* out, size_t cap, uint32_t* err) override {
    UINT n = GetSystemDirectoryA(out, static_cast<UINT>(cap));
    // The same two failures as in WindowsFolder: 0 is a system error, a count of cap or more is a
    // short buffer.
    if (n == 0 || n >= cap) {
      *err = n ? ERROR_INSUFFICIENT_BUFFER : GetLastError();
      return false;
    }
    return true;
  }
  // Gives kPlatform95 or kPlatformNT, and 0 when the system is neither or the version call fails.
  // ShellOpen treats whatever is not kPlatformNT as a system with per-user menus.
  int Platform() override {
    OSVERSIONINFOA v = {};
    // The call checks this size to learn which structure it was given and fails when it is not
    // set.
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v)) return 0;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return kPlatform95;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) return kPlatformNT;
    return 0;
  }
  bool OpenScript(const char* path, uint32_t* err) override {
    // Others may read the script meanwhile but not write it, so its text cannot change between two
    // ReadScript calls.
    file_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
      *err = GetLastError();
      return false;
    }
    return true;
  }
  // Returns the bytes read, which may be fewer than cap. 0 stands for the end of the file and for
  // a failed read alike.
  size_t ReadScript(char* buf, size_t cap) override {
    DWORD got = 0;
    if (!ReadFile(file_, buf, static_cast<DWORD>(cap), &got, nullptr)) return 0;
    return got;
  }
  void CloseScript() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    // Resetting the handle makes a second call, or a call after a failed OpenScript, do nothing.
    file_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// --- Checks, the installation folder, progress ---------------------------

int CheckAppWindow(ScriptRun& run) {
  if (FindWindowA(run.field[2], run.field[1])) {
    SetSetupMessage(
        "Application \"%s\" is already running.\r\n\r\nYou must close the application before "
        "running the installation program.",
        run.field[1]);
    return kFatal;
  }
  return kOk;
}

// Writes the default first and replaces it only by a value that was read and understood, so out
// holds a usable path on every way out.
void ProgramFilesFolder(char* out, size_t cap) {
  std::snprintf(out, cap, "C:\\Program Files");
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return;
  char value[256] = {};
  // The size offered is one byte less than the buffer, because registry strings may be stored
  // without a terminator. With 256 bytes at most 255 are filled, which leaves room for the one
  // written below.
  DWORD type = 0, size = sizeof value - 1;
  if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<BYTE*>(value),
                       &size) == ERROR_SUCCESS) {
    value[size < sizeof value ? size : sizeof value - 1] = '\0';
    if (type == REG_SZ) {
      std::snprintf(out, cap, "%s", value);
    } else if (type == REG_EXPAND_SZ) {
      char expanded[256];
      DWORD n = ExpandEnvironmentStringsA(value, expanded, sizeof expanded);
      // The count includes the terminator; a larger one than the buffer means the expansion did
      // not fit, and the default stays.
      if (n > 0 && n <= sizeof expanded) std::snprintf(out, cap, "%s", expanded);
    }
  }
  RegCloseKey(key);
}

int SetInstDir(ScriptRun& run) {
  char program_files[256];
  ProgramFilesFolder(program_files, sizeof program_files);
  std::snprintf(run.ctx.install_dir, sizeof run.ctx.install_dir, "%s\\%s", program_files,
                run.field[1]);
  // The folder picker proposes this name inside the folder a user picks.
  std::snprintf(g_options.product_folder, sizeof g_options.product_folder, "%s", run.field[1]);
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, run.field[2], 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char value[256] = {};
    DWORD type = 0, size = sizeof value - 1;
    if (RegQueryValueExA(key, "InstDir", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      value[size < sizeof value ? size : sizeof value - 1] = '\0';
      std::snprintf(run.ctx.install_dir, sizeof run.ctx.install_dir, "%s", value);
    }
    RegCloseKey(key);
  }
  return kOk;
}

// Shows the destination dialog and runs a message loop of its own until the quit message arrives.
// Only then are the answers checked and copied to run.ctx, so a cancel leaves run.ctx as it was.
int RunWizard(ScriptRun& run) {
  if (run.ctx.install_dir[0])
    std::snprintf(g_options.destination, sizeof g_options.destination, "%s", run.ctx.install_dir);
  HWND progress = static_cast<HWND>(run.ctx.progress_window);
  if (progress) ShowWindow(progress, SW_HIDE);
  // The flag is global and would still be set from a cancelled earlier run, so it is cleared
  // before the first dialog exists.
  g_process.cancelled = 0;
  HWND dialog = CreateDestinationDialog(g_process.background);
  if (!dialog) {
    // Without its dialog the wizard's loop would wait for ever.
    SetSetupMessage("CreateDialog() failed, code %lu", GetLastError());
    return kFatal;
  }
  g_process.current_dialog = dialog;
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // Read again for each message, because current_dialog may change while the loop runs.
    // IsDialogMessageA handles Tab, Enter and the like for the dialog; a message it has taken must
    // not be dispatched a second time.
    HWND current = g_process.current_dialog;
    if (current && IsDialogMessageA(current, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (g_process.cancelled) {
    g_process.current_dialog = nullptr;
    SetSetupMessage("Setup terminated by user.");
    return kFatal;
  }
  if (std::strlen(g_options.destination) >= sizeof run.ctx.install_dir) {
    // Cut, it would name another folder; a path this long cannot be
    // created anyway.
    SetSetupMessage("Unable to create directory, code %lu",
                    static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
    return kFatal;
  }
  if (progress) {
    ShowWindow(progress, SW_SHOW);
    RedrawWindow(progress, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  g_process.current_dialog = progress;
  std::snprintf(run.ctx.install_dir, sizeof run.ctx.install_dir, "%s", g_options.destination);
  run.ctx.service_mode = g_options.service_mode;
  run.ctx.service_autostart = g_options.service_autostart;
  run.ctx.program_group = g_options.program_group;
  size_t len = std::strlen(run.ctx.install_dir);
  // One trailing backslash is dropped so that paths joined with "\\" do not get two: "C:\App\"
  // becomes "C:\App".
  if (len > 0 && run.ctx.install_dir[len - 1] == '\\') run.ctx.install_dir[len - 1] = '\0';
  return kOk;
}

// The text is sent, not posted: SendMessageA returns only after the window has handled it, so the
// pointer to the field stays valid throughout. Without a progress window the text is dropped.
int ShowInfo(ScriptRun& run) {
  if (run.ctx.progress_window)
    SendMessageA(static_cast<HWND>(run.ctx.progress_window), kShowTextMessage, 0,
                 reinterpret_cast<LPARAM>(run.field[1]));
  return kOk;
}

// --- Files and folders ---------------------------------------------------

int CopyFileCommand(ScriptRun& run) {
  // "1" in field 3 means an existing target is kept. It becomes CopyFileA's fail-if-exists flag,
  // and the resulting ERROR_FILE_EXISTS is then counted as success below.
  const BOOL keep = SameText(run.field[3], "1");
  char dest[kJoinedMax];
  // Field 1 is both the source path and the name below the target folder in field 2, so it has to
  // make sense in both places.
  std::snprintf(dest, sizeof dest, "%s\\%s", run.field[2], run.field[1]);
  if (CopyFileA(run.field[1], dest, keep)) return kOk;
  DWORD err = GetLastError();
  if (keep && err == ERROR_FILE_EXISTS) return kOk;
  SetSetupMessage("CopyFile() failed: %s, code %lu", run.field[1], err);
  return kFatal;
}

// A file that is already gone counts as deleted. Other failures, such as a file in use, give
// kIgnored and set no message.
int DelFile(ScriptRun& run) {
  if (DeleteFileA(run.field[1]) || GetLastError() == ERROR_FILE_NOT_FOUND) return kOk;
  return kIgnored;
}

// Creates the folder in field 1 with all its missing parents, from the top down, because
// CreateDirectoryA makes one level at a time.
int CreateDir(ScriptRun& run) {
  // One byte more than a full field with its terminator needs, for the backslash that may be
  // appended.
  char path[kFieldMax + 2];
  std::snprintf(path, sizeof path, "%s", run.field[1]);
  size_t len = std::strlen(path);
  // Three characters or fewer can name no more than a drive root such as "C:\". The check also
  // guarantees that path[1] and path[len - 1] below exist.
  if (len <= 3) {
    SetSetupMessage("Unable to create directory, code %lu",
                    static_cast<unsigned long>(ERROR_INVALID_NAME));
    return kFatal;
  }
  // With a closing backslash the last folder ends like the others, so the loop needs no extra step
  // after it.
  if (path[len - 1] != '\\') {
    path[len++] = '\\';
    path[len] = '\0';
  }
  // Starts behind "C:\" so that the root itself is not created. "C:\A\B\" is cut at index 4 to
  // create "C:\A", then at index 6 to create "C:\A\B".
  size_t i = path[1] == ':' ? 3 : 0;
  for (; i < len; ++i) {
    if (path[i] != '\\' || i == 0) continue;
    path[i] = '\0';
    if (!CreateDirectoryA(path, nullptr)) {
      DWORD err = GetLastError();
      // A folder that exists is fine, also where the system answers with
      // another code (a protected parent answers "access denied").
      if (err != ERROR_ALREADY_EXISTS && !DirectoryExists(path)) {
        SetSetupMessage("Unable to create directory, code %lu", err);
        return kFatal;
      }
    }
    // Puts the separator back, so the next round sees the longer path.
    path[i] = '\\';
  }
  return kOk;
}

// Deletes the tree below folder, sparing "setup.exe" and "uninst.dat" and
// names beginning with "."; false at the first failure. A folder that
// cannot be removed at the end (it still holds what was spared) is no
// failure: the deletion goes on beside it.
bool DeleteTree(const char* folder) {
  char pattern[MAX_PATH + 8];
  // snprintf returns the length it wanted to write; a cut pattern would search some other folder,
  // so it is refused.
  if (std::snprintf(pattern, sizeof pattern, "%s\\*.*", folder) >= static_cast<int>(sizeof pattern))
    return false;
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA(pattern, &fd);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    // The leading dot also covers "." and "..", without which the recursion would never end. The
    // continue jumps to the loop condition, so the search still moves on.
    if (fd.cFileName[0] == '.' || SameText(fd.cFileName, "setup.exe") ||
        SameText(fd.cFileName, "uninst.dat"))
      continue;
    char path[MAX_PATH + 8];
    if (std::snprintf(path, sizeof path, "%s\\%s", folder, fd.cFileName) >=
        static_cast<int>(sizeof path)) {
      // A cut path could name a different file, so it stops the deletion instead of being used.
      ok = false;
    } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ok = DeleteTree(path);
    } else {
      ok = DeleteFileA(path) != 0;
    }
  } while (ok && FindNextFileA(find, &fd));
  // The search handle is closed before the folder is removed, since an open search keeps the
  // folder in use.
  FindClose(find);
  if (ok) RemoveDirectoryA(folder);
  return ok;
}

// Fewer than four characters are refused because "C:\" has three, and DeleteTree would empty the
// whole drive; "C:\A" is the shortest path accepted. A deletion that stops halfway still returns
// kOk.
int DelDir(ScriptRun& run) {
  if (std::strlen(run.field[1]) < 4) return kIgnored;
  DeleteTree(run.field[1]);
  return kOk;
}

// Removes the folder only when nothing is left in it: a removal deletes
// the files the installation put there one by one and leaves whatever
// else the folder holds (another program's files, the user's own, and
// setup.exe and uninst.dat, which the removal runs from).
int DelDirIfEmpty(ScriptRun& run) {
  if (std::strlen(run.field[1]) < 4) return kIgnored;
  if (RemoveDirectoryA(run.field[1])) return kOk;
  const DWORD err = GetLastError();
  return (err == ERROR_DIR_NOT_EMPTY || err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
             ? kOk
             : kIgnored;
}

// --- Registry ------------------------------------------------------------

int AddRegVal(ScriptRun& run) {
  HKEY key;
  // Opens the key or creates it with its missing parents. This happens before the type in field 3
  // is looked at, so an unknown type still leaves the key behind.
  LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, run.field[1], 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    SetSetupMessage("RegCreateKeyEx() failed, code %lu", static_cast<unsigned long>(rc));
    return kFatal;
  }
  const char* type = run.field[3];
  const char* data = run.field[4];
  uint8_t bytes[kFieldMax];
  DWORD reg_type;
  DWORD size;
  if (SameText(type, "REG_SZ") || SameText(type, "REG_EXPAND_SZ")) {
    reg_type = SameText(type, "REG_SZ") ? REG_SZ : REG_EXPAND_SZ;
    // The terminator is part of a registry string's size, hence the + 1: "abc" is stored as 4
    // bytes. A field always holds its terminator, so the copy fits into bytes.
    size = static_cast<DWORD>(std::strlen(data) + 1);
    std::memcpy(bytes, data, size);
  } else if (SameText(type, "REG_DWORD")) {
    reg_type = REG_DWORD;
    uint32_t v = ParseRegDword(data);
    size = sizeof v;
    std::memcpy(bytes, &v, size);
  } else if (SameText(type, "REG_BINARY")) {
    reg_type = REG_BINARY;
    size = static_cast<DWORD>(ParseRegBinary(data, bytes, sizeof bytes));
  } else {
    RegCloseKey(key);
    SetSetupMessage("Install script syntax error, line %d", run.line_number);
    return kFatal;
  }
  rc = RegSetValueExA(key, run.field[2], 0, reg_type, bytes, size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    SetSetupMessage("RegSetValueEx() failed, code %lu", static_cast<unsigned long>(rc));
    return kFatal;
  }
  return kOk;
}

// Deletes name below parent with all its subkeys. A key that cannot be
// opened is left alone.
void DeleteKeyTree(HKEY parent, const char* name) {
  // Deleting needs the subkeys gone first, since RegDeleteKeyA on NT refuses a key that still has
  // some; hence the recursion before the final call.
  HKEY key;
  if (RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  DWORD subkeys = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    // Bounded by the count taken beforehand. A subkey that cannot be deleted stays first and is
    // tried again, but the loop still ends.
    for (DWORD i = 0; i < subkeys; ++i) {
      // Each deletion shifts the rest, so the first is taken every time.
      char sub[256];
      if (RegEnumKeyA(key, 0, sub, sizeof sub) != ERROR_SUCCESS) break;
      DeleteKeyTree(key, sub);
    }
  }
  RegCloseKey(key);
  RegDeleteKeyA(parent, name);
}

int DelRegKey(ScriptRun& run) {
  // An empty name would open HKEY_LOCAL_MACHINE itself, and DeleteKeyTree would then work through
  // everything below it.
  if (run.field[1][0] == '\0' || run.field[1][0] == ' ') return kIgnored;
  DeleteKeyTree(HKEY_LOCAL_MACHINE, run.field[1]);
  return kOk;
}

// Deletes the key only when it holds neither subkeys nor values: the
// vendor's key stays while another of its products still uses it.
int DelRegKeyIfEmpty(ScriptRun& run) {
  if (run.field[1][0] == '\0' || run.field[1][0] == ' ') return kIgnored;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, run.field[1], 0, KEY_READ, &key) != ERROR_SUCCESS)
    return kOk;
  DWORD subkeys = 1, values = 1;
  const LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                   &values, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return kIgnored;
  if (subkeys != 0 || values != 0) return kOk;
  return RegDeleteKeyA(HKEY_LOCAL_MACHINE, run.field[1]) == ERROR_SUCCESS ? kOk : kIgnored;
}

// Without a key there is nothing to delete, which counts as done. A key that opens but has no such
// value gives kIgnored.
int DelRegVal(ScriptRun& run) {
  if (run.field[1][0] == '\0' || run.field[1][0] == ' ') return kOk;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, run.field[1], 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
    return kOk;
  LONG rc = RegDeleteValueA(key, run.field[2]);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? kOk : kIgnored;
}

// --- Services ------------------------------------------------------------

constexpr size_t kServiceNameMax = 260;

// The buffer behind out must hold kServiceNameMax + 1 bytes. The text is cut to 260 characters
// first and trimmed after that, so leading spaces count towards the limit.
void ServiceText(const char* field, char* out) {
  std::snprintf(out, kServiceNameMax + 1, "%.*s", static_cast<int>(kServiceNameMax), field);
  TrimSpaces(out);
}

int CreateServiceCommand(ScriptRun& run) {
  // When the user chose not to run as a service, the command succeeds without contacting the
  // service manager.
  if (!run.ctx.service_mode) return kOk;
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) {
    SetSetupMessage("OpenSCManager() failed\r\n, GetLastError() returned %#.8lx", GetLastError());
    return kFatal;
  }
  char name[kServiceNameMax + 1], display[kServiceNameMax + 1], interactive[kFieldMax];
  ServiceText(run.field[1], name);
  ServiceText(run.field[2], display);
  // An empty display name falls back to the service name, which has already been trimmed.
  if (!display[0]) std::snprintf(display, sizeof display, "%s", name);
  std::snprintf(interactive, sizeof interactive, "%s", run.field[3]);
  TrimSpaces(interactive);
  DWORD type = SERVICE_WIN32_OWN_PROCESS;
  // Only the first character counts: "1" or "yes" makes the service interactive, while "0" or an
  // empty field does not.
  if (interactive[0] && interactive[0] != '0') type |= SERVICE_INTERACTIVE_PROCESS;
  // Applies when field 4 is empty or none of the three names below.
  DWORD error_control = SERVICE_ERROR_IGNORE;
  if (SameText(run.field[4], "ERROR_CRITICAL"))
    error_control = SERVICE_ERROR_CRITICAL;
  else if (SameText(run.field[4], "ERROR_SEVERE"))
    error_control = SERVICE_ERROR_SEVERE;
  else if (SameText(run.field[4], "ERROR_NORMAL"))
    error_control = SERVICE_ERROR_NORMAL;
  const DWORD start = run.ctx.service_autostart ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  // Field 5 is the command line of the program. The null account name means LocalSystem, the
  // account that interactive services have to use.
  SC_HANDLE service =
      CreateServiceA(scm, name, display, SERVICE_ALL_ACCESS, type, start, error_control,
                     run.field[5], nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!service) {
    // Saved at once, because closing the handle below may overwrite the last error.
    DWORD err = GetLastError();
    CloseServiceHandle(scm);
    SetSetupMessage("CreateService() failed, GetLastError() returned %#.8lx", err);
    return kFatal;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  return kOk;
}

int DeleteServiceCommand(ScriptRun& run) {
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) {
    SetSetupMessage("OpenSCManager() failed, GetLastError() returned %#.8lx", GetLastError());
    return kFatal;
  }
  char name[kServiceNameMax + 1];
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(kServiceNameMax), run.field[1]);
  SC_HANDLE service = OpenServiceA(scm, name, SERVICE_ALL_ACCESS);
  if (!service) {
    DWORD err = GetLastError();
    CloseServiceHandle(scm);
    // A service that does not exist is already the wanted result, so removal can be run twice.
    if (err == ERROR_SERVICE_DOES_NOT_EXIST) return kOk;
    SetSetupMessage("DeleteService() failed, GetLastError() returned %#.8lx", err);
    return kFatal;
  }
  int result = kOk;
  // This only marks the service for deletion. The system removes it once it has stopped and all
  // handles to it are closed, so the closes below are part of the job.
  if (!DeleteService(service)) {
    SetSetupMessage("DeleteService() failed, GetLastError() returned %#.8lx", GetLastError());
    result = kFatal;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(scm);
  return result;
}

// --- The shell: program group and shortcuts ------------------------------

struct ShellState {
  // Tells whether programs holds a valid path; GroupFolder and ShellCreateLinkStartup refuse to
  // work while it is false.
  bool open = false;
  // Kept apart from open because COM may be initialized even though ShellOpen then failed; it
  // records that one CoUninitialize is owed.
  bool com = false;
  char programs[MAX_PATH] = {};
  char startup[MAX_PATH] = {};
  char group[kFieldMax] = {};
};
ShellState g_shell;

// The buffer behind out must hold MAX_PATH characters, as SHGetPathFromIDListA is told no size.
// The item list belongs to the caller and is freed whether or not the conversion worked.
bool SpecialFolder(int csidl, char* out) {
  LPITEMIDLIST pidl = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl)) || !pidl) return false;
  const bool ok = SHGetPathFromIDListA(pidl, out) != 0;
  CoTaskMemFree(pidl);
  return ok;
}

int ShellOpen(ScriptRun& run) {
  // The group is kept: a script may name it before it opens the shell.
  if (!g_shell.com) g_shell.com = SUCCEEDED(CoInitialize(nullptr));
  g_shell.open = false;
  g_shell.startup[0] = '\0';
  // NT has menus common to all users and those are used there; otherwise the current user's
  // folders are taken.
  const bool nt = run.platform == kPlatformNT;
  if (!SpecialFolder(nt ? CSIDL_COMMON_PROGRAMS : CSIDL_PROGRAMS, g_shell.programs)) {
    g_shell.programs[0] = '\0';
    // The shell calls do not reliably set a last error, so one is set here to give the message a
    // definite code.
    SetLastError(ERROR_FILE_NOT_FOUND);
    SetSetupMessage("ShellGetProgramGroupsPath() failed, code %lu", GetLastError());
    return kFatal;
  }
  // A missing Startup folder is not fatal: only ShellCreateLinkStartup needs it, and it tests for
  // the empty path.
  if (!SpecialFolder(nt ? CSIDL_COMMON_STARTUP : CSIDL_STARTUP, g_shell.startup))
    g_shell.startup[0] = '\0';
  g_shell.open = true;
  return kOk;
}

// Only balances an initialization that succeeded, so a second ShellClose does nothing. The group
// name survives until the whole script has ended.
int ShellClose(ScriptRun&) {
  if (g_shell.com) CoUninitialize();
  g_shell.com = false;
  g_shell.open = false;
  return kOk;
}

int ShellSetGroup(ScriptRun& run) {
  std::snprintf(g_shell.group, sizeof g_shell.group, "%s", run.field[1]);
  return kOk;
}

// The group folder, or false before ShellOpen and without a group: the
// shell commands then name no folder at all rather than the drive's root
// or the Programs folder itself.
bool GroupFolder(char* out, size_t cap) {
  if (!g_shell.open || !g_shell.group[0]) return false;
  std::snprintf(out, cap, "%s\\%s", g_shell.programs, g_shell.group);
  return true;
}

// Returns kOk without a folder when the user declined the program group; ShellCreateLink makes the
// same test, so no link is tried in a folder that was never made.
int ShellCreateGroup(ScriptRun& run) {
  if (!run.ctx.program_group) return kOk;
  char folder[kJoinedMax];
  if (!GroupFolder(folder, sizeof folder)) return kIgnored;
  if (CreateDirectoryA(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return kOk;
  return kIgnored;
}

// RemoveDirectoryA takes empty folders only, so links that others put there survive, and a group
// that is not empty or already gone still counts as done.
int ShellDeleteGroup(ScriptRun&) {
  char folder[kJoinedMax];
  if (!GroupFolder(folder, sizeof folder)) return kIgnored;
  if (RemoveDirectoryA(folder)) return kOk;
  DWORD err = GetLastError();
  return (err == ERROR_DIR_NOT_EMPTY || err == ERROR_FILE_NOT_FOUND) ? kOk : kIgnored;
}

int SaveLink(const char* file, ScriptRun& run, int show = SW_SHOWNORMAL) {
  IShellLinkA* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))))
    return kIgnored;
  const char c = run.field[4][0];
  const int icon = (c >= '0' && c <= '9') ? c - '0' : 0;
  bool ok =
      SUCCEEDED(link->SetPath(run.field[1])) && SUCCEEDED(link->SetDescription(run.field[3])) &&
      SUCCEEDED(link->SetIconLocation(run.field[1], icon)) && SUCCEEDED(link->SetShowCmd(show));
  if (ok && !SameText(run.field[2], "NULL")) ok = SUCCEEDED(link->SetArguments(run.field[2]));
  IPersistFile* persist = nullptr;
  if (ok)
    ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)));
  if (ok) {
    WCHAR wide[kJoinedMax];
    ok = MultiByteToWideChar(CP_ACP, 0, file, -1, wide, kJoinedMax) > 0 &&
         SUCCEEDED(persist->Save(wide, TRUE));
    persist->Release();
  }
  link->Release();
  return ok ? kOk : kIgnored;
}

// Field 3 names the link file and is also the description that SaveLink stores.
int ShellCreateLink(ScriptRun& run) {
  if (!run.ctx.program_group) return kOk;
  char folder[kJoinedMax], file[kJoinedMax + kFieldMax];
  if (!GroupFolder(folder, sizeof folder)) return kIgnored;
  std::snprintf(file, sizeof file, "%s\\%s.lnk", folder, run.field[3]);
  return SaveLink(file, run);
}

int ShellCreateLinkStartup(ScriptRun& run) {
  if (!g_shell.open || !g_shell.startup[0]) return kIgnored;
  char file[kJoinedMax];
  std::snprintf(file, sizeof file, "%s\\%s.lnk", g_shell.startup, run.field[3]);
  // A program started at logon asks for a minimised window, which a tray
  // program takes as "start in the notification area".
  return SaveLink(file, run, SW_SHOWMINNOACTIVE);
}

// Here the link's name is in field 1, not in field 3 as when it was created. A link that is
// already gone counts as deleted.
int ShellDeleteLink(ScriptRun& run) {
  char folder[kJoinedMax], file[kJoinedMax + kFieldMax];
  if (!GroupFolder(folder, sizeof folder)) return kIgnored;
  std::snprintf(file, sizeof file, "%s\\%s.lnk", folder, run.field[1]);
  if (DeleteFileA(file) || GetLastError() == ERROR_FILE_NOT_FOUND) return kOk;
  return kIgnored;
}

}  // namespace

const CommandRoutine kWin32Commands[kCommandCount] = {
    CheckAppWindow,
    RunWizard,
    SetInstDir,
    ShowInfo,
    CopyFileCommand,
    DelFile,
    CreateDir,
    DelDir,
    AddRegVal,
    DelRegKey,
    DelRegVal,
    CreateServiceCommand,
    DeleteServiceCommand,
    ShellOpen,
    ShellClose,
    ShellSetGroup,
    ShellCreateGroup,
    ShellDeleteGroup,
    ShellCreateLink,
    ShellCreateLinkStartup,
    ShellDeleteLink,
    DelDirIfEmpty,
    DelRegKeyIfEmpty,
};

int RunSetupScript(const ScriptContext& ctx) {
  Win32System sys;
  const int ok = RunScript(ctx, sys, kWin32Commands);
  // A script that stopped between ShellOpen and ShellClose leaves no
  // component library open behind it.
  if (g_shell.com) CoUninitialize();
  // Clears the group name and the paths too, so a second script in the same process starts without
  // the first one's group.
  g_shell = ShellState();
  return ok;
}

}  // namespace setup
