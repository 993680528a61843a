// A stand-in web browser for the sign-in dialog tests: started by the tray
// program with an authorization address as its one argument, it approves
// the sign-in as the user named in "user.txt" beside it, through the
// scripted browser of the tests, or leaves it waiting when that file says
// "hold". What it did goes into "browser.txt" beside it.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/socket.h"
#include "support/scripted_browser.h"
#include "support/test_util.h"

int main(int argc, char** argv) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  std::string folder(path);
  folder = folder.substr(0, folder.rfind('\\') + 1);
  std::string user = testutil::ReadFile(folder + "user.txt");
  while (!user.empty() && (user.back() == '\n' || user.back() == '\r')) user.pop_back();
  std::string report = argc == 2 ? std::string("address ") + argv[1] + "\n" : "no address\n";
  uint32_t error = 0;
  if (argc == 2 && user != "hold" && plat::Net().Startup(&error)) {
    testutil::BrowserVisit v = testutil::ApproveSignIn(argv[1], user);
    report +=
        v.ok ? "status " + std::to_string(v.final_status) + "\n" : "failed " + v.failure + "\n";
  }
  testutil::WriteFile(folder + "browser.txt", report);
  return 0;
}
