// tellurio-cli as a child process of the end-to-end tests: run to its end,
// or started and ended later by a guard (natively), and the configuration
// of a user as a REGEDIT4 file.
#pragma once
#include <string>
#include <vector>

#include "e2e_peers.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#endif

namespace e2e {

#if defined(_WIN32)
// Runs the program with args (one command line); the exit code.
int RunCli(const std::string& args, const std::string& output);
#else
pid_t StartCli(const std::vector<std::string>& args, const std::string& output,
               const std::string& input = "/dev/null");
int Wait(pid_t pid);
int RunCli(const std::vector<std::string>& args, const std::string& output,
           const std::string& input = "/dev/null");
// The configuration of a user of the program, as a REGEDIT4 file: the
// mailbox at server (the run's POP3 server when empty).
std::string RegistryFile(const Mailbox& box, const std::string& number, const std::string& data_dir,
                         int interval, const std::string& server = "");

// A runner started by a test, ended by the guard on every way out of the
// test (a failed assertion included), so none is left working on the
// shared peers.
class Spawned {
 public:
  explicit Spawned(pid_t pid) : pid_(pid) {}
  ~Spawned() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  pid_t pid() const { return pid_; }
  // Sends sig and waits: the exit code, or 128 plus the signal.
  int Stop(int sig) {
    kill(pid_, sig);
    return Reap();
  }
  // Waits for the end: the exit code, or 128 plus the signal.
  int Reap() {
    int code = Wait(pid_);
    pid_ = -1;
    return code;
  }
  // True, with *code set, when it ended within ms.
  bool EndsWithin(int ms, int* code) {
    int status = 0;
    for (int waited = 0; waited <= ms; waited += 100) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  pid_t pid_;
};

#endif

}  // namespace e2e
