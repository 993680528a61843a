// The log window's tooltip: one tool, moved to the row under the mouse,
// whose text is asked for when the tip is about to show.
#include "ui/log_tip.h"

#include <string>

#include "core/event_log.h"
#include "platform/thread.h"
#include "ui/log_text.h"

namespace ui {

namespace {

constexpr UINT_PTR kTipTool = 1;

struct Tip {
  HWND window = nullptr;
  int row = -1;  // the row the tool covers
  std::wstring text;
};
Tip g_tip;

int Cap(const core::EventLogStore& s) {
  return s.capacity > 0 ? s.capacity : core::kLogCapacity;
}

}  // namespace

HWND LogTipWindow() {
  return g_tip.window;
}

void DestroyLogTip() {
  if (g_tip.window != nullptr) DestroyWindow(g_tip.window);
  g_tip.window = nullptr;
  g_tip.row = -1;
}

// The tip's tool covers the row under the mouse; moved to another row, the
// tip shown for the last one goes.
void TrackLogTipRow(HWND w, int y, int line_height) {
  if (g_tip.window == nullptr) return;
  const int row = y / line_height;
  if (row == g_tip.row) return;
  g_tip.row = row;
  RECT client;
  GetClientRect(w, &client);
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V1_SIZE;
  tool.hwnd = w;
  tool.uId = kTipTool;
  tool.rect = RECT{0, row * line_height, client.right, (row + 1) * line_height};
  SendMessageW(g_tip.window, TTM_POP, 0, 0);
  SendMessageW(g_tip.window, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
}

// The tip's text: the whole line under the mouse when the window cuts it
// (wider than the window, or scrolled to the side), else none.
void FillLogTip(HWND w, NMTTDISPINFOW* info, int left, int hoffset) {
  info->szText[0] = L'\0';
  info->lpszText = info->szText;
  RECT client;
  if (g_tip.row < 0 || !GetClientRect(w, &client)) return;
  HDC dc = GetDC(w);
  if (dc == nullptr) return;
  int width = 0;
  {
    plat::LockGuard guard(core::EventLogLock());
    const core::EventLogStore& s = core::EventLogData();
    const int cap = Cap(s);
    const int shown = s.tail >= s.head ? s.tail - s.head : cap - 1;
    const int index = s.top_offset - s.pending_scroll + g_tip.row;
    if (g_tip.row < s.visible_rows && index >= 0 && index < shown) {
      const core::LogEntry& e = s.slots[(s.head + index) % cap];
      g_tip.text = WideText(e.text, sizeof e.text);
      width = TextWidth(dc, e.text, sizeof e.text);
    } else {
      g_tip.text.clear();
    }
  }
  ReleaseDC(w, dc);
  if (g_tip.text.empty()) return;
  if (hoffset == 0 && left + width <= client.right) return;
  SendMessageW(g_tip.window, TTM_SETMAXTIPWIDTH, 0, client.right);
  info->lpszText = &g_tip.text[0];
}

void CreateLogTip(HWND w) {
  g_tip.window = CreateWindowExW(
      WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, w, nullptr,
      reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(w, GWLP_HINSTANCE)), nullptr);
  if (g_tip.window == nullptr) return;  // no tips, nothing else lost
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V1_SIZE;
  tool.uFlags = TTF_SUBCLASS;
  tool.hwnd = w;
  tool.uId = kTipTool;
  tool.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(g_tip.window, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  g_tip.row = -1;
}

}  // namespace ui
