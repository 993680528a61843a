// The entry point of Tellurio.exe: start-up in its fixed order (process
// facts, single instance, framework, event log, splash, hidden main window,
// worker, Settings page, show), the message loop, and the shutdown.
// Every early exit ends with code 0; the only boxes are the two start-up
// failures, shown before the event log can be seen.
#include <windows.h>

#include "core/app_state.h"
#include "core/event_log.h"
#include "core/message_table.h"
#include "scheduler/worker.h"
#include "ui/framework.h"
#include "ui/main_window.h"
#include "ui/splash.h"

namespace {

constexpr char kMainClass[] = "SMS_MainWindow";
constexpr int kDrainLimit = 40;

void Dispatch(MSG* msg) {
  // The splash answers first: while it is shown, the press that closes it
  // must reach nothing else, and the page's dialog navigation would
  // otherwise take presses on its controls. Without a splash it takes
  // nothing, and the main window's translation comes first as always.
  if (ui::SplashFilter(msg)) return;
  if (ui::MainWindow().PreTranslateMessage(msg)) return;
  TranslateMessage(msg);
  DispatchMessageA(msg);
}

void Fatal(int entry) {
  MessageBoxA(nullptr, core::Msg(entry), core::Msg(2), MB_ICONERROR);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  core::FillAppState();
  SetCurrentDirectoryA(core::App().ProgramFolder);

  // Only a window of our own class with our title counts as a running copy.
  if (HWND other = FindWindowA(kMainClass, core::Msg(2))) {
    ShowWindow(other, SW_SHOWNORMAL);
    SetForegroundWindow(other);
    return 0;
  }

  if (!ui::CApplication::Init(instance)) {
    Fatal(97);
    return 0;
  }
  core::EventLogInit();
  ui::EnableSplash(true);

  ui::CMainWindow& main = ui::MainWindow();
  if (ui::CMainWindow::RegisterClass() == 0 || !main.Create(nullptr, SW_HIDE)) {
    Fatal(98);
    ui::CApplication::Release();
    return 0;
  }
  HWND window = main.Handle();

  MSG msg;
  for (int i = 0; i < kDrainLimit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    Dispatch(&msg);
  }

  scheduler::StartWorker();
  main.InitSettingsPage();

  core::LockSettings();
  bool minimized = core::SharedSettings().config.RunMinimized != 0;
  core::UnlockSettings();
  // Started minimised (the Startup shortcut at logon asks for that), a tray
  // program starts in the tray, as with "Minimize on startup".
  if (show == SW_SHOWMINIMIZED || show == SW_MINIMIZE || show == SW_SHOWMINNOACTIVE)
    minimized = true;
  ShowWindow(window, minimized ? SW_HIDE : show);

  int code = 0;
  for (;;) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    if (got == -1) break;
    Dispatch(&msg);
  }

  ui::StopOnce();
  core::EventLogDone();
  UnregisterClassA(kMainClass, ui::CApplication::Instance());
  ui::CApplication::Release();
  return code;
}
