// The dialog side of the test driver, all through the Win32 API: windows
// of another process are found by caption and owner process, posted
// clicks and real input work them, and the exception list is read with
// requests and answers placed in the program's own memory.
#include "dialog_driver.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_util.h"

namespace dlgtest {

HFONT DialogFont() {
  HDC dc = GetDC(nullptr);
  const int height = -MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(nullptr, dc);
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                     "MS Sans Serif");
}

namespace {

// The longest a sent message may wait for its answer, in milliseconds. A program that hangs then
// costs a test five seconds per message instead of stopping the run.
constexpr DWORD kReplyMs = 5000;
// RuleSection in the filter tests spells the same path again as registry file text, so the two
// must change together.
constexpr char kFilterKey[] = "Software\\Quillon\\Tellurio\\Filter";

// Carries the search into FindDialog and the result out of it, since EnumWindows passes a callback
// one LPARAM only.
struct FindContext {
  DWORD pid;
  const char* caption;
  HWND found;
};

// Called by EnumWindows for one top-level window after another: TRUE asks for the next, FALSE
// stops at the match. "#32770" is the system's class for dialogs. A dialog that is created but not
// yet shown is passed over, so WaitDialog keeps polling until it is visible.
BOOL CALLBACK FindDialog(HWND w, LPARAM lp) {
  auto* ctx = reinterpret_cast<FindContext*>(lp);
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  if (std::string(cls) != "#32770" || ProcessOf(w) != ctx->pid || !IsWindowVisible(w)) return TRUE;
  char title[128] = {};
  GetWindowTextA(w, title, sizeof title);
  if (std::string(title) == ctx->caption) {
    ctx->found = w;
    return FALSE;
  }
  return TRUE;
}

// Answers once the window's thread has handled what was sent before.
void Settle(HWND w) {
  DWORD_PTR got = 0;
  // WM_NULL has no effect of its own; what counts is that it is answered only when the thread
  // takes messages again. A time-out is not reported to the caller.
  SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kReplyMs, &got);
}

// The dialog base units of 8-point "MS Sans Serif", as the dialog manager
// works them out for a template with that font.
SIZE BaseUnits() {
  HDC dc = GetDC(nullptr);
  HFONT font = DialogFont();
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  SIZE size{};
  const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32A(dc, kAlphabet, 52, &size);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return SIZE{(size.cx / 26 + 1) / 2, tm.tmHeight};
}

// Adding half the base rounds to the nearest unit, which undoes the rounding made when units
// became pixels. With a base of 6 and 4 units to it, 7 units are 10.5 and so 11 pixels; back
// again, (44 + 3) / 6 = 7. This holds for pixels of 0 and more.
LONG ToUnits(LONG pixels, LONG base, LONG per) {
  return (pixels * per + base / 2) / base;
}

}  // namespace

const char kGatewayOperators[] =
    "SendType:smtp\n\nName:Example Mobile\nType:1\nDomain:sms.example-mobile.net\nSmsLen:160\n\n";
const char kModemOperators[] =
    "SendType:modem\n\nName:Modem Line\nType:1\nDomain:-\nSmsLen:160\n\n";

bool StartPastSplash(uitest::Program& p, const std::string& values) {
  std::string folder;
  for (char c : p.DataDir()) folder += c == '\\' ? std::string("\\\\") : std::string(1, c);
  uitest::ImportReg(uitest::RegFile("\"DataDir\"=\"" + folder + "\"\r\n" + values));
  return p.StartPastSplash();
}

DWORD ProcessOf(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid;
}

// Runs a whole new enumeration on each poll, with found cleared first, so the answer comes from
// the latest pass alone.
HWND WaitDialog(DWORD pid, const char* caption, DWORD ms) {
  FindContext ctx{pid, caption, nullptr};
  uitest::WaitFor(
      [&] {
        ctx.found = nullptr;
        EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&ctx));
        return ctx.found != nullptr;
      },
      ms);
  // A dialog can be visible while its thread is still busy setting it up. Waiting for an answer
  // here keeps callers from reading half-filled controls.
  if (ctx.found != nullptr) Settle(ctx.found);
  return ctx.found;
}

// A hidden window counts as gone even before it is destroyed. What OK stores may therefore come a
// little later, and tests that read the registry after it wait for that separately.
bool WaitGone(HWND w, DWORD ms) {
  return uitest::WaitFor([w] { return IsWindow(w) == FALSE || IsWindowVisible(w) == FALSE; }, ms);
}

// Returns before the click is handled, so the caller has to wait for its effect: a dialog with
// WaitDialog, its end with WaitGone, or a changed row count.
void Click(HWND dialog, int id) {
  PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// On return the click has been handled, unless the time ran out, so the next read sees its result.
// On a button that opens a modal dialog the call would hang until the time-out, because the answer
// comes only when that dialog ends.
void Press(HWND dialog, int id) {
  DWORD_PTR got = 0;
  SendMessageTimeoutA(GetDlgItem(dialog, id), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, kReplyMs, &got);
}

HWND Open(const uitest::Program& p, int button, const char* caption) {
  PostMessageA(p.Item(button), BM_CLICK, 0, 0);
  return WaitDialog(ProcessOf(p.main()), caption);
}

std::string Text(HWND dialog, int id) {
  return uitest::WindowText(GetDlgItem(dialog, id));
}
// Looks at direct children only, in window order. The class name is compared without regard to
// case, as window class names are, and controls without text add no line.
std::string StaticTexts(HWND w) {
  std::string out;
  for (HWND c = GetWindow(w, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[16] = {};
    GetClassNameA(c, cls, sizeof cls);
    if (lstrcmpiA(cls, "Static") != 0) continue;
    const std::string text = uitest::WindowText(c);
    if (!text.empty()) out += text + "\n";
  }
  return out;
}
bool Enabled(HWND dialog, int id) {
  return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE;
}
bool Visible(HWND dialog, int id) {
  return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE;
}
// state stays 0, which reads as not checked, when the control is missing or no answer comes in
// time. The third state of a three-state box also reads as false.
bool Checked(HWND dialog, int id) {
  DWORD_PTR state = 0;
  SendMessageTimeoutA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, kReplyMs,
                      &state);
  return state == BST_CHECKED;
}

// The right and bottom members of the result hold the width and height, not the far corner. A
// horizontal unit is a quarter of the base width and a vertical one an eighth of the base height,
// hence the 4 and 8.
RECT DialogUnits(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  POINT corner{r.left, r.top};
  ScreenToClient(dialog, &corner);
  const SIZE base = BaseUnits();
  return RECT{ToUnits(corner.x, base.cx, 4), ToUnits(corner.y, base.cy, 8),
              ToUnits(r.right - r.left, base.cx, 4), ToUnits(r.bottom - r.top, base.cy, 8)};
}

// The client area starts at 0, 0, so its right and bottom are its size. Caption and frame are left
// out, as they are in a dialog template.
SIZE DialogSize(HWND dialog) {
  RECT r{};
  GetClientRect(dialog, &r);
  const SIZE base = BaseUnits();
  return SIZE{ToUnits(r.right, base.cx, 4), ToUnits(r.bottom, base.cy, 8)};
}

std::vector<std::string> ComboItems(HWND dialog, int id) {
  HWND box = GetDlgItem(dialog, id);
  std::vector<std::string> items;
  const LRESULT n = SendMessageW(box, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    wchar_t wide[256] = {};
    // CB_GETLBTEXT takes no buffer size, so the length is asked first and an item that would
    // overrun wide is left out. The result can then be shorter than the list, and its indexes no
    // longer match those of ComboData.
    if (SendMessageW(box, CB_GETLBTEXTLEN, i, 0) >= 255) continue;
    SendMessageW(box, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(wide));
    char text[512] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    items.emplace_back(text);
  }
  return items;
}

std::vector<LPARAM> ComboData(HWND dialog, int id) {
  HWND box = GetDlgItem(dialog, id);
  std::vector<LPARAM> data;
  const LRESULT n = SendMessageA(box, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) data.push_back(SendMessageA(box, CB_GETITEMDATA, i, 0));
  return data;
}

int ComboSelection(HWND dialog, int id) {
  return static_cast<int>(SendMessageA(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0));
}

void ComboSelect(HWND dialog, int id, int index) {
  HWND box = GetDlgItem(dialog, id);
  SendMessageA(box, CB_SETCURSEL, index, 0);
  // CB_SETCURSEL does not notify the parent. Without this message the dialog would not learn of
  // the new choice.
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
}

void Activate(HWND dialog, HWND focus) {
  const DWORD mine = GetCurrentThreadId();
  const DWORD theirs = GetWindowThreadProcessId(dialog, nullptr);
  // SetActiveWindow and SetFocus work only on windows of the caller's own input queue. While the
  // two threads are attached they share one, and they are parted again before Settle.
  AttachThreadInput(mine, theirs, TRUE);
  SetForegroundWindow(dialog);
  SetActiveWindow(dialog);
  if (focus != nullptr) SetFocus(focus);
  AttachThreadInput(mine, theirs, FALSE);
  Settle(dialog);
}

// GetFocus would see only this thread's windows, so the other thread is asked by its id. The
// answer is null when nothing there has the focus or the call fails.
HWND FocusOf(HWND any_of_program) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(any_of_program, nullptr), &info);
  return info.hwndFocus;
}

// The window given is only used to wait on; the keys go wherever the focus is, so a test calls
// Activate first if that may be elsewhere. Alt goes down before the key and up after it.
void Keys(HWND any_of_program, WORD vk, bool alt) {
  std::vector<INPUT> in;
  auto key = [&in](WORD k, bool up) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = k;
    i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    in.push_back(i);
  };
  if (alt) key(VK_MENU, false);
  key(vk, false);
  key(vk, true);
  if (alt) key(VK_MENU, true);
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  // SendInput returns before the program has read the input, and a sent message can overtake
  // queued keys. Settle alone would therefore come back too early.
  Sleep(150);
  Settle(any_of_program);
}

void MouseClick(POINT screen, bool twice) {
  SetCursorPos(screen.x, screen.y);
  Sleep(50);
  std::vector<INPUT> in;
  for (int i = 0; i < (twice ? 2 : 1); ++i) {
    for (DWORD flag :
         {static_cast<DWORD>(MOUSEEVENTF_LEFTDOWN), static_cast<DWORD>(MOUSEEVENTF_LEFTUP)}) {
      INPUT m{};
      m.type = INPUT_MOUSE;
      m.mi.dwFlags = flag;
      in.push_back(m);
    }
  }
  // Both clicks of a double click go in one call, so they fall within the double-click time and no
  // other input gets between them.
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  Sleep(200);
  // The next click must not make a double click of this one.
  if (!twice) Sleep(GetDoubleClickTime());
}

POINT Centre(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

POINT CloseBox(HWND w) {
  // The point of the caption that the window itself takes for its close box.
  RECT r{};
  GetWindowRect(w, &r);
  for (LONG y = r.top + 2; y < r.top + 4 * GetSystemMetrics(SM_CYCAPTION); y += 2) {
    for (LONG x = r.right - 2; x > (r.left + r.right) / 2; x -= 2) {
      DWORD_PTR hit = 0;
      SendMessageTimeoutA(w, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, kReplyMs, &hit);
      if (hit == HTCLOSE) return POINT{x - 3, y + 3};
    }
  }
  return POINT{r.right + 1000, r.top};
}

std::vector<int> TabCycle(HWND dialog, int first, int most) {
  std::vector<int> ids;
  Activate(dialog, GetDlgItem(dialog, first));
  for (int i = 0; i < most; ++i) {
    HWND f = FocusOf(dialog);
    // A combo box with an edit part has the focus in that part.
    while (f != nullptr && GetParent(f) != dialog) f = GetParent(f);
    ids.push_back(f != nullptr ? GetDlgCtrlID(f) : 0);
    if (i > 0 && ids.back() == first) break;
    Keys(dialog, VK_TAB);
  }
  return ids;
}

// ---- the list view of the program

namespace {
// The request structure lies at the start and has to end before kTextAt. The text takes the 512
// bytes after that, so 1024 of the 4096 are used.
constexpr size_t kRemoteRoom = 4096;
constexpr size_t kTextAt = 512;  // the text buffer follows the request
}  // namespace

// The system does not copy the structures of list view messages between processes, so a pointer in
// one must be valid in the program itself. The structures are laid out as in this process, so
// driver and program must have the same pointer size.
RemoteList::RemoteList(HWND list) : list_(list) {
  process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                         ProcessOf(list));
  if (process_ != nullptr) {
    remote_ = static_cast<char*>(
        VirtualAllocEx(process_, nullptr, kRemoteRoom, MEM_COMMIT, PAGE_READWRITE));
  }
  EXPECT_NE(remote_, nullptr) << "no memory in the program for list requests";
}

RemoteList::~RemoteList() {
  // Releasing needs the process handle, so that is closed last. MEM_RELEASE frees the whole block
  // and demands a size of 0.
  if (remote_ != nullptr) VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
  if (process_ != nullptr) CloseHandle(process_);
}

int RemoteList::Count() const {
  return static_cast<int>(SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0));
}

std::string RemoteList::Cell(int row, int column) const {
  if (remote_ == nullptr) return "<no memory>";
  LVITEMA item{};
  item.iSubItem = column;
  item.pszText = remote_ + kTextAt;
  item.cchTextMax = 512;
  // An empty text is put in place first, so a request that writes nothing reads as empty and not
  // as the cell read before.
  const char empty = '\0';
  WriteProcessMemory(process_, remote_ + kTextAt, &empty, 1, nullptr);
  WriteProcessMemory(process_, remote_, &item, sizeof item, nullptr);
  SendMessageA(list_, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(remote_));
  // One byte more than is read, so the text ends in a zero even if the program filled all 512.
  char text[513] = {};
  ReadProcessMemory(process_, remote_ + kTextAt, text, 512, nullptr);
  return text;
}

std::string RemoteList::ColumnText(int column) const {
  if (remote_ == nullptr) return "<no memory>";
  LVCOLUMNA c{};
  c.mask = LVCF_TEXT;
  c.pszText = remote_ + kTextAt;
  c.cchTextMax = 512;
  WriteProcessMemory(process_, remote_, &c, sizeof c, nullptr);
  if (!SendMessageA(list_, LVM_GETCOLUMNA, column, reinterpret_cast<LPARAM>(remote_))) {
    return "<no column>";
  }
  char text[513] = {};
  ReadProcessMemory(process_, remote_ + kTextAt, text, 512, nullptr);
  return text;
}

int RemoteList::ColumnWidth(int column) const {
  return static_cast<int>(SendMessageA(list_, LVM_GETCOLUMNWIDTH, column, 0));
}

std::vector<Row> RemoteList::Rows() const {
  std::vector<Row> rows;
  for (int i = 0; i < Count(); ++i) {
    Row r;
    r.header = Cell(i, 0);
    r.action = Cell(i, 1);
    const UINT state = static_cast<UINT>(SendMessageA(
        list_, LVM_GETITEMSTATE, i, LVIS_STATEIMAGEMASK | LVIS_FOCUSED | LVIS_SELECTED));
    // The picture's index sits in bits 12 to 15 of the state: 0x3000 gives 3. The filter tests see
    // 3 for an active rule and 2 for a cleared box.
    r.picture = (state & LVIS_STATEIMAGEMASK) >> 12;
    r.focused = (state & LVIS_FOCUSED) != 0;
    r.selected = (state & LVIS_SELECTED) != 0;
    rows.push_back(r);
  }
  return rows;
}

RECT RemoteList::ItemRect(int row, int part) const {
  RECT r{};
  // LVM_GETITEMRECT reads the wanted part from left and then overwrites the rectangle, in
  // coordinates of the list.
  r.left = part;
  if (remote_ == nullptr) return r;
  WriteProcessMemory(process_, remote_, &r, sizeof r, nullptr);
  SendMessageA(list_, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(remote_));
  ReadProcessMemory(process_, remote_, &r, sizeof r, nullptr);
  return r;
}

bool RemoteList::HitFlags(POINT client, int row, UINT* flags) const {
  LVHITTESTINFO hit{};
  hit.pt = client;
  WriteProcessMemory(process_, remote_, &hit, sizeof hit, nullptr);
  const int at =
      static_cast<int>(SendMessageA(list_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(remote_)));
  ReadProcessMemory(process_, remote_, &hit, sizeof hit, nullptr);
  *flags = hit.flags;
  return at == row;
}

// Tries one pixel after another along the middle of the row until the list reports its state
// picture there. If the first hit is at x = 2, the point is at 6. With no hit in 40 pixels it
// stays 8 pixels from the left edge.
POINT RemoteList::OnPicture(int row) const {
  const RECT bounds = ItemRect(row, LVIR_BOUNDS);
  const LONG y = (bounds.top + bounds.bottom) / 2;
  POINT p{bounds.left + 8, y};
  for (LONG x = bounds.left; x < bounds.left + 40; ++x) {
    UINT flags = 0;
    if (HitFlags(POINT{x, y}, row, &flags) && (flags & LVHT_ONITEMSTATEICON) != 0) {
      p.x = x + 4;  // well inside the picture
      break;
    }
  }
  ClientToScreen(list_, &p);
  return p;
}

POINT RemoteList::OnLabel(int row) const {
  const RECT label = ItemRect(row, LVIR_LABEL);
  POINT p{label.left + 10, (label.top + label.bottom) / 2};
  ClientToScreen(list_, &p);
  return p;
}

void Picture(HWND w, const std::string& name) {
  RECT r{};
  GetWindowRect(w, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return;
  Settle(w);
  // The pixels are copied from the screen, not from the window, so it is painted anew and given
  // time to appear. Whatever covers the window gets into the picture.
  RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  Sleep(300);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);
  // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes (15 +
  // 3) & ~3 = 16.
  const DWORD stride = static_cast<DWORD>((width * 3 + 3) & ~3);
  const DWORD size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // Pixels of 24 bits need no colour table, so they follow the two headers directly, at 14 + 40 =
  // 54.
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  std::string data(reinterpret_cast<const char*>(&file), sizeof file);
  data.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  data.append(static_cast<const char*>(bits), size);
  const std::string folder = std::string(TELLURIO_BINARY_DIR) + "/pictures";
  CreateDirectoryA(testutil::HostPath(folder).c_str(), nullptr);
  testutil::WriteFile(testutil::HostPath(folder + "/" + name + ".bmp"), data);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
}

std::vector<std::string> RuleKeys() {
  std::vector<std::string> names;
  HKEY key;
  // A missing key reads the same as a key without rules.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kFilterKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    char name[80];
    // The call replaces n with the length of the name, so the full size is set again for each
    // subkey.
    DWORD n = sizeof name;
    if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name);
  }
  RegCloseKey(key);
  return names;
}

std::string RuleValue(const std::string& rule, const char* name) {
  const std::string path = std::string(kFilterKey) + "\\" + rule;
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return "<no key>";
  }
  char text[256] = {};
  // The last byte is held back because registry text need not end in a zero. A value that does not
  // fit fails the query and reads as "<missing>".
  DWORD size = sizeof text - 1, type = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  // A value of another type counts as missing too, so a test that finds its text also proves it
  // was stored as text.
  if (rc != ERROR_SUCCESS || type != REG_SZ) return "<missing>";
  return text;
}

}  // namespace dlgtest
