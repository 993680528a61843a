// The splash window: one object that deletes itself when its window goes.
#include "ui/splash.h"

#include <new>

#include "ui/framework.h"
#include "ui/resource.h"

namespace ui {

namespace {

// Shows a bitmap in a popup window that ends itself. EnableSplash sets the flag that ShowSplash
// tests; ShowSplash then loads the bitmap, makes a window of its size and returns while the window
// is still up. From there the window lives on messages: its timer or SplashFilter destroys it, and
// WM_NCDESTROY frees the bitmap and the object. g_current ties these together: it is set while a
// splash exists, which bars a second one and tells SplashFilter whether there is anything to
// close.
constexpr char kSplashClass[] = "Mfx_SplashWindow";
constexpr UINT_PTR kSplashTimer = 99;
constexpr UINT kSplashMs = 2500;

class CSplashWindow;
bool g_enabled = false;
CSplashWindow* g_current = nullptr;
bool g_registered = false;

class CSplashWindow : public CBoundWindow {
 public:
  HBITMAP bitmap = nullptr;

  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override {
    switch (message) {
      case WM_NCCREATE:
        // The default processing sets the title, "SplashWindow", by which
        // the window is known.
        return DefWindowProcA(window_, message, wparam, lparam);
      case WM_CREATE: {
        RECT r;
        GetWindowRect(window_, &r);
        const int w = r.right - r.left, h = r.bottom - r.top;
        MoveWindow(window_, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                   (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, TRUE);
        return SetTimer(window_, kSplashTimer, kSplashMs, nullptr) != 0 ? 0 : -1;
      }
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window_, &ps);
        HDC mem = CreateCompatibleDC(dc);
        if (mem != nullptr) {
          BITMAP info{};
          GetObjectA(bitmap, sizeof info, &info);
          HGDIOBJ old = SelectObject(mem, bitmap);
          BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, mem, 0, 0, SRCCOPY);
          SelectObject(mem, old);
          DeleteDC(mem);
        }
        EndPaint(window_, &ps);
        return 0;
      }
      case WM_TIMER:
        // Not Destroy(): the object is gone once DestroyWindow returns.
        DestroyWindow(window_);
        return 0;
      case WM_NCDESTROY: {
        HWND w = window_;
        DefWindowProcA(w, message, wparam, lparam);
        window_ = nullptr;
        if (bitmap != nullptr) DeleteObject(bitmap);
        g_current = nullptr;
        delete this;
        return 0;
      }
      default:
        return DefWindowProcA(window_, message, wparam, lparam);
    }
  }
};

}  // namespace

// Affects later ShowSplash calls only; a splash already up stays.
void EnableSplash(bool enabled) {
  g_enabled = enabled;
}

void ShowSplash(HWND owner) {
  if (!g_enabled || g_current != nullptr) return;
  auto* splash = new (std::nothrow) CSplashWindow;
  if (splash == nullptr) return;
  // Set before the window is made, so that a WM_NCDESTROY during creation can clear it; the
  // failure path below compares it with splash to learn whether the object still exists.
  g_current = splash;
  BITMAP info{};
  bool ok = true;
  if (!g_registered) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.cbWndExtra = sizeof(void*);
    wc.lpfnWndProc = CBoundWindow::StaticProc;
    wc.hInstance = CApplication::Instance();
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kSplashClass;
    ok = RegisterClassExA(&wc) != 0;
    // A failed registration leaves this false, so the next call tries again.
    g_registered = ok;
  }
  if (ok) {
    splash->bitmap = static_cast<HBITMAP>(
        LoadImageA(CApplication::FindResourceModule(MAKEINTRESOURCEA(IDB_SPLASH), RT_BITMAP),
                   MAKEINTRESOURCEA(IDB_SPLASH), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
    ok = splash->bitmap != nullptr && GetObjectA(splash->bitmap, sizeof info, &info) != 0;
  }
  if (ok && splash->CreateBound(kSplashClass, "SplashWindow", WS_POPUP | WS_VISIBLE, 0, 0,
                                info.bmWidth, info.bmHeight, owner, nullptr)) {
    // Above every window that is not topmost: an owned window should stay
    // above its owner anyway, but Wine's desktop raises the owner over it
    // when the owner is shown and activated.
    SetWindowPos(splash->Handle(), HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Paints at once, before the caller gets back to its message loop.
    UpdateWindow(splash->Handle());
    return;
  }
  // A window that was made and failed in WM_CREATE has already deleted the
  // object in its WM_NCDESTROY.
  if (g_current == splash) {
    if (splash->bitmap != nullptr) DeleteObject(splash->bitmap);
    g_current = nullptr;
    delete splash;
  }
}

void RaiseSplash() {
  if (g_current == nullptr) return;
  // Activated, the main window goes over its owned splash on the screen
  // (Wine's desktop stacks it so, whatever the order of the windows says).
  // The splash takes the activation until it goes; the system then gives
  // it back to its owner. Presses are the splash's anyway while it shows.
  SetWindowPos(g_current->Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

bool SplashFilter(const MSG* msg) {
  if (g_current == nullptr) return false;
  switch (msg->message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
      // WM_NCDESTROY runs inside this call, so g_current is already null when it returns and the
      // next key or click passes through.
      DestroyWindow(g_current->Handle());
      return true;
    default:
      return false;
  }
}

}  // namespace ui
