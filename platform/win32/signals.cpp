// Ctrl+C, Ctrl+Break, closing the console, logging off and shutting down
// raise the stop flag of the console runner. The handler runs on a thread of
// its own; for the last three it waits a little, so that the program can save
// before Windows ends it.
#include "platform/signals.h"

#include <windows.h>

namespace plat {

namespace {

volatile LONG g_stop = 0;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&g_stop, 1);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      InterlockedExchange(&g_stop, 1);
      // Windows ends the process when this returns; the shutdown order
      // (save, hang up, waits) needs a few seconds.
      Sleep(4500);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

bool InstallStopHandler() {
  return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

bool StopRequested() {
  return InterlockedCompareExchange(&g_stop, 0, 0) != 0;
}

}  // namespace plat
