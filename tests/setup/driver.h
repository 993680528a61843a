// Drives setup.exe under Wine as a user would: starts it, finds its windows
// by process, class and title, reads their texts and presses their buttons;
// reads shortcuts, services and registry values the way Windows shows them.
// Every wait is bounded; a window that does not come gives a null handle.
#pragma once
#if defined(_WIN32)
#include <windows.h>

#include <string>
#include <vector>

namespace setuptest {

class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  bool Started() const { return pi_.hProcess != nullptr; }
  DWORD Id() const { return pi_.dwProcessId; }
  // The exit code, or STILL_ACTIVE when the process did not end in time.
  DWORD Wait(DWORD ms);

 private:
  friend Process Launch(const std::string&, const std::string&);
  PROCESS_INFORMATION pi_ = {};
};

// Starts command_line (program first) in folder cwd.
Process Launch(const std::string& command_line, const std::string& cwd);

// The top-level window of the process with this class and title, waiting
// up to ms; nullptr when none comes.
HWND WaitWindow(const Process& p, const char* cls, const char* title, DWORD ms = 30000);
// The same for any process.
HWND WaitAnyWindow(const char* cls, const char* title, DWORD ms = 30000);
// True when no top-level window of the process has this class (and title,
// when given) at the moment.
bool HasWindow(const Process& p, const char* cls, const char* title = nullptr);
// True when the window is gone within ms.
bool WaitGone(HWND w, DWORD ms = 30000);

// The texts of the window's child controls, each followed by "\n".
std::string ChildTexts(HWND w);
// The texts of the window's static controls only (a message box's text
// without its buttons), each followed by "\n".
std::string StaticTexts(HWND w);
// A child (at any depth) by control id.
HWND FindChild(HWND w, int id);
// Presses the button id of dialog w (a posted click).
void Click(HWND w, int id);
// The text of an edit control of a dialog whose thread pumps messages.
std::string EditText(HWND edit);
void SetEditText(HWND edit, const std::string& text);

// Writes the screen area of window w as a bitmap file.
bool SaveWindowPicture(HWND w, const std::string& path);

// Runs a console program and returns what it wrote to standard output.
std::string RunCapture(const std::string& command_line);

// The target and arguments of a shortcut file; false when it cannot be read.
bool ReadShortcut(const std::string& lnk, std::string* target, std::string* args);
// Everything else a shortcut holds that setup writes or leaves empty.
struct ShortcutDetails {
  std::string description;
  std::string icon_path;
  int icon_index = -1;
  std::string working_dir;
  int show = -1;  // the window state the shortcut starts its program in
};
bool ReadShortcutDetails(const std::string& lnk, ShortcutDetails* out);

// The pixels of a screen area, 0x00RRGGBB, row by row from the top.
std::vector<unsigned> ScreenPixels(int x, int y, int width, int height);
// Which of the system's icons a message box shows ("error", "warning",
// "information", "question"), read from the screen as the user sees it;
// "none" without an icon, "unknown" when the picture matches none of them.
std::string BoxIcon(HWND box);

// True when a file or folder exists.
bool PathExists(const std::string& path);

// Deletes a key below HKEY_LOCAL_MACHINE with its subkeys.
void DeleteMachineKey(const std::string& key);
// The same below HKEY_CURRENT_USER.
void DeleteUserKey(const std::string& key);

// A shell folder path (CSIDL_COMMON_PROGRAMS and the like).
std::string ShellFolder(int csidl);

// A top-level window of the given class and title, owned by a thread of
// this process, as long as the object lives.
class FakeWindow {
 public:
  FakeWindow(const char* cls, const char* title);
  ~FakeWindow();
  FakeWindow(const FakeWindow&) = delete;
  FakeWindow& operator=(const FakeWindow&) = delete;

 private:
  HANDLE thread_ = nullptr;
  DWORD thread_id_ = 0;
};

}  // namespace setuptest
#endif
