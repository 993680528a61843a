// The log window. It keeps no lines of its own: rows are drawn from the
// event log store under its lock, and the view fields (top offset, visible
// rows, pending scroll and lines) live in the store, where appending moves
// them along. The worker never touches the window; the timer picks up what
// it appended.
#include "ui/log_window.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/event_log.h"
#include "core/message_table.h"
#include "platform/thread.h"
#include "scheduler/worker.h"
#include "core/app_state.h"
#include "ui/log_text.h"
#include "ui/log_tip.h"
#include "ui/resource.h"

namespace ui {

namespace {

constexpr char kLogClass[] = "SMS_LogWindow";
constexpr UINT_PTR kRefreshTimer = 99;
constexpr UINT kRefreshMs = 1000;
constexpr int kTextLeft = 2;
// In pixels, like the horizontal offset itself.
constexpr int kPageStep = 20;
// Meant to overshoot: UpdateHScroll cuts the offset back to the bar's maximum.
constexpr int kRightEnd = 65500;

struct View {
  HFONT font = nullptr;
  int line_height = 0;
  int text_width = 0;  // of the widest stored line
  int hoffset = 0;
};
View g_view;

int Cap(const core::EventLogStore& s) {
  // The fallback keeps the modulo operations on the ring from dividing by zero.
  return s.capacity > 0 ? s.capacity : core::kLogCapacity;
}

int StoredCount(const core::EventLogStore& s) {
  // head is the oldest line and tail the slot after the newest; equal values mean an empty log.
  // With 100 slots, head 0 and tail 30 give 30 lines. A tail below head counts as a full ring of
  // 99, since one slot stays free.
  return s.tail >= s.head ? s.tail - s.head : Cap(s) - 1;
}

int LargestTop(const core::EventLogStore& s) {
  // The two extra rows let the view run slightly past the newest line: 30 lines and 10 visible
  // rows give 32 - 10 = 22. A log shorter than the view gives 0.
  const int l = s.tail >= s.head ? s.tail - s.head + 2 : Cap(s);
  return l - s.visible_rows > 0 ? l - s.visible_rows : 0;
}

int LineHeight() {
  // Never 0, because callers divide by it.
  return g_view.line_height > 0 ? g_view.line_height : 1;
}

void UpdateVScroll(HWND w, BOOL redraw) {
  int count, rows, top;
  {
    // The values are copied under the lock, and the scroll bar calls follow after its release.
    plat::LockGuard guard(core::EventLogLock());
    const core::EventLogStore& s = core::EventLogData();
    count = StoredCount(s);
    rows = s.visible_rows;
    top = s.top_offset;
  }
  // rows is 0 until the first sizing. With more rows than lines there is nothing to scroll.
  if (rows == 0 || rows > count) {
    EnableScrollBar(w, SB_VERT, ESB_DISABLE_BOTH);
    return;
  }
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  // SIF_DISABLENOSCROLL greys an unneeded bar instead of hiding it, which would change the client
  // width.
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  si.nMin = 0;
  si.nMax = count - 1;
  // One row less than visible_rows, which counts a last row that may be cut off. For 30 lines and
  // 10 rows the bar's greatest position is 29 - 9 + 1 = 21, the value tested below for the down
  // arrow.
  si.nPage = static_cast<UINT>(rows - 1);
  si.nPos = top;
  SetScrollInfo(w, SB_VERT, &si, redraw);
  EnableScrollBar(w, SB_VERT, ESB_ENABLE_BOTH);
  if (top <= 0) {
    EnableScrollBar(w, SB_VERT, ESB_DISABLE_UP);
  } else if (top >= count - rows + 1) {
    EnableScrollBar(w, SB_VERT, ESB_DISABLE_DOWN);
  }
}

// The sign of range picks the job. Negative means the widest line fits, so the bar is disabled and
// the offset reset. Positive sets a new range: text 1000 wide in a 600 pixel client gives 400.
// Zero keeps the present range and only brings the offset back inside it after a scroll.
void UpdateHScroll(HWND w, int range) {
  if (range < 0) {
    EnableScrollBar(w, SB_HORZ, ESB_DISABLE_BOTH);
    g_view.hoffset = 0;
    InvalidateRect(w, nullptr, TRUE);
    return;
  }
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  if (range > 0) {
    EnableScrollBar(w, SB_HORZ, ESB_ENABLE_BOTH);
    // A widened window shrinks the range, so an offset of 500 drops to 400 when only 400 remain.
    if (g_view.hoffset > range) {
      g_view.hoffset = range;
      InvalidateRect(w, nullptr, TRUE);
    }
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = range;
    si.nPage = static_cast<UINT>(range / 20);
    si.nPos = g_view.hoffset;
    SetScrollInfo(w, SB_HORZ, &si, TRUE);
    return;
  }
  si.fMask = SIF_RANGE;
  // The limits are read back from the bar, where the last sizing stored them.
  GetScrollInfo(w, SB_HORZ, &si);
  if (g_view.hoffset >= si.nMax) {
    g_view.hoffset = si.nMax;
    InvalidateRect(w, nullptr, TRUE);
    EnableScrollBar(w, SB_HORZ, ESB_DISABLE_RIGHT);
  } else if (g_view.hoffset <= si.nMin) {
    g_view.hoffset = si.nMin;
    InvalidateRect(w, nullptr, TRUE);
    EnableScrollBar(w, SB_HORZ, ESB_DISABLE_LEFT);
  } else {
    EnableScrollBar(w, SB_HORZ, ESB_ENABLE_BOTH);
  }
  SCROLLINFO pos{};
  pos.cbSize = sizeof pos;
  pos.fMask = SIF_POS;
  pos.nPos = g_view.hoffset;
  SetScrollInfo(w, SB_HORZ, &pos, TRUE);
}

// The width of the widest stored line: what the horizontal bar scrolls.
void MeasureLines(HWND w) {
  HDC dc = GetDC(w);
  if (dc == nullptr) return;
  int widest = 0;
  {
    plat::LockGuard guard(core::EventLogLock());
    const core::EventLogStore& s = core::EventLogData();
    const int cap = Cap(s);
    for (int slot = s.head; slot != s.tail; slot = (slot + 1) % cap) {
      const int width = TextWidth(dc, s.slots[slot].text, sizeof s.slots[slot].text);
      if (width > widest) widest = width;
    }
  }
  ReleaseDC(w, dc);
  g_view.text_width = widest;
}

// The horizontal bar is there only while a line is wider than the window.
void FitHScroll(HWND w, int client_width) {
  const int range = g_view.text_width + 2 * kTextLeft - client_width;
  const bool shown = (GetWindowLongA(w, GWL_STYLE) & WS_HSCROLL) != 0;
  if (range <= 0) {
    if (g_view.hoffset != 0) {
      g_view.hoffset = 0;
      InvalidateRect(w, nullptr, TRUE);
    }
    // Hidden, the bar's room goes to the rows: a size change follows.
    if (shown) ShowScrollBar(w, SB_HORZ, FALSE);
    return;
  }
  if (!shown) ShowScrollBar(w, SB_HORZ, TRUE);
  UpdateHScroll(w, range);
}

void OnSize(HWND w, int client_width, int client_height) {
  HDC dc = GetDC(w);
  if (dc != nullptr) {
    if (g_view.line_height == 0) {
      TEXTMETRICA tm{};
      if (GetTextMetricsA(dc, &tm)) g_view.line_height = tm.tmHeight - tm.tmInternalLeading / 2 + 1;
    }
    ReleaseDC(w, dc);
  }
  MeasureLines(w);
  {
    plat::LockGuard guard(core::EventLogLock());
    core::EventLogStore& s = core::EventLogData();
    s.visible_rows = client_height / LineHeight() + 1;
    const int cap = Cap(s);
    if (s.top_offset > cap - s.visible_rows) s.top_offset = cap - s.visible_rows;
    if (s.top_offset < 0) s.top_offset = 0;
    s.pending_scroll = 0;
    s.pending_lines = 0;
  }
  UpdateVScroll(w, TRUE);
  FitHScroll(w, client_width);
}

void AfterScroll(HWND w) {
  if (IsWindowVisible(w)) InvalidateRect(w, nullptr, TRUE);
}

// Only the two thumb codes use position; other callers pass 0. Without a change of the top row
// nothing is redrawn.
void OnVScroll(HWND w, int code, int position) {
  bool changed = false;
  {
    plat::LockGuard guard(core::EventLogLock());
    core::EventLogStore& s = core::EventLogData();
    const int m = LargestTop(s);
    int top = s.top_offset;
    switch (code) {
      case SB_LINEUP:
        if (top != 0) top -= 1;
        break;
      case SB_LINEDOWN:
        if (top != m) top = top + 1 > m ? m : top + 1;
        break;
      case SB_PAGEUP:
        if (top != 0) top = top - s.visible_rows < 0 ? 0 : top - s.visible_rows;
        break;
      case SB_PAGEDOWN:
        if (top != m) top = top + s.visible_rows > m ? m : top + s.visible_rows;
        break;
      case SB_TOP:
        top = 0;
        break;
      case SB_BOTTOM:
        top = m;
        break;
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK:
        // The message carries the position in 16 bits; the two checks then hold it between 0 and
        // the largest top.
        top = static_cast<short>(position);
        if (top < 0) top = 0;
        if (top > m) top = m;
        break;
      default:
        break;
    }
    if (top != s.top_offset) {
      s.top_offset = top;
      // The full repaint shows the new state. Counts left here would make OnPaint start too far up
      // and the next timer tick shift the picture again.
      s.pending_scroll = 0;
      s.pending_lines = 0;
      changed = true;
    }
  }
  if (!changed) return;
  // UpdateVScroll takes the log lock itself, so the guarded block above has to end first.
  UpdateVScroll(w, TRUE);
  AfterScroll(w);
}

// The offset is moved without any check, and UpdateHScroll with range 0 then brings it back
// between the bar's limits.
void OnHScroll(HWND w, int code, int position) {
  switch (code) {
    case SB_LINELEFT:
      g_view.hoffset -= 1;
      break;
    case SB_LINERIGHT:
      g_view.hoffset += 1;
      break;
    case SB_PAGELEFT:
      g_view.hoffset -= kPageStep;
      break;
    case SB_PAGERIGHT:
      g_view.hoffset += kPageStep;
      break;
    case SB_LEFT:
      g_view.hoffset = 0;
      break;
    case SB_RIGHT:
      g_view.hoffset = kRightEnd;
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      g_view.hoffset = static_cast<short>(position);
      break;
    default:
      // SB_ENDSCROLL ends up here; it moves nothing.
      return;
  }
  UpdateHScroll(w, 0);
  {
    plat::LockGuard guard(core::EventLogLock());
    core::EventLogData().pending_scroll = 0;
    core::EventLogData().pending_lines = 0;
  }
  AfterScroll(w);
}

void OnRefresh(HWND w) {
  if (!IsWindowVisible(w)) {
    plat::LockGuard guard(core::EventLogLock());
    core::EventLogData().pending_scroll = 0;
    core::EventLogData().pending_lines = 0;
    return;
  }
  UpdateVScroll(w, TRUE);
  bool added = false;
  {
    plat::LockGuard guard(core::EventLogLock());
    added = core::EventLogData().pending_lines != 0;
  }
  if (!added) return;
  // New lines (and the oldest ones they pushed out) may change the widest.
  const int widest = g_view.text_width;
  MeasureLines(w);
  if (g_view.text_width != widest) {
    RECT client;
    if (GetClientRect(w, &client)) FitHScroll(w, client.right);
  }
  plat::LockGuard guard(core::EventLogLock());
  core::EventLogStore& s = core::EventLogData();
  if (s.pending_lines == 0) return;
  const int lh = LineHeight();
  RECT client;
  if (s.pending_scroll != 0) {
    if (s.pending_scroll > s.visible_rows || !GetClientRect(w, &client)) {
      InvalidateRect(w, nullptr, TRUE);
    } else {
      RECT uncovered{};
      // SW_ERASE alone: the uncovered part is invalidated here, widened to
      // the rows that changed.
      int kind = ScrollWindowEx(w, 0, -s.pending_scroll * lh, &client, &client, nullptr, &uncovered,
                                SW_ERASE);
      if (kind == SIMPLEREGION) {
        uncovered.top -= 2 * lh;
        if (s.pending_lines > s.pending_scroll) {
          uncovered.top -= (s.pending_lines - s.pending_scroll - 1) * lh;
        }
        uncovered.bottom += lh;
        InvalidateRect(w, &uncovered, TRUE);
      } else {
        InvalidateRect(w, nullptr, TRUE);
      }
    }
  } else {
    const int cap = Cap(s);
    int first = -1, last = -1;
    const int n = s.pending_lines < cap ? s.pending_lines : cap;
    for (int i = 1; i <= n; ++i) {
      const int slot = ((s.tail - i) % cap + cap) % cap;
      const int row = ((slot - s.head) % cap + cap) % cap - s.top_offset;
      if (row < 0 || row >= s.visible_rows) continue;
      if (first < 0 || row < first) first = row;
      if (row > last) last = row;
    }
    if (first >= 0 && GetClientRect(w, &client)) {
      RECT band = client;
      band.top = (first > 0 ? first - 1 : 0) * lh;
      band.bottom = (last + 2) * lh;
      InvalidateRect(w, &band, TRUE);
    }
  }
  s.pending_scroll = 0;
  s.pending_lines = 0;
}

void OnPaint(HWND w) {
  RECT update;
  if (!GetUpdateRect(w, &update, FALSE)) {
    MessageBeep(static_cast<UINT>(-1));
    ValidateRect(w, nullptr);
    return;
  }
  PAINTSTRUCT ps;
  HDC screen = BeginPaint(w, &ps);
  if (screen == nullptr) {
    MessageBeep(static_cast<UINT>(-1));
    MessageBeep(static_cast<UINT>(-1));
    return;
  }
  update = ps.rcPaint;
  RECT client;
  GetClientRect(w, &client);
  HDC dc = screen;
  HDC mem = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old_bitmap = nullptr, old_font = nullptr;
  const bool full_height = update.top == client.top && update.bottom == client.bottom;
  if (!full_height) {
    mem = CreateCompatibleDC(screen);
    if (mem != nullptr) {
      bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
      if (bitmap != nullptr) {
        old_bitmap = SelectObject(mem, bitmap);
        if (g_view.font != nullptr) old_font = SelectObject(mem, g_view.font);
        HBRUSH brush = GetSysColorBrush(COLOR_WINDOW);
        FillRect(mem, &update, brush);
        dc = mem;
      } else {
        DeleteDC(mem);
        mem = nullptr;
      }
    }
  }
  const int lh = LineHeight();
  RECT wide = update;
  wide.top -= 2 * lh;
  wide.bottom += lh;
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  SetBkMode(dc, OPAQUE);
  {
    plat::LockGuard guard(core::EventLogLock());
    const core::EventLogStore& s = core::EventLogData();
    const int cap = Cap(s);
    for (int r = 0; r < s.visible_rows; ++r) {
      const int slot = (((s.head + s.top_offset - s.pending_scroll + r) % cap) + cap) % cap;
      if (slot == s.tail) break;
      const int top = r * lh, bottom = top + lh;
      if (bottom > wide.bottom) break;
      if (top < wide.top) continue;
      const core::LogEntry& e = s.slots[slot];
      SetTextColor(dc, core::EventLogColour(e.colour));
      const std::wstring text = WideText(e.text, sizeof e.text);
      TextOutW(dc, kTextLeft - g_view.hoffset, top, text.c_str(), static_cast<int>(text.size()));
    }
  }
  if (mem != nullptr) {
    BitBlt(screen, update.left, update.top, update.right - update.left, update.bottom - update.top,
           mem, update.left, update.top, SRCCOPY);
    if (old_font != nullptr) SelectObject(mem, old_font);
    SelectObject(mem, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(mem);
  }
  EndPaint(w, &ps);
}

void Copy(HWND w, bool whole) {
  if (!OpenClipboard(w)) return;
  if (!EmptyClipboard()) {
    CloseClipboard();
    return;
  }
  std::wstring text;
  {
    plat::LockGuard guard(core::EventLogLock());
    const core::EventLogStore& s = core::EventLogData();
    const int cap = Cap(s);
    const int start = whole ? s.head : (s.head + s.top_offset) % cap;
    const int limit = whole ? cap : s.visible_rows;
    int lines = 0;
    for (int slot = start; slot != s.tail && lines < limit; slot = (slot + 1) % cap, ++lines) {
      text += WideText(s.slots[slot].text, sizeof s.slots[slot].text);
      text += L"\r\n";
    }
  }
  // Nothing to copy leaves the clipboard empty.
  if (!text.empty()) PutOnClipboard(text);
  CloseClipboard();
}

void ShowMenu(HWND w, HWND owner, LPARAM lparam) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return;
  // The check command is greyed while Busy is set.
  const UINT check = core::App().Busy.load() != 0 ? MF_GRAYED : MF_ENABLED;
  AppendMenuA(menu, MF_STRING | check, ID_CHECK_NOW, core::Msg(89));
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, ID_COPY_ALL, core::Msg(91));
  AppendMenuA(menu, MF_STRING, ID_COPY_SCREEN, core::Msg(92));
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, ID_CLEAR_LOGS, core::Msg(93));
  // Read as signed, because monitors left of or above the main one have negative coordinates; -1
  // for both marks the keyboard.
  int x = static_cast<short>(LOWORD(lparam)), y = static_cast<short>(HIWORD(lparam));
  if (x == -1 && y == -1) {
    // From the keyboard: the menu opens at the window's corner.
    RECT r;
    GetWindowRect(w, &r);
    x = r.left + 8;
    y = r.top + 8;
  }
  // The chosen command arrives as WM_COMMAND at the owner, which is the window named in
  // WM_CONTEXTMENU, and for the log window LogProc handles it.
  TrackPopupMenu(menu, TPM_CENTERALIGN, x, y, 0, owner != nullptr ? owner : w, nullptr);
  DestroyMenu(menu);
}

void RepaintAfterClear(void* window) {
  HWND w = static_cast<HWND>(window);
  UpdateVScroll(w, TRUE);
  MeasureLines(w);
  RECT client;
  if (GetClientRect(w, &client)) FitHScroll(w, client.right);
  InvalidateRect(w, nullptr, TRUE);
}

LRESULT CALLBACK LogProc(HWND w, UINT message, WPARAM wparam, LPARAM lparam) {
  try {
    switch (message) {
      case WM_CREATE: {
        core::EventLogInit();
        HDC screen = GetDC(nullptr);
        const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen != nullptr) ReleaseDC(nullptr, screen);
        g_view.font =
            CreateFontA(-MulDiv(10, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        LogCharsetFor(GetSystemDefaultLangID()), OUT_CHARACTER_PRECIS,
                        CLIP_CHARACTER_PRECIS, DRAFT_QUALITY, FIXED_PITCH | FF_MODERN, "Arial");
        HDC dc = GetDC(w);
        if (g_view.font == nullptr) {
          core::EventLogError(0, GetLastError(), "CreateFont : Log Window - using default");
        } else if (dc == nullptr) {
          core::EventLogError(0, GetLastError(),
                              "SelectObject(hfont) : Log Window - using default");
        } else {
          // The class has its own device context: the font stays selected.
          SelectObject(dc, g_view.font);
        }
        if (dc != nullptr) ReleaseDC(w, dc);
        core::EventLogSetRepaint(RepaintAfterClear);
        core::EventLogAttachWindow(w);
        UpdateVScroll(w, FALSE);
        SetTimer(w, kRefreshTimer, kRefreshMs, nullptr);
        CreateLogTip(w);
        return 0;
      }
      case WM_DESTROY:
        DestroyLogTip();
        core::EventLogAttachWindow(nullptr);
        if (g_view.font != nullptr) DeleteObject(g_view.font);
        g_view.font = nullptr;
        KillTimer(w, kRefreshTimer);
        return 0;
      case WM_SIZE:
        if (wparam != SIZE_RESTORED && wparam != SIZE_MAXIMIZED) break;
        OnSize(w, LOWORD(lparam), HIWORD(lparam));
        return 0;
      case WM_VSCROLL:
        OnVScroll(w, LOWORD(wparam), HIWORD(wparam));
        return 0;
      case WM_HSCROLL:
        OnHScroll(w, LOWORD(wparam), HIWORD(wparam));
        return 0;
      case WM_MOUSEWHEEL: {
        const int delta = static_cast<short>(HIWORD(wparam));
        const int code = delta > 0 ? SB_LINEUP : SB_LINEDOWN;
        const int steps = (delta > 0 ? delta : -delta) / WHEEL_DELTA * 3;
        for (int i = 0; i < (steps > 0 ? steps : 1); ++i) OnVScroll(w, code, 0);
        return 0;
      }
      case WM_KEYDOWN:
        switch (wparam) {
          case VK_PRIOR:
            OnVScroll(w, SB_PAGEUP, 0);
            return 0;
          case VK_NEXT:
            OnVScroll(w, SB_PAGEDOWN, 0);
            return 0;
          case VK_HOME:
            OnVScroll(w, SB_TOP, 0);
            return 0;
          case VK_END:
            OnVScroll(w, SB_BOTTOM, 0);
            return 0;
          case VK_UP:
            OnVScroll(w, SB_LINEUP, 0);
            return 0;
          case VK_DOWN:
            OnVScroll(w, SB_LINEDOWN, 0);
            return 0;
          case VK_LEFT:
            OnHScroll(w, SB_LINELEFT, 0);
            return 0;
          case VK_RIGHT:
            OnHScroll(w, SB_LINERIGHT, 0);
            return 0;
          default:
            break;
        }
        break;
      case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
      case WM_TIMER:
        if (wparam == kRefreshTimer) OnRefresh(w);
        return 0;
      case WM_PAINT:
        OnPaint(w);
        return 0;
      case WM_CONTEXTMENU:
        ShowMenu(w, reinterpret_cast<HWND>(wparam), lparam);
        return 0;
      case WM_LBUTTONDOWN:
        SetFocus(w);
        return 0;
      case WM_MOUSEMOVE:
        TrackLogTipRow(w, static_cast<short>(HIWORD(lparam)), LineHeight());
        break;
      case WM_NOTIFYFORMAT:
        // The tip asks for its text in UTF-16.
        return NFR_UNICODE;
      case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        if (header->hwndFrom == LogTipWindow() && header->code == TTN_GETDISPINFOW) {
          FillLogTip(w, reinterpret_cast<NMTTDISPINFOW*>(lparam), kTextLeft, g_view.hoffset);
          return 0;
        }
        break;
      }
      case WM_COMMAND:
        switch (LOWORD(wparam)) {
          case ID_CLEAR_LOGS:
            core::EventLogClear();
            return 0;
          case ID_CHECK_NOW:
            SendMessageA(GetParent(w), WM_COMMAND, ID_CHECK_NOW, 0);
            return 0;
          case ID_COPY_ALL:
            Copy(w, true);
            return 0;
          case ID_COPY_SCREEN:
            Copy(w, false);
            return 0;
          default:
            break;
        }
        break;
      default:
        break;
    }
  } catch (...) {
    return 0;
  }
  return DefWindowProcA(w, message, wparam, lparam);
}

}  // namespace

BYTE LogCharsetFor(LANGID language) {
  // Only the primary language counts, so regional variants share a charset: 0x0415 reduces to
  // 0x15, Polish.
  switch (PRIMARYLANGID(language)) {
    case LANG_CZECH:
    case LANG_HUNGARIAN:
    case LANG_POLISH:
    case LANG_SLOVAK:
      return EASTEUROPE_CHARSET;
    case LANG_GREEK:
      return GREEK_CHARSET;
    case LANG_RUSSIAN:
      return RUSSIAN_CHARSET;
    case LANG_TURKISH:
      return TURKISH_CHARSET;
    default:
      return DEFAULT_CHARSET;
  }
}

HWND LogWindowCreate(HINSTANCE instance, HWND parent) {
  core::EventLogInit();
  if (parent == nullptr) return nullptr;
  if (instance == nullptr) {
    // A missing instance is taken from the parent window.
    instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE));
    if (instance == nullptr) return nullptr;
  }
  WNDCLASSA wc{};
  // CS_OWNDC keeps the font selected in WM_CREATE for later GetDC and BeginPaint calls. The redraw
  // styles invalidate the whole window when its size changes.
  wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = LogProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kLogClass;
  // An existing class is no error, so the window can be created again in the same process.
  if (RegisterClassA(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    core::EventLogError(1, GetLastError(), "RegisterClass : Log Window");
    return nullptr;
  }
  // Created with no size and not visible: the caller has to size it, which triggers the first
  // measuring, and show it. A null return means failure.
  HWND w = CreateWindowExA(
      0, kLogClass, "LogWindow", WS_CHILD | WS_BORDER | WS_VSCROLL | WS_HSCROLL, 0, 0, 0, 0, parent,
      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(IDC_LOG_WINDOW)), instance, nullptr);
  if (w == nullptr) core::EventLogError(1, GetLastError(), "CreateWindow : Log Window");
  return w;
}

}  // namespace ui
