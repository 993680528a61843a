// The log window's tooltip: hovering over a line the window cuts (wider
// than the window, or scrolled to the side) shows the whole line, wrapped
// to the window's width. Without a tooltip control nothing is shown.
#pragma once
#include <windows.h>
#include <commctrl.h>

namespace ui {

void CreateLogTip(HWND log);
void DestroyLogTip();
HWND LogTipWindow();
// The mouse moved to y in the log's client area.
void TrackLogTipRow(HWND log, int y, int line_height);
// Answers the tip's request for its text; left and hoffset say where the
// rows' text starts and how far it is scrolled.
void FillLogTip(HWND log, NMTTDISPINFOW* info, int left, int hoffset);

}  // namespace ui
