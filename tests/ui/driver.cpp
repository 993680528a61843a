// The test driver's side of the program: processes, windows, input, the
// clipboard and the registry, all through the Win32 API.
#include "driver.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <cstdio>
#include <vector>

namespace uitest {

namespace {

// Runs one program per test in a folder of its own and watches it from the test's process through
// its process handle, window messages and the registry. A Program is built first, Start then
// launches the copy and fills in the window handles, and the input and window helpers work on
// those handles, so they need a Start that succeeded. The configuration lives in a single per-user
// key that the free functions clear, import and read back. Conditions that take time to come true
// are polled through WaitFor.
constexpr char kKey[] = "Software\\Quillon\\Tellurio";
constexpr DWORD kPollMs = 20;
constexpr DWORD kReplyMs = 5000;

std::string ProgramPath() {
  return testutil::HostPath(std::string(TELLURIO_BINARY_DIR) + "/Tellurio.exe");
}

// Quotes keep a path with spaces together as the first argument, and the vector gives
// CreateProcessA the writable, zero-terminated buffer its signature asks for. On success the
// caller owns both handles in pi and must close them.
bool Launch(const std::string& exe, const std::string& folder, PROCESS_INFORMATION* pi) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  std::string command = "\"" + exe + "\"";
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  return CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &si, pi) != FALSE;
}

// Works depth first, because RegDeleteKeyA refuses a key that still has subkeys. A key that cannot
// be opened, such as one that does not exist, is left alone without an error.
void DeleteTree(HKEY parent, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  char sub[256];
  for (;;) {
    // Reset on each pass: RegEnumKeyExA takes the buffer size here and replaces it with the length
    // of the name.
    DWORD n = sizeof sub;
    // The index stays 0 because each deletion moves the rest down. With subkeys a, b and c,
    // deleting a makes b number 0, and counting up would skip it.
    if (RegEnumKeyExA(key, 0, sub, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DeleteTree(key, sub);
  }
  RegCloseKey(key);
  RegDeleteKeyA(parent, name);
}

struct FindContext {
  DWORD pid;
  HWND found;
};

// Returning FALSE ends the enumeration at the first match. The process id is compared as well as
// the class, so the main window of another running copy is not taken.
BOOL CALLBACK FindMain(HWND w, LPARAM lp) {
  auto* ctx = reinterpret_cast<FindContext*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (pid == ctx->pid && std::string(cls) == "SMS_MainWindow") {
    ctx->found = w;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Tests cond at least once, even with ms at 0. The time cond itself takes is not cut short, so a
// slow condition can overrun the limit.
bool WaitFor(const std::function<bool()>& cond, DWORD ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (cond()) return true;
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 0x20,
    // or 32 ms. The last call catches a condition that came true during the final sleep.
    if (GetTickCount() - start >= ms) return cond();
    Sleep(kPollMs);
  }
}

void ClearConfig() {
  DeleteTree(HKEY_CURRENT_USER, kKey);
}

void DeleteKeyTree(HKEY parent, const char* name) {
  DeleteTree(parent, name);
}

// The values must already be in REGEDIT4 syntax, with backslashes inside strings doubled; nothing
// is escaped here.
std::string RegFile(const std::string& values) {
  return "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Quillon\\Tellurio]\r\n" + values + "\r\n";
}

void ImportReg(const std::string& text) {
  testutil::TempDir dir;
  const std::string file = dir.File("config.reg");
  testutil::WriteFile(file, text);
  PROCESS_INFORMATION pi{};
  STARTUPINFOA si{};
  si.cb = sizeof si;
  std::string command = "regedit.exe /s \"" + file + "\"";
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  ASSERT_TRUE(
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // The file has to exist until regedit has read it, so the wait comes before dir goes out of
  // scope. A failed ASSERT leaves just this function, and the calling test goes on unless it
  // checks for the failure.
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

namespace {
// False stands for a missing key or value, data larger than size, or another type than want. On a
// type mismatch out may already have been written.
bool ReadValue(const char* name, DWORD want, void* out, DWORD size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE*>(out), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && type == want;
}
}  // namespace

bool ReadDword(const char* name, DWORD* value) {
  return ReadValue(name, REG_DWORD, value, sizeof *value);
}

std::string ReadText(const char* name) {
  char buffer[1024] = {};
  // One byte is held back so the zeroed buffer still ends the string when the stored data has no
  // terminator.
  if (!ReadValue(name, REG_SZ, buffer, sizeof buffer - 1)) return "<missing>";
  return buffer;
}

std::string DumpConfig() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  std::string out;
  for (DWORD i = 0;; ++i) {
    char name[256];
    BYTE data[1024];
    // The sizes are set again for each value, since RegEnumValueA overwrites them with the lengths
    // it returned.
    DWORD n = sizeof name, size = sizeof data, type = 0;
    if (RegEnumValueA(key, i, name, &n, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    out += name;
    out += "=";
    if (type == REG_DWORD) {
      out += std::to_string(*reinterpret_cast<DWORD*>(data));
    } else if (type == REG_SZ) {
      out += reinterpret_cast<char*>(data);
    }
    out += "\n";
  }
  RegCloseKey(key);
  return out;
}

// The system carries WM_GETTEXT's buffer across the process boundary. The timeout keeps a hung
// program from blocking the test.
std::string WindowText(HWND w) {
  char text[1024] = {};
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutA(w, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_ABORTIFHUNG, kReplyMs, &got)) {
    return "<no answer>";
  }
  return text;
}

void SetWindowTextRemote(HWND w, const std::string& text) {
  DWORD_PTR got = 0;
  SendMessageTimeoutA(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                      kReplyMs, &got);
}

std::string ClipboardText() {
  std::string out = "<empty>";
  // One window at a time can have the clipboard open, so a refusal is retried for up to two
  // seconds.
  if (!WaitFor([] { return OpenClipboard(nullptr) != FALSE; }, 2000)) return "<not opened>";
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    if (const char* p = static_cast<const char*>(GlobalLock(h))) {
      // Copied while locked: the handle belongs to the clipboard, so it is neither freed here nor
      // used after CloseClipboard.
      out = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

Program::Program(const std::string& operator_file) {
  CopyFileA(ProgramPath().c_str(), dir_.File("Tellurio.exe").c_str(), FALSE);
  testutil::WriteFile(dir_.File("operator.ini"), operator_file);
  CreateDirectoryA(DataDir().c_str(), nullptr);
}

// Asks the program to close and kills it if it has not ended after 40 seconds. Members are
// destroyed after this body, so the process is dealt with before dir_ goes.
Program::~Program() {
  if (pi_.hProcess != nullptr) {
    if (Running()) {
      PostMessageA(main_, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(pi_.hProcess, 40000) != WAIT_OBJECT_0)
        TerminateProcess(pi_.hProcess, 1);
    }
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
}

bool Program::Start() {
  // A repeated Start reuses the folder and its data. The earlier run's handles are released first,
  // which does not end a process that is still running.
  if (pi_.hProcess != nullptr) {
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
    pi_ = PROCESS_INFORMATION{};
  }
  if (!Launch(dir_.File("Tellurio.exe"), dir_.path(), &pi_)) return false;
  FindContext ctx{pi_.dwProcessId, nullptr};
  if (!WaitFor(
          [&] {
            ctx.found = nullptr;
            EnumWindows(FindMain, reinterpret_cast<LPARAM>(&ctx));
            return ctx.found != nullptr;
          },
          20000)) {
    return false;
  }
  main_ = ctx.found;
  // The window is seen while it is still being created: its children come
  // during WM_CREATE.
  if (!WaitFor(
          [&] {
            tabs_ = GetDlgItem(main_, 1001);
            log_ = GetDlgItem(main_, 1011);
            page_ = FindWindowExA(main_, nullptr, "#32770", nullptr);
            return page_ != nullptr && log_ != nullptr && tabs_ != nullptr;
          },
          20000)) {
    return false;
  }
  // Ready: the page has read the configuration once the combo box is
  // filled, and the window is shown (or deliberately left hidden) after it.
  HWND combo = Item(kOperator);
  if (!WaitFor([&] { return SendMessageA(combo, CB_GETCOUNT, 0, 0) > 0; }, 20000)) return false;
  // The result is ignored because a window left hidden is no failure; it merely costs the full 1.5
  // seconds.
  WaitFor([&] { return IsWindowVisible(main_) != FALSE; }, 1500);
  // The posted selection of the operator list has been handled when the
  // window answers a sent message after it.
  DWORD_PTR got = 0;
  SendMessageTimeoutA(main_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kReplyMs, &got);
  return true;
}

bool Program::StartPastSplash() {
  if (!Start()) return false;
  // A key press closes the splash and is swallowed, as a user's would be.
  if (HWND splash = FindWindowA("Mfx_SplashWindow", nullptr)) {
    PostMessageA(splash, WM_KEYDOWN, VK_SHIFT, 0);
  }
  return WaitFor([] { return FindWindowA("Mfx_SplashWindow", nullptr) == nullptr; }, 10000);
}

// Gives 0xFFFFFFFF when the copy cannot be launched, and STILL_ACTIVE when it had to be killed
// after 20 seconds. pi_ keeps describing the first copy.
DWORD Program::StartSecondCopy() {
  PROCESS_INFORMATION pi{};
  if (!Launch(dir_.File("Tellurio.exe"), dir_.path(), &pi)) return 0xFFFFFFFF;
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(pi.hProcess, 20000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  if (code == STILL_ACTIVE) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

DWORD Program::WaitExit(DWORD ms) {
  DWORD code = STILL_ACTIVE;
  if (WaitForSingleObject(pi_.hProcess, ms) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi_.hProcess, &code);
  return code;
}

DWORD Program::Close(DWORD ms) {
  PostMessageA(main_, WM_CLOSE, 0, 0);
  return WaitExit(ms);
}

bool Program::Running() const {
  // A zero timeout polls without waiting; WAIT_TIMEOUT means the process has not ended.
  return pi_.hProcess != nullptr && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
}

void Program::Type(int id, const std::string& text) {
  SetWindowTextRemote(Item(id), text);
}

void Program::Focus(HWND w) {
  const DWORD mine = GetCurrentThreadId();
  const DWORD theirs = GetWindowThreadProcessId(main_, nullptr);
  // SetFocus works only on windows attached to the calling thread's input queue, so the two queues
  // are joined for these calls and parted again.
  AttachThreadInput(mine, theirs, TRUE);
  SetForegroundWindow(main_);
  SetActiveWindow(main_);
  SetFocus(w);
  AttachThreadInput(mine, theirs, FALSE);
  // The focus change is handled when the window answers a sent message.
  DWORD_PTR got = 0;
  SendMessageTimeoutA(main_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kReplyMs, &got);
}

// The input goes to whatever window has the focus, so call Focus first when the target matters.
// Ctrl+Delete is sent as Ctrl down, Delete down, Delete up, then Ctrl up in a second batch.
void Program::Keys(WORD vk, bool ctrl, bool shift, bool alt) {
  std::vector<INPUT> in;
  auto key = [&in](WORD k, bool up) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = k;
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back(i);
  };
  if (ctrl) key(VK_CONTROL, false);
  if (shift) key(VK_SHIFT, false);
  if (alt) key(VK_MENU, false);
  key(vk, false);
  key(vk, true);
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  // The modifiers stay down until the key has been handled, as a user's
  // fingers do: the program may ask for the keyboard's state right then.
  DWORD_PTR got = 0;
  // Sent messages are handled ahead of queued input, so WM_NULL alone could be answered before the
  // key; the pause lets the key arrive first.
  Sleep(100);
  SendMessageTimeoutA(main_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kReplyMs, &got);
  in.clear();
  if (alt) key(VK_MENU, true);
  if (shift) key(VK_SHIFT, true);
  if (ctrl) key(VK_CONTROL, true);
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  Sleep(100);
  SendMessageTimeoutA(main_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kReplyMs, &got);
}

void Program::SelectOperator(int index) {
  HWND combo = Item(kOperator);
  SendMessageA(combo, CB_SETCURSEL, index, 0);
  // CB_SETCURSEL does not raise CBN_SELCHANGE, so the page is notified by hand as if the user had
  // chosen the entry.
  SendMessageA(page_, WM_COMMAND, MAKEWPARAM(kOperator, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo));
}

bool Program::TrayIconPresent() const {
  // The shell knows an icon by its window and number: changing it to the
  // tip it already has succeeds only while it is registered.
  NOTIFYICONDATAA probe{};
  probe.cbSize = NOTIFYICONDATAA_V1_SIZE;
  probe.hWnd = main_;
  probe.uID = 3;
  probe.uFlags = NIF_TIP;
  lstrcpynA(probe.szTip, "Tellurio!", sizeof probe.szTip);
  return Shell_NotifyIconA(NIM_MODIFY, &probe) != FALSE;
}

namespace {
constexpr const char* kBrowserCommand = "http\\shell\\open\\command";
}  // namespace

BrowserRegistration::BrowserRegistration(const std::string& command) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kBrowserCommand, 0, KEY_READ, &k) == ERROR_SUCCESS) {
    char old[1024] = {};
    DWORD size = sizeof old - 1;
    had_ = RegQueryValueExA(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old), &size) ==
           ERROR_SUCCESS;
    old_ = old;
    RegCloseKey(k);
  }
  Write(command);
}

BrowserRegistration::~BrowserRegistration() {
  if (had_) {
    Write(old_);
  } else {
    DeleteKeyTree(HKEY_CLASSES_ROOT, "http");
  }
}

void BrowserRegistration::Write(const std::string& value) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, kBrowserCommand, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &k, nullptr) != ERROR_SUCCESS) {
    // A non-fatal failure is recorded, since this runs from the constructor and destructor, where
    // ASSERT macros cannot be used.
    ADD_FAILURE() << "cannot register the browser";
    return;
  }
  // The null name addresses the key's default value, and the size counts the terminating zero, as
  // REG_SZ requires.
  RegSetValueExA(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
}

}  // namespace uitest
