// setup's start-up: the command line ("-i" installs, "-u <script>" removes),
// the background window, the installation and removal threads and the end.
// Every way out ends with exit code 0; a start-up that cannot go on says
// "Setup failed." once.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "setup/setup_app.h"

namespace setup {

namespace {

// Takes setup from its command line to its end. SetupMain calls Run, which records the request in
// g_process, checks the system, creates the background window and pumps its messages. While that
// window is being created it calls StartInstallThread or AskRemoval, and from there a worker
// thread shows progress, runs the script, reports the outcome and sends WM_CLOSE to the window,
// which ends the loop in Run. The threads share g_process, where current_dialog is atomic because
// the worker changes it while the loop reads it.
void StartupFailed() {
  MessageBoxA(nullptr, "Setup failed.", "Setup", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// The text after the program name, as the command line holds it.
const char* Arguments() {
  const char* p = GetCommandLineA();
  // A quoted program path may hold spaces, so it is skipped up to its closing quote: "C:\My
  // Kit\setup.exe" -i leaves -i. With no closing quote the result is an empty string, not a
  // pointer past the end.
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

void EndWorker(HWND progress) {
  // Cleared before the dialog is destroyed, so that the loop in Run does not pick up a dead
  // handle. Only the thread that created a window can destroy it, so this runs on the worker that
  // called OpenProgress.
  g_process.current_dialog = nullptr;
  if (progress) DestroyWindow(progress);
  SetForegroundWindow(g_process.background);
}

HWND OpenProgress(DWORD wait_ms) {
  HWND progress = CreateProgressDialog(g_process.background);
  g_process.current_dialog = progress;
  if (progress) {
    ShowWindow(progress, SW_SHOW);
    // The worker pumps no messages while the script runs, so the dialog has to be painted here and
    // now.
    RedrawWindow(progress, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  }
  Sleep(wait_ms);
  return progress;
}

DWORD WINAPI InstallThread(void*) {
  HWND progress = OpenProgress(500);
  ScriptContext ctx;
  const int n =
      std::snprintf(ctx.script_path, sizeof ctx.script_path, "%sSetup.dat", g_process.setup_folder);
  std::snprintf(ctx.install_dir, sizeof ctx.install_dir, "%s", g_options.destination);
  ctx.service_mode = g_options.service_mode;
  ctx.service_autostart = g_options.service_autostart;
  ctx.program_group = g_options.program_group;
  ctx.progress_window = progress;
  int ok;
  if (n >= static_cast<int>(sizeof ctx.script_path)) {
    // A cut path would name another file: refuse it whole.
    SetSetupMessage("Unable to open file \"%sSetup.dat\", code %lu", g_process.setup_folder,
                    static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
    ok = 0;
  } else {
    ok = RunSetupScript(ctx);
  }
  EndWorker(progress);
  if (ok)
    ShowCompletionNote(g_process.background);
  else if (!g_process.cancelled)
    // A user who left the wizard through its exit confirmation chose to
    // stop: nothing failed, so no failure is reported.
    MessageBoxA(g_process.background, SetupMessage, "Setup Failed", MB_OK | MB_ICONERROR);
  SendMessageA(g_process.background, WM_CLOSE, 0, 0);
  return 0;
}

DWORD WINAPI RemoveThread(void*) {
  // Waits at most 20 times 100 ms, two seconds, for an earlier dialog to be gone before its own
  // takes over current_dialog.
  for (int i = 0; i < 20 && g_process.current_dialog.load(); ++i) Sleep(100);
  HWND progress = OpenProgress(1000);
  ScriptContext ctx;
  std::snprintf(ctx.script_path, sizeof ctx.script_path, "%s", g_process.removal_path);
  std::snprintf(ctx.install_dir, sizeof ctx.install_dir, "%s", g_process.removal_path);
  if (char* cut = std::strrchr(ctx.install_dir, '\\'))
    *cut = '\0';
  else
    ctx.install_dir[0] = '\0';
  ctx.progress_window = progress;
  int ok;
  if (std::strlen(g_process.removal_path) >= sizeof ctx.script_path) {
    SetSetupMessage("Unable to open file \"%s\", code %lu", g_process.removal_path,
                    static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
    ok = 0;
  } else {
    ok = RunSetupScript(ctx);
  }
  EndWorker(progress);
  if (ok)
    MessageBoxA(g_process.background, "Uninstallation was completed.", "Setup",
                MB_OK | MB_ICONINFORMATION);
  else
    MessageBoxA(g_process.background, SetupMessage, "Setup Failed", MB_OK | MB_ICONERROR);
  SendMessageA(g_process.background, WM_CLOSE, 0, 0);
  return 0;
}

// The folder of the running program with its trailing backslash; false
// when its path cannot be had whole.
bool ProgramFolder(char* out, size_t cap) {
  char line[MAX_PATH + 8];
  DWORD n = GetModuleFileNameA(nullptr, line, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  char* slash = std::strrchr(line, '\\');
  if (!slash) return false;
  slash[1] = '\0';
  return std::snprintf(out, cap, "%s", line) < static_cast<int>(cap);
}

// True when the installation script lies beside the program: then a start
// without arguments (a double click on setup.exe) installs, as "-i" does.
bool ScriptBeside() {
  char folder[MAX_PATH];
  char script[MAX_PATH + 16];
  if (!ProgramFolder(folder, sizeof folder)) return false;
  std::snprintf(script, sizeof script, "%sSetup.dat", folder);
  const DWORD a = GetFileAttributesA(script);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Run(HINSTANCE instance) {
  const char* args = Arguments();
  // Nothing asked and nothing to install: no window at all.
  if (!args[0] && !ScriptBeside()) return true;
  const bool install = !args[0] || SameText(args, "-i");
  g_process.instance = instance;
  if (!install) {
    const char* space = std::strchr(args, ' ');
    if (std::strncmp(args, "-u", 2) != 0 || !space || std::strlen(space + 1) >= MAX_PATH)
      return false;
    g_process.removal = 1;
    std::snprintf(g_process.removal_path, sizeof g_process.removal_path, "%s", space + 1);
  }
  if (!ProgramFolder(g_process.setup_folder, sizeof g_process.setup_folder)) return false;
  // The installation script names its files relative to the folder that
  // holds it, wherever setup was started from.
  if (!g_process.removal) SetCurrentDirectoryA(g_process.setup_folder);

  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);

  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  char folder[MAX_PATH];
  char computer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD computer_len = sizeof computer;
  if (!GetVersionExA(&v)) return false;
  g_process.platform_id = v.dwPlatformId;
  UINT len = GetSystemDirectoryA(folder, sizeof folder);
  if (len == 0 || len >= sizeof folder) return false;
  len = GetWindowsDirectoryA(folder, sizeof folder);
  if (len == 0 || len >= sizeof folder) return false;
  if (!GetComputerNameA(computer, &computer_len)) return false;

  LoadPictures();
  if (!CreateBackgroundWindow()) {
    ReleasePictures();
    return false;
  }
  Sleep(500);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    HWND current = g_process.current_dialog;
    if (current && IsDialogMessageA(current, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  ReleasePictures();
  return true;
}

}  // namespace

bool StartInstallThread() {
  SetForegroundWindow(g_process.background);
  // From here the new thread owns current_dialog. The caller must already have set the background
  // window and g_options, which the thread reads as soon as it runs.
  g_process.current_dialog = nullptr;
  g_process.worker = CreateThread(nullptr, 0, InstallThread, nullptr, 0, nullptr);
  if (!g_process.worker) {
    MessageBoxA(g_process.background,
                "Setup failed to create installation thread.\r\nPress OK to exit setup.", "Setup",
                MB_OK | MB_ICONERROR);
    // With no worker to close the window, the quit message is what ends the loop in Run.
    PostQuitMessage(0);
    return false;
  }
  return true;
}

int SetupMain(HINSTANCE instance) {
  if (!Run(instance)) StartupFailed();
  return 0;
}

void AskRemoval() {
  SetForegroundWindow(g_process.background);
  if (MessageBoxA(g_process.background,
                  "Do you really want to remove Tellurio and its components from your system?",
                  "Setup", MB_YESNO | MB_ICONQUESTION) != IDYES) {
    // Posted rather than sent: the window is still being created.
    PostMessageA(g_process.background, WM_CLOSE, 0, 0);
    return;
  }
  g_process.current_dialog = nullptr;
  g_process.worker = CreateThread(nullptr, 0, RemoveThread, nullptr, 0, nullptr);
  if (!g_process.worker) {
    MessageBoxA(g_process.background,
                "Setup failed to create uninstallation thread.\r\nPress OK to exit setup.", "Setup",
                MB_OK | MB_ICONERROR);
    PostQuitMessage(0);
  }
}

}  // namespace setup
