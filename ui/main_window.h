// The main window: a resizable frame with the Settings and Logs tabs, the
// tray icon the program lives in while minimised, the keyboard accelerators
// and the program-level commands. Creation fails (false) when the tab
// control, the Settings page or the log window cannot be made.
#pragma once
#include <windows.h>
#include <shellapi.h>

#include "ui/config_page.h"
#include "ui/framework.h"

namespace ui {

constexpr UINT WM_TRAYICON = WM_APP + 100;

class CMainWindow : public CBoundWindow {
 public:
  CMainWindow();
  ~CMainWindow() override;

  using CBoundWindow::Create;
  static ATOM RegisterClass();
  bool Create(HWND parent, int show);
  bool PreTranslateMessage(MSG* msg) override;
  bool OnCommand(WPARAM wparam, LPARAM lparam) override;
  bool OnNotify(WPARAM wparam, NMHDR* header, LRESULT* result) override;
  LRESULT WindowProc(UINT message, WPARAM wparam, LPARAM lparam) override;

  int SelectPage(int page);
  void InitSettingsPage();

 private:
  LRESULT OnCreate(const CREATESTRUCTA* cs);
  void OnDestroy();
  void OnSize(WPARAM kind);
  void StorePlacement();
  void ShowTrayMenu();
  HWND PageWindow(int page) const;

  HACCEL accelerators_ = nullptr;
  int min_width_ = 0;
  int min_height_ = 0;
  CTabControl tabs_;
  CConfigPage page_;
  HWND log_ = nullptr;
  NOTIFYICONDATAA tray_{};
  int current_ = -1;
  bool settings_read_ = false;
};

// The one main window of the program.
CMainWindow& MainWindow();

// The shutdown of the running program (save the configuration, stop the
// worker, hang up); runs once, whether the session ends or the window
// closes first.
void StopOnce();

}  // namespace ui
