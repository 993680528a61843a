// setup's entry point; the program itself is in startup.cpp.
#include <windows.h>

#include "setup/setup_app.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return setup::SetupMain(instance);
}
