// The main window and its tray icon. All of it runs on the user-interface
// thread; the worker is seen only through Busy and RequestCheck.
#include "ui/main_window.h"

#include <cstdio>

#include "core/app_state.h"
#include "core/config.h"
#include "core/event_log.h"
#include "core/message_table.h"
#include "core/text.h"
#include "scheduler/worker.h"
#include "ui/log_window.h"
#include "ui/resource.h"
#include "ui/splash.h"

namespace ui {

namespace {

// WinMain keeps its own copy of this name for finding a running instance and for unregistering the
// class, so the two strings have to stay equal.
constexpr char kMainClass[] = "SMS_MainWindow";
constexpr UINT_PTR kTrayTimer = 11;
// The longest time, in milliseconds, that the tray can be without the icon after the shell has
// lost it: each tick of the timer puts it back.
constexpr UINT kTrayMs = 7000;
constexpr UINT kTrayId = 3;
constexpr UINT kTrayFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
constexpr int kTabFontPoints = 8;
// The placement of a first start, before the window grows to its minimum.
constexpr core::WindowPlacement kDefaultPlacement{60, 40, 200, 300};

// Set once and not reset. A plain bool is enough because both callers of StopOnce, the
// WM_ENDSESSION handler and WinMain, run on the user-interface thread.
bool g_stopped = false;

}  // namespace

CMainWindow& MainWindow() {
  static CMainWindow window;
  return window;
}

// Called when the session ends and again after the message loop. The flag is set before the work
// starts, so a second call returns at once, even one made while StopAndSave is still running.
void StopOnce() {
  if (g_stopped) return;
  g_stopped = true;
  scheduler::StopAndSave();
}

// Fills in the part of the tray data that needs no window. The icon and the window handle follow
// in OnCreate, and later calls to the shell work on copies of tray_ so that their flag changes do
// not stick. The V1 size selects the old callback form, in which lParam is the plain mouse
// message; the WM_TRAYICON case relies on that.
CMainWindow::CMainWindow() {
  tray_.cbSize = NOTIFYICONDATAA_V1_SIZE;
  tray_.uID = kTrayId;
  tray_.uFlags = kTrayFlags;
  tray_.uCallbackMessage = WM_TRAYICON;
  core::CopyText(tray_.szTip, sizeof tray_.szTip, core::Msg(2));
}

CMainWindow::~CMainWindow() = default;

// Has to succeed before Create, which names this class. On failure it shows the system's error and
// returns 0, which WinMain takes as a failed start.
ATOM CMainWindow::RegisterClass() {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.cbWndExtra = sizeof(void*);
  wc.lpfnWndProc = CBoundWindow::StaticProc;
  wc.hInstance = CApplication::Instance();
  wc.hIcon = LoadIconA(CApplication::ResourceInstance(), MAKEINTRESOURCEA(IDI_TELLURIO));
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Windows takes a system colour as a class brush only when 1 is added to its index.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainClass;
  ATOM atom = RegisterClassExA(&wc);
  if (atom == 0) {
    // Read before anything else is called, since a later system call may replace the error code.
    const DWORD err = GetLastError();
    char text[300];
    std::snprintf(
        text, sizeof text,
        "Failed to register window class.\r\n\r\nCMainWindow::RegisterClass() function has "
        "failed.GetLastError() returned %lu (%#.8lx).",
        static_cast<unsigned long>(err), static_cast<unsigned long>(err));
    MessageBoxA(nullptr, text, "RegisterClassEx", MB_ICONERROR);
  }
  return atom;
}

// Chooses the placement before the window exists: the stored one if the configuration loads, else
// the default. It is written back to the shared settings, and the lock is released before
// CreateBound, because creating the window sends move and size messages whose handlers take the
// same lock.
bool CMainWindow::Create(HWND parent, int show) {
  core::LockSettings();
  core::Settings& s = core::SharedSettings();
  const bool loaded = core::ConfigLoadEarly(s);
  core::WindowPlacement p =
      loaded ? core::PlaceWindow(true, s.config, GetSystemMetrics(SM_CXFULLSCREEN),
                                 GetSystemMetrics(SM_CYFULLSCREEN))
             : kDefaultPlacement;
  s.config.WinPosX = p.x;
  s.config.WinPosY = p.y;
  s.config.WinSizeX = p.width;
  s.config.WinSizeY = p.height;
  core::UnlockSettings();
  if (!CreateBound(kMainClass, core::Msg(2), WS_OVERLAPPEDWINDOW, p.x, p.y, p.width, p.height,
                   parent, nullptr)) {
    return false;
  }
  ShowWindow(window_, show);
  return true;
}

// Maps page 0 to Settings and page 1 to the log. Any other number, such as the -1 held before the
// first selection, gives null, so callers test the result.
HWND CMainWindow::PageWindow(int page) const {
  if (page == 0) return page_.Handle();
  if (page == 1) return log_;
  return nullptr;
}

LRESULT CMainWindow::OnCreate(const CREATESTRUCTA* cs) {
  HINSTANCE res = CApplication::ResourceInstance();
  accelerators_ = LoadAcceleratorsA(res, MAKEINTRESOURCEA(IDR_ACCELERATORS));
  tray_.hIcon = static_cast<HICON>(
      LoadImageA(res, MAKEINTRESOURCEA(IDI_TELLURIO), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
  tray_.hWnd = window_;
  NOTIFYICONDATAA add = tray_;
  add.uFlags &= kTrayFlags;
  Shell_NotifyIconA(NIM_ADD, &add);
  SetTimer(window_, kTrayTimer, kTrayMs, nullptr);

  RECT tab_rect{2, 2, cs->cx - 22, cs->cy - 22};
  if (!tabs_.CreateTabs(WS_CHILD | WS_CLIPSIBLINGS, tab_rect, this, IDC_TABS)) return -1;
  TCITEMA item{};
  item.mask = TCIF_TEXT | TCIF_PARAM;
  item.pszText = const_cast<LPSTR>(core::Msg(87));
  item.lParam = 0;
  SendMessageA(tabs_.Handle(), TCM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
  item.pszText = const_cast<LPSTR>(core::Msg(88));
  item.lParam = 1;
  SendMessageA(tabs_.Handle(), TCM_INSERTITEMA, 1, reinterpret_cast<LPARAM>(&item));
  HDC dc = GetDC(tabs_.Handle());
  if (dc != nullptr) {
    const int height = -MulDiv(kTabFontPoints, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(tabs_.Handle(), dc);
    HFONT font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
    if (font != nullptr)
      SendMessageA(tabs_.Handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }

  if (!page_.CreateModeless(IDD_CONFIG_PAGE, this)) return -1;
  log_ = LogWindowCreate(CApplication::Instance(), window_);
  if (log_ == nullptr) return -1;
  // The pages lie on the tab control: below them in the order of siblings,
  // its own painting (after every resize, maximise and restore) leaves
  // them alone instead of covering them until each control is redrawn.
  SetWindowPos(tabs_.Handle(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  RECT client;
  GetClientRect(window_, &client);
  const int nc_width = cs->cx - client.right;
  const int nc_height = cs->cy - client.bottom;
  RECT page;
  GetWindowRect(page_.Handle(), &page);
  InflateRect(&page, 4, 8);
  SendMessageA(tabs_.Handle(), TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&page));
  min_width_ = nc_width + (page.right - page.left);
  min_height_ = nc_height + (page.bottom - page.top);
  if (cs->cx < min_width_ || cs->cy < min_height_) {
    MoveWindow(window_, (GetSystemMetrics(SM_CXSCREEN) - min_width_) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - min_height_) / 2, min_width_, min_height_, TRUE);
  }
  current_ = -1;
  SelectPage(0);
  ShowWindow(tabs_.Handle(), SW_SHOW);
  ShowSplash(window_);
  return 0;
}

void CMainWindow::OnDestroy() {
  page_.Destroy();
  if (log_ != nullptr) DestroyWindow(log_);
  log_ = nullptr;
  if (tabs_.Handle() != nullptr) {
    // The font was made in OnCreate and setting it did not hand it over. Its handle is fetched
    // while the control still exists, and it is deleted only after the control that uses it is
    // gone.
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(tabs_.Handle(), WM_GETFONT, 0, 0));
    tabs_.Destroy();
    if (font != nullptr) DeleteObject(font);
  }
  // The timer is stopped before the icon is removed, because its handler adds the icon again when
  // the shell does not know it.
  KillTimer(window_, kTrayTimer);
  if (tray_.hIcon != nullptr) {
    NOTIFYICONDATAA del = tray_;
    del.uFlags = 0;
    Shell_NotifyIconA(NIM_DELETE, &del);
    DestroyIcon(tray_.hIcon);
    tray_.hIcon = nullptr;
  }
  // Ends the message loop in WinMain with exit code 0; saving and stopping the worker follow
  // there.
  PostQuitMessage(0);
}

// Records the outer rectangle as position and size. The rectangle is read before the lock is
// taken, and if that fails the stored values stay as they were.
void CMainWindow::StorePlacement() {
  RECT r;
  if (!GetWindowRect(window_, &r)) return;
  core::LockSettings();
  core::Config& c = core::SharedSettings().config;
  c.WinPosX = r.left;
  c.WinPosY = r.top;
  c.WinSizeX = r.right - r.left;
  c.WinSizeY = r.bottom - r.top;
  core::UnlockSettings();
}

void CMainWindow::OnSize(WPARAM kind) {
  if (kind == SIZE_MINIMIZED || kind == SIZE_MAXIMIZED) {
    // A minimised or maximised window stores markers in place of its real rectangle: position -1
    // with size 0 for minimised, and -1 throughout for maximised.
    const int32_t pos = -1, size = kind == SIZE_MINIMIZED ? 0 : -1;
    core::LockSettings();
    core::Config& c = core::SharedSettings().config;
    c.WinPosX = c.WinPosY = pos;
    c.WinSizeX = c.WinSizeY = size;
    core::UnlockSettings();
  } else {
    StorePlacement();
  }
  if (kind == SIZE_MINIMIZED && HasTrayShell) {
    ShowWindow(window_, SW_HIDE);
    return;
  }
  RECT client;
  GetClientRect(window_, &client);
  MoveWindow(tabs_.Handle(), 4, 8, client.right - 8, client.bottom - 16, TRUE);
  RECT page;
  GetWindowRect(page_.Handle(), &page);
  const int w = page.right - page.left, h = page.bottom - page.top;
  // Only the left and top of the result are used: how far the tabs' display area lies inside the
  // control. The control itself sits at 4, 8 in the window, so an offset of 4, 24 puts the page at
  // 8, 32. The page keeps its own size, while the log is stretched to fill the tab area.
  RECT display{0, 0, w, h};
  SendMessageA(tabs_.Handle(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
  const int dl = display.left, dt = display.top;
  MoveWindow(page_.Handle(), dl + 4, dt + 8, w, h, TRUE);
  RECT tab_client;
  GetClientRect(tabs_.Handle(), &tab_client);
  MoveWindow(log_, dl + 4, dt + 8, tab_client.right - dl - 4, tab_client.bottom - dt - 4, TRUE);
}

// Returns the page that was current before the call. TCM_SETCURSEL does not notify the parent, so
// the notification is sent by hand and OnNotify does the switch, the same way as for a click on a
// tab.
int CMainWindow::SelectPage(int page) {
  if (page == current_ || window_ == nullptr) return current_;
  const int previous = current_;
  SendMessageA(tabs_.Handle(), TCM_SETCURSEL, page, 0);
  NMHDR header{};
  header.hwndFrom = tabs_.Handle();
  header.idFrom = IDC_TABS;
  header.code = TCN_SELCHANGE;
  SendMessageA(window_, WM_NOTIFY, IDC_TABS, reinterpret_cast<LPARAM>(&header));
  return previous;
}

// Fills the page from the configuration once; later calls do nothing, so they cannot overwrite
// what the user has typed.
void CMainWindow::InitSettingsPage() {
  if (settings_read_) return;
  settings_read_ = true;
  page_.ReadConfig();
}

// Handles only a selection change from our own tab control and returns false for the rest. The new
// page number comes from the selected tab; the old page is hidden before the new one is shown.
bool CMainWindow::OnNotify(WPARAM, NMHDR* header, LRESULT* result) {
  if (result != nullptr) *result = 0;
  if (header == nullptr || header->code != TCN_SELCHANGE || header->hwndFrom != tabs_.Handle() ||
      window_ == nullptr) {
    return false;
  }
  const LRESULT selected = SendMessageA(tabs_.Handle(), TCM_GETCURSEL, 0, 0);
  if (selected < 0) return true;
  TCITEMA item{};
  item.mask = TCIF_PARAM;
  if (!SendMessageA(tabs_.Handle(), TCM_GETITEMA, selected, reinterpret_cast<LPARAM>(&item))) {
    return true;
  }
  const int page = static_cast<int>(item.lParam);
  if (page == current_) return true;
  if (HWND old = PageWindow(current_)) ShowWindow(old, SW_HIDE);
  current_ = page;
  HWND now = PageWindow(current_);
  if (now != nullptr) {
    ShowWindow(now, SW_SHOW);
    // Someone walking the tabs with the arrow keys keeps the focus on the tabs; otherwise it moves
    // into the page that was just shown.
    if (GetFocus() != tabs_.Handle()) SetFocus(now);
  }
  return true;
}

// Serves both the accelerators and the tray menu, which share these identifiers. True ends the
// message; false passes it to the default window procedure.
bool CMainWindow::OnCommand(WPARAM wparam, LPARAM) {
  switch (LOWORD(wparam)) {
    case ID_CLEAR_LOGS:
      core::EventLogClear();
      return true;
    case ID_PAGE_SETTINGS:
      SelectPage(0);
      return true;
    case ID_PAGE_LOGS:
      SelectPage(1);
      return true;
    case ID_EXIT:
      PostMessageA(window_, WM_CLOSE, 0, 0);
      return false;
    case ID_CHECK_NOW:
      scheduler::RequestCheck();
      return true;
    default:
      return false;
  }
}

// The order decides who gets a key: the base class, page switching, Tab from the tabs into the
// page, the accelerators, and last the Settings page, which is asked only while it is the current
// one.
bool CMainWindow::PreTranslateMessage(MSG* msg) {
  if (CWindow::PreTranslateMessage(msg)) return true;
  if (window_ == nullptr) return false;
  if (msg->message == WM_KEYDOWN && GetAsyncKeyState(VK_CONTROL) < 0 &&
      (msg->wParam == VK_TAB || msg->wParam == VK_NEXT || msg->wParam == VK_PRIOR)) {
    // Two pages: the next and the previous page are the other one.
    SelectPage(current_ == 0 ? 1 : 0);
  } else if (msg->message == WM_KEYDOWN && msg->wParam == VK_TAB && GetFocus() == tabs_.Handle()) {
    if (HWND page = PageWindow(current_)) {
      SetFocus(page);
      return true;
    }
  }
  if (accelerators_ != nullptr && TranslateAcceleratorA(window_, accelerators_, msg)) return true;
  if (current_ == 0) return page_.PreTranslateMessage(msg);
  return false;
}

void CMainWindow::ShowTrayMenu() {
  HMENU menu = CreatePopupMenu();
  POINT at{};
  GetCursorPos(&at);
  // Without the foreground, the menu would stay open when the user clicks elsewhere. The empty
  // message posted at the end belongs to the same rule and lets the next menu open properly.
  SetForegroundWindow(window_);
  if (menu != nullptr) {
    const UINT check = core::App().Busy.load() != 0 ? MF_GRAYED : MF_ENABLED;
    AppendMenuA(menu, MF_STRING | check, ID_CHECK_NOW, core::Msg(89));
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, ID_EXIT, core::Msg(90));
    // The choice is not returned here; it arrives at this window as WM_COMMAND and goes through
    // OnCommand.
    TrackPopupMenu(menu, 0, at.x, at.y, 0, window_, nullptr);
    DestroyMenu(menu);
  } else {
    MessageBeep(MB_OK);
  }
  PostMessageA(window_, WM_NULL, 0, 0);
}

LRESULT CMainWindow::WindowProc(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      return OnCreate(reinterpret_cast<CREATESTRUCTA*>(lparam));
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_MOVE:
      StorePlacement();
      return 0;
    case WM_SIZE:
      OnSize(wparam);
      return 0;
    case WM_SETFOCUS:
      // wparam is the window losing the focus, and 0 when it came from outside this thread. In
      // that case the tabs get the focus, otherwise the current page does.
      if (wparam == 0 || GetFocus() == tabs_.Handle()) {
        SetFocus(tabs_.Handle());
      } else if (HWND page = PageWindow(current_)) {
        SetFocus(page);
      }
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // The limits are only raised. Before OnCreate has measured the page they are 0, and the
      // system's own minimum stands.
      if (info->ptMinTrackSize.x < min_width_) info->ptMinTrackSize.x = min_width_;
      if (info->ptMinTrackSize.y < min_height_) info->ptMinTrackSize.y = min_height_;
      return 0;
    }
    case WM_NOTIFY: {
      LRESULT result = 0;
      return OnNotify(wparam, reinterpret_cast<NMHDR*>(lparam), &result) ? result : 0;
    }
    case WM_KEYDOWN: {
      // Turns navigation keys that reach the main window into scroll messages for the log, so that
      // the log has one scrolling path for keys and bars. Home, for example, is sent as WM_VSCROLL
      // with SB_TOP.
      static const struct {
        WPARAM key;
        UINT message;
        WPARAM code;
      } kKeys[] = {
          {VK_PRIOR, WM_VSCROLL, SB_PAGEUP},  {VK_NEXT, WM_VSCROLL, SB_PAGEDOWN},
          {VK_END, WM_VSCROLL, SB_BOTTOM},    {VK_HOME, WM_VSCROLL, SB_TOP},
          {VK_UP, WM_VSCROLL, SB_LINEUP},     {VK_DOWN, WM_VSCROLL, SB_LINEDOWN},
          {VK_LEFT, WM_HSCROLL, SB_LINELEFT}, {VK_RIGHT, WM_HSCROLL, SB_LINERIGHT},
      };
      for (const auto& k : kKeys) {
        if (k.key == wparam) return SendMessageA(log_, k.message, k.code, 0);
      }
      break;
    }
    case WM_COMMAND:
      if (OnCommand(wparam, lparam)) return 0;
      break;
    case WM_TIMER:
      if (wparam == kTrayTimer) {
        NOTIFYICONDATAA again = tray_;
        again.uFlags = kTrayFlags;
        // Modifying fails when the shell has no such icon, for instance after Explorer has
        // restarted; the icon is then added anew.
        if (!Shell_NotifyIconA(NIM_MODIFY, &again)) Shell_NotifyIconA(NIM_ADD, &again);
      }
      return 0;
    case WM_TRAYICON:
      if (lparam == WM_LBUTTONDOWN) {
        ShowWindow(window_, SW_SHOWNORMAL);
        SetForegroundWindow(window_);
      } else if (lparam == WM_RBUTTONDOWN) {
        ShowTrayMenu();
      }
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends without WM_CLOSE: what the user typed since the
      // start is saved now, as closing would.
      if (wparam != 0) StopOnce();
      return 0;
    default:
      break;
  }
  // WM_CLOSE also ends up here: the default procedure destroys the window, which leads to
  // OnDestroy and the end of the message loop.
  return DefWindowProcA(window_, message, wparam, lparam);
}

}  // namespace ui
