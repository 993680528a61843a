// The Win32 side of setup: the process state, the installation options, the
// real command table and the windows, shared by start-up, commands and UI.
// Every call reports failure through its result; nothing throws.
#pragma once
#include <windows.h>

#include <atomic>

#include "setup/script.h"

namespace setup {

constexpr size_t kDestinationMax = 260;  // terminator included
constexpr UINT kShowTextMessage = WM_USER + 1;

struct ProcessState {
  HINSTANCE instance = nullptr;
  HWND background = nullptr;
  // The modeless dialog both message loops give keyboard navigation to.
  std::atomic<HWND> current_dialog{nullptr};
  HANDLE worker = nullptr;
  char setup_folder[MAX_PATH] = {};  // with its trailing backslash
  std::atomic<int> cancelled{0};
  int removal = 0;
  char removal_path[MAX_PATH] = {};
  DWORD platform_id = 0;  // from the version query at start-up
};

struct InstallOptions {
  char destination[kDestinationMax] = {};
  int program_group = 0;
  int service_mode = 0;
  int service_autostart = 1;
  SC_HANDLE service_manager = nullptr;
  // The product's own folder name (SetInstDir's), which the folder picker
  // adds to the folder chosen; empty before SetInstDir.
  char product_folder[kFieldMax] = {};
};

extern ProcessState g_process;
extern InstallOptions g_options;

// The command routines behind kCommands, in its order.
extern const CommandRoutine kWin32Commands[kCommandCount];
// The interpreter on the real system with the real commands.
int RunSetupScript(const ScriptContext& ctx);

// Windows (ui.cpp).
bool LoadPictures();
void ReleasePictures();
bool CreateBackgroundWindow();
HWND CreateProgressDialog(HWND parent);
HWND CreateDestinationDialog(HWND parent);
void ShowCompletionNote(HWND owner);

// Start-up (startup.cpp): the whole program, and the worker threads that
// the background window starts. SetupMain always returns 0.
int SetupMain(HINSTANCE instance);
bool StartInstallThread();
void AskRemoval();

}  // namespace setup
