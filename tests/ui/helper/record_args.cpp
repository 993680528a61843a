// A stand-in web browser for the tray program's tests: it writes the
// command line it was started with into "args.txt" beside itself.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  char* slash = std::strrchr(path, '\\');
  if (slash == nullptr) return 1;
  std::strcpy(slash + 1, "args.txt");
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return 1;
  std::fputs(GetCommandLineA(), f);
  std::fclose(f);
  return 0;
}
