// Driving setup.exe's windows from a test; see driver.h.
#if defined(_WIN32)
#include "driver.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace setuptest {

// Ends a process that is still running, so that its windows do not disturb a later test. There is
// no handle after a failed launch or a move, and then nothing to do.
Process::~Process() {
  if (!pi_.hProcess) return;
  // A wait of 0 only asks whether the process has ended.
  if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
  CloseHandle(pi_.hProcess);
  CloseHandle(pi_.hThread);
}

Process::Process(Process&& other) noexcept : pi_(other.pi_) {
  // The source gives up its handles. Otherwise its destructor would end the process and close
  // handles that now belong to the new object.
  other.pi_ = {};
}

// Returns the exit code, or STILL_ACTIVE when the process has not ended within ms or was never
// started.
DWORD Process::Wait(DWORD ms) {
  if (!pi_.hProcess) return STILL_ACTIVE;
  if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return STILL_ACTIVE;
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(pi_.hProcess, &code);
  return code;
}

// A failed start gives a Process without a handle, for which Wait returns STILL_ACTIVE at once.
Process Launch(const std::string& command_line, const std::string& cwd) {
  Process p;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  // CreateProcess wants a command line it may write to, so the string is copied and given its
  // closing zero.
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      cwd.empty() ? nullptr : cwd.c_str(), &si, &p.pi_))
    p.pi_ = {};
  return p;
}

namespace {

// Passed through EnumWindows as its LPARAM: the first three fields are the search, found is the
// answer. A null title matches any title.
struct FindState {
  DWORD pid;  // 0: any process
  const char* cls;
  const char* title;
  HWND found;
};

// TRUE goes on to the next window, FALSE stops at the first match. Class and title must match
// exactly, including case, and a window not yet shown is passed over.
BOOL CALLBACK FindProc(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<FindState*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (s->pid && pid != s->pid) return TRUE;
  char cls[128], title[256];
  GetClassNameA(w, cls, sizeof cls);
  if (std::strcmp(cls, s->cls) != 0) return TRUE;
  if (s->title) {
    GetWindowTextA(w, title, sizeof title);
    if (std::strcmp(title, s->title) != 0) return TRUE;
  }
  if (!IsWindowVisible(w)) return TRUE;
  s->found = w;
  return FALSE;
}

HWND Find(DWORD pid, const char* cls, const char* title) {
  FindState s = {pid, cls, title, nullptr};
  // The return value is of no use here: EnumWindows also returns 0 when the callback stops it on a
  // match.
  EnumWindows(FindProc, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND WaitFor(DWORD pid, const char* cls, const char* title, DWORD ms) {
  // Looks before the first sleep and once more after the last. With ms 100 it looks at 0, 50 and
  // 100; with ms 0 it looks just once.
  for (DWORD waited = 0;; waited += 50) {
    if (HWND w = Find(pid, cls, title)) return w;
    if (waited >= ms) return nullptr;
    Sleep(50);
  }
}

// Collects one line per label. Class names ignore case in Windows, and labels without text, such
// as icons, add no empty line.
BOOL CALLBACK StaticTextProc(HWND w, LPARAM lp) {
  char cls[64];
  GetClassNameA(w, cls, sizeof cls);
  if (lstrcmpiA(cls, "Static") != 0) return TRUE;
  char text[1024];
  GetWindowTextA(w, text, sizeof text);
  if (text[0]) *reinterpret_cast<std::string*>(lp) += std::string(text) + "\n";
  return TRUE;
}

BOOL CALLBACK TextProc(HWND w, LPARAM lp) {
  char text[1024];
  GetWindowTextA(w, text, sizeof text);
  if (text[0]) *reinterpret_cast<std::string*>(lp) += std::string(text) + "\n";
  return TRUE;
}

struct ChildState {
  int id;
  HWND found;
};

// EnumChildWindows also visits children of children, so FindChild reaches controls in a nested
// dialog, which GetDlgItem on the outer window would not.
BOOL CALLBACK ChildProc(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<ChildState*>(lp);
  if (GetDlgCtrlID(w) == s->id) {
    s->found = w;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND WaitWindow(const Process& p, const char* cls, const char* title, DWORD ms) {
  return WaitFor(p.Id(), cls, title, ms);
}

HWND WaitAnyWindow(const char* cls, const char* title, DWORD ms) {
  return WaitFor(0, cls, title, ms);
}

// A single look without waiting, for checking that a window is absent.
bool HasWindow(const Process& p, const char* cls, const char* title) {
  return Find(p.Id(), cls, title) != nullptr;
}

// A hidden window counts as gone, just like a destroyed one.
bool WaitGone(HWND w, DWORD ms) {
  for (DWORD waited = 0; IsWindow(w) && IsWindowVisible(w); waited += 50) {
    if (waited >= ms) return false;
    Sleep(50);
  }
  return true;
}

std::string ChildTexts(HWND w) {
  std::string out;
  EnumChildWindows(w, TextProc, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::string StaticTexts(HWND w) {
  std::string out;
  EnumChildWindows(w, StaticTextProc, reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND FindChild(HWND w, int id) {
  ChildState s = {id, nullptr};
  EnumChildWindows(w, ChildProc, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

void Click(HWND w, int id) {
  // Posted rather than sent: if the click opens a modal box, a sent message would not return until
  // that box closed, and the test could never answer it.
  PostMessageA(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(w, id)));
}

// Sends WM_GETTEXT because GetWindowText does not fetch the text of a control in another process.
// The system carries the buffer across. If the window does not answer within ten seconds, the
// zeroed buffer gives an empty string.
std::string EditText(HWND edit) {
  char text[1024] = {};
  SendMessageTimeoutA(edit, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_BLOCK,
                      10000, nullptr);
  return text;
}

void SetEditText(HWND edit, const std::string& text) {
  SendMessageTimeoutA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_BLOCK,
                      10000, nullptr);
}

// Copies from the screen, not from the window, so anything lying over the window is in the picture
// too.
bool SaveWindowPicture(HWND w, const std::string& path) {
  RECT r;
  if (!GetWindowRect(w, &r)) return false;
  const int width = r.right - r.left, height = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  // A positive height stores the bottom row first, the usual order in a BMP file, so the bits can
  // be written as they are.
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  // GDI may hold drawing calls back in a batch; they must be finished before bits is read
  // directly.
  GdiFlush();
  // Rows are padded to a multiple of 4 bytes: a width of 101 needs 303 bytes and takes (303 + 3) &
  // ~3 = 304.
  const DWORD stride = (width * 3 + 3) & ~3u;
  BITMAPFILEHEADER fh = {};
  // The letters "BM", low byte first, which open a BMP file.
  fh.bfType = 0x4d42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + stride * height;
  bool ok = false;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 &&
         std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
         std::fwrite(bits, stride * height, 1, f) == 1;
    std::fclose(f);
  }
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

// Runs a command and returns its standard output and error together, in the order written. The
// result is empty when the pipe or the process cannot be created.
std::string RunCapture(const std::string& command_line) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE rd, wr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return "";
  // The pipe's handles are made inheritable for the child's sake, but it needs only the write end.
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = wr;
  si.hStdError = wr;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  const BOOL ok =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  // This process must drop its own write end before reading. While it stays open, ReadFile would
  // not report the end of the output, and the loop would hang.
  CloseHandle(wr);
  std::string out;
  if (ok) {
    char buf[4096];
    DWORD got;
    while (ReadFile(rd, buf, sizeof buf, &got, nullptr) && got) out.append(buf, got);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(rd);
  return out;
}

// The outputs are set only when loading and both reads succeed; otherwise they keep what they
// held.
bool ReadShortcut(const std::string& lnk, std::string* target, std::string* args) {
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  bool ok = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // IPersistFile takes wide characters only.
      WCHAR wide[MAX_PATH];
      MultiByteToWideChar(CP_ACP, 0, lnk.c_str(), -1, wide, MAX_PATH);
      char path[MAX_PATH] = {}, arguments[MAX_PATH] = {};
      // SLGP_RAWPATH returns the path as stored in the link, with environment variables left
      // unexpanded.
      if (SUCCEEDED(file->Load(wide, STGM_READ)) &&
          SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
          SUCCEEDED(link->GetArguments(arguments, MAX_PATH))) {
        *target = path;
        *args = arguments;
        ok = true;
      }
      file->Release();
    }
    link->Release();
  }
  // Both interfaces have been released by now, as they must be before COM is closed.
  CoUninitialize();
  return ok;
}

bool ReadShortcutDetails(const std::string& lnk, ShortcutDetails* out) {
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  bool ok = false;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      WCHAR wide[MAX_PATH];
      MultiByteToWideChar(CP_ACP, 0, lnk.c_str(), -1, wide, MAX_PATH);
      char description[MAX_PATH] = {}, icon[MAX_PATH] = {}, dir[MAX_PATH] = {};
      int index = -1;
      if (SUCCEEDED(file->Load(wide, STGM_READ)) &&
          SUCCEEDED(link->GetDescription(description, MAX_PATH)) &&
          SUCCEEDED(link->GetIconLocation(icon, MAX_PATH, &index)) &&
          SUCCEEDED(link->GetWorkingDirectory(dir, MAX_PATH))) {
        out->description = description;
        out->icon_path = icon;
        out->icon_index = index;
        out->working_dir = dir;
        // The file's own header (the ShowCommand field at byte 60), as the
        // shell reads it at logon: Wine's link object does not give it back.
        FILE* f = std::fopen(lnk.c_str(), "rb");
        if (f) {
          unsigned char head[64] = {};
          if (std::fread(head, 1, sizeof head, f) == sizeof head)
            out->show = head[60] | (head[61] << 8) | (head[62] << 16) | (head[63] << 24);
          std::fclose(f);
        }
        ok = true;
      }
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return ok;
}

namespace {

// Copies a screen area, or what dc holds when it is given, into pixels.
std::vector<unsigned> Pixels(HDC from, int x, int y, int width, int height) {
  std::vector<unsigned> out;
  // An empty area gives an empty result, which BoxIcon takes as a reason to try again.
  if (width <= 0 || height <= 0) return out;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top row first
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp) {
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, width, height, from ? from : screen, x, y, SRCCOPY);
    GdiFlush();
    const unsigned* p = static_cast<const unsigned*>(bits);
    // The top byte of a 32 bit pixel is no part of the colour and may vary. Without it pixels
    // compare as plain 0xRRGGBB values.
    for (int i = 0; i < width * height; ++i) out.push_back(p[i] & 0xFFFFFFu);
    SelectObject(mem, old);
    DeleteObject(bmp);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}

BOOL CALLBACK IconStaticProc(HWND w, LPARAM lp) {
  char cls[64];
  GetClassNameA(w, cls, sizeof cls);
  // The type in the low style bits is a number, not a set of flags, so it is masked out and
  // compared whole.
  if (lstrcmpiA(cls, "Static") == 0 && (GetWindowLongA(w, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    *reinterpret_cast<HWND*>(lp) = w;
    return FALSE;
  }
  return TRUE;
}

// The system icon id drawn on a background of colour bg, as pixels.
std::vector<unsigned> IconPixels(LPCSTR id, int width, int height, unsigned bg) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT r = {0, 0, width, height};
  // bg is 0xRRGGBB as Pixels returns it, while a COLORREF keeps red in the low byte, so the parts
  // are taken out and put together by RGB.
  HBRUSH brush = CreateSolidBrush(RGB((bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF));
  FillRect(mem, &r, brush);
  DeleteObject(brush);
  // LoadIcon returns a shared system icon, which must not be destroyed.
  DrawIconEx(mem, 0, 0, LoadIconA(nullptr, id), width, height, 0, nullptr, DI_NORMAL);
  std::vector<unsigned> out = Pixels(mem, 0, 0, width, height);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return out;
}

}  // namespace

std::vector<unsigned> ScreenPixels(int x, int y, int width, int height) {
  return Pixels(nullptr, x, y, width, height);
}

// Tells which system icon a message box shows by comparing its picture on the screen with each
// candidate. Gives "none" without an icon control and "unknown" when no candidate stands out.
std::string BoxIcon(HWND box) {
  HWND icon = nullptr;
  EnumChildWindows(box, IconStaticProc, reinterpret_cast<LPARAM>(&icon));
  if (!icon) return "none";
  const struct {
    LPCSTR id;
    const char* name;
  } icons[] = {{IDI_HAND, "error"},
               {IDI_EXCLAMATION, "warning"},
               {IDI_ASTERISK, "information"},
               {IDI_QUESTION, "question"}};
  // The box may not be painted yet when it is found: look again a while.
  for (int attempt = 0; attempt < 40; ++attempt, Sleep(50)) {
    RECT r;
    GetClientRect(icon, &r);
    POINT at = {0, 0};
    ClientToScreen(icon, &at);
    const std::vector<unsigned> shown = ScreenPixels(at.x, at.y, r.right, r.bottom);
    if (shown.empty()) continue;
    // An icon's corner is transparent: it shows the box's own background.
    const unsigned bg = shown[0];
    // The icon whose picture differs least, when it is clearly the nearest.
    long long best = -1, second = -1;
    const char* name = nullptr;
    for (const auto& candidate : icons) {
      // Drawn at the same size on the same background, so the transparent parts match and only the
      // icon itself counts.
      const std::vector<unsigned> drawn = IconPixels(candidate.id, r.right, r.bottom, bg);
      long long diff = 0;
      for (size_t i = 0; i < shown.size() && i < drawn.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
          // Adds up the difference of each colour byte; the shift picks blue, green, then red.
          const int a = (shown[i] >> shift) & 0xFF, b = (drawn[i] >> shift) & 0xFF;
          diff += a > b ? a - b : b - a;
        }
      // A new best pushes the old one down to second. Differences of 900, 100 and 500 end with
      // best 100 and second 500.
      if (best < 0 || diff < best) {
        second = best;
        best = diff;
        name = candidate.name;
      } else if (second < 0 || diff < second) {
        second = diff;
      }
    }
    // The best must be less than a quarter of the second: 100 * 4 < 500 passes. An unpainted box
    // is about equally far from several icons, so it leads to another look.
    if (name && best * 4 < second) return name;
  }
  return "unknown";
}

namespace {
// RegDeleteKey refuses a key that has subkeys, so these are deleted first, depth first.
void DeleteKey(HKEY parent, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    char sub[256];
    // Always index 0: each deletion moves the remaining subkeys down, and a rising index would
    // skip some.
    while (RegEnumKeyA(key, 0, sub, sizeof sub) == ERROR_SUCCESS) {
      DeleteKey(key, sub);
      HKEY check;
      if (RegOpenKeyExA(key, sub, 0, KEY_READ, &check) == ERROR_SUCCESS) {
        RegCloseKey(check);
        break;  // could not be deleted: stop rather than loop
      }
    }
    RegCloseKey(key);
  }
  // Also reached when the key could not be opened. For a missing key the call just fails, and the
  // result is ignored.
  RegDeleteKeyA(parent, name);
}
}  // namespace

// True for files and folders alike.
bool PathExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DeleteMachineKey(const std::string& key) {
  DeleteKey(HKEY_LOCAL_MACHINE, key.c_str());
}

void DeleteUserKey(const std::string& key) {
  DeleteKey(HKEY_CURRENT_USER, key.c_str());
}

std::string ShellFolder(int csidl) {
  char path[MAX_PATH] = {};
  // FALSE asks not to create the folder. On failure path stays empty, which callers can test for.
  SHGetSpecialFolderPathA(nullptr, path, csidl, FALSE);
  return path;
}

namespace {

struct FakeStart {
  const char* cls;
  const char* title;
  HANDLE ready;
};

// A window belongs to the thread that creates it, and that thread must handle its messages. A
// thread of its own keeps the window responsive while the test is busy running a script.
DWORD WINAPI FakeThread(void* arg) {
  auto* s = static_cast<FakeStart*>(arg);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = s->cls;
  RegisterClassA(&wc);
  // Created without WS_VISIBLE and never shown, so Find in this file would pass over it.
  HWND w = CreateWindowExA(0, s->cls, s->title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                           nullptr, wc.hInstance, nullptr);
  // Signalled only after the creation call, so the constructor cannot return before the window is
  // there to be found.
  SetEvent(s->ready);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  // Only the thread that made a window can destroy it, so this is done here and not in the
  // destructor.
  DestroyWindow(w);
  UnregisterClassA(s->cls, wc.hInstance);
  return 0;
}

}  // namespace

FakeWindow::FakeWindow(const char* cls, const char* title) {
  FakeStart s = {cls, title, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  thread_ = CreateThread(nullptr, 0, FakeThread, &s, 0, &thread_id_);
  WaitForSingleObject(s.ready, 10000);
  CloseHandle(s.ready);
}

FakeWindow::~FakeWindow() {
  // WM_QUIT makes GetMessage return 0, which ends the thread's loop. PostQuitMessage would reach
  // only the calling thread.
  PostThreadMessageA(thread_id_, WM_QUIT, 0, 0);
  // Waits for the thread to clean up, so that a later check does not still find the window.
  WaitForSingleObject(thread_, 10000);
  CloseHandle(thread_);
}

}  // namespace setuptest
#endif
