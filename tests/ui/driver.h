// Drives the real Tellurio.exe from outside, as a user does: starts it from
// a program folder of its own, finds its windows, types into and clicks its
// controls, sends keys, reads the clipboard and the registry it saves to.
// Waits are bounded; a failing wait reports what it waited for.
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <functional>
#include <string>

#include "support/test_util.h"

namespace uitest {

// Control identifiers of the Settings page and the program's commands.
enum : int {
  kServer = 1102,
  kUser = 1103,
  kPassword = 1104,
  kCheckNow = 1105,
  kNumber = 1106,
  kInterval = 1107,
  kIntervalSpin = 1108,
  kFwFrom = 1109,
  kFwSubj = 1110,
  kFwBody = 1111,
  kFwDate = 1112,
  kSplit = 1114,
  kSplitSpin = 1115,
  kEmail = 1116,
  kLabelEmail = 1139,
  kLabelCentre = 1169,
  kExampleCentre = 1171,
  kCentre = 1180,
  kOperator = 1181,
  kOperatorButton = 1183,
  kSmtpButton = 1185,
  kRunMinimized = 1189,
  kCmdClear = 40020,
  kCmdCheckNow = 40136,
  kCmdCopyAll = 40142,
  kCmdCopyScreen = 40143,
};
constexpr UINT kTrayMessage = WM_APP + 100;

// Polls cond every 20 ms for at most ms milliseconds.
bool WaitFor(const std::function<bool()>& cond, DWORD ms);

// The program's configuration key: removed, written, read.
void ClearConfig();
// Removes a key with everything below it.
void DeleteKeyTree(HKEY parent, const char* name);
// Imports a REGEDIT4 text with "regedit /s", as an administrator would.
void ImportReg(const std::string& text);
bool ReadDword(const char* name, DWORD* value);
std::string ReadText(const char* name);
// The whole key exported as text (for messages).
std::string DumpConfig();

// A REGEDIT4 text for the configuration key with the given value lines.
std::string RegFile(const std::string& values);

std::string WindowText(HWND w);
void SetWindowTextRemote(HWND w, const std::string& text);
// The clipboard's plain text, or "<empty>" when it holds none.
std::string ClipboardText();

class Program {
 public:
  // A program folder with Tellurio.exe and this operator file.
  explicit Program(const std::string& operator_file);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts the program and waits for its main window and Settings page.
  bool Start();
  // Start, then closes the splash with a key press, as a user would before
  // clicking: while it is shown it takes every press.
  bool StartPastSplash();
  // Starts another copy from the same folder and returns its exit code.
  DWORD StartSecondCopy();
  // WM_CLOSE and the exit code (or STILL_ACTIVE after ms).
  DWORD Close(DWORD ms = 45000);
  DWORD WaitExit(DWORD ms);
  bool Running() const;

  HWND main() const { return main_; }
  HWND page() const { return page_; }
  HWND log() const { return log_; }
  HWND tabs() const { return tabs_; }
  HWND Item(int id) const { return GetDlgItem(page_, id); }
  std::string ItemText(int id) const { return WindowText(Item(id)); }
  bool Visible(int id) const { return IsWindowVisible(Item(id)) != FALSE; }

  // Types into an edit field (its text replaced, as select-all and typing).
  void Type(int id, const std::string& text);
  // Moves the keyboard focus to a control of the page, as a click does.
  void Focus(HWND w);
  // Key presses through the system's input queue: vk with the modifiers.
  void Keys(WORD vk, bool ctrl = false, bool shift = false, bool alt = false);
  void SelectOperator(int index);
  // The tray icon is registered with the shell under the program's window.
  bool TrayIconPresent() const;
  const std::string& folder() const { return dir_.path(); }
  std::string DataDir() const { return dir_.File("data"); }

 private:
  testutil::TempDir dir_;
  PROCESS_INFORMATION pi_{};
  HWND main_ = nullptr, page_ = nullptr, log_ = nullptr, tabs_ = nullptr;
};

// The web browser registered for "http" (the default value of
// HKEY_CLASSES_ROOT "http\shell\open\command") replaced for one test, and
// put back as it was afterwards.
class BrowserRegistration {
 public:
  explicit BrowserRegistration(const std::string& command);
  ~BrowserRegistration();
  BrowserRegistration(const BrowserRegistration&) = delete;
  BrowserRegistration& operator=(const BrowserRegistration&) = delete;

 private:
  static void Write(const std::string& value);
  bool had_ = false;
  std::string old_;
};

}  // namespace uitest
