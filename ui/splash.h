// The start-up picture: bitmap 103 in a borderless window centred on the
// screen, gone after 2.5 seconds or at the first key or mouse-button press,
// which it swallows. Any failure simply means no splash.
#pragma once
#include <windows.h>

namespace ui {

void EnableSplash(bool enabled);
void ShowSplash(HWND owner);
// True when msg closed the splash and must be neither translated nor
// dispatched.
bool SplashFilter(const MSG* msg);
// Brings a shown splash back in front of its owner and paints it again:
// called once the main window has been shown, which may have covered it.
void RaiseSplash();

}  // namespace ui
