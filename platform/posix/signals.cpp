// SIGINT and SIGTERM raise the stop flag of the console runner; the handler
// does nothing else, so it is safe at any point of the program.
#include "platform/signals.h"

#include <signal.h>

#include <cstring>

namespace plat {

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

}  // namespace

bool InstallStopHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a sleeping main thread wakes up and sees the flag.
  return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

bool StopRequested() {
  return g_stop != 0;
}

}  // namespace plat
