// tellurio-cli as the end-to-end tests run it: a child process with its
// output in a file, natively by fork and exec, under Wine through the
// system's command processor.
#include "cli_runner.h"

#include <cstdio>
#include <cstdlib>

#include "core/scramble.h"
#include "support/test_util.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace e2e {

#if defined(_WIN32)
// Under Wine the program uses the Wine registry; the test programs that
// write the configuration key hold a lock on it while they run.
int RunCli(const std::string& args, const std::string& output) {
  std::string command =
      "\"\"" + testutil::HostPath(CliPath()) + "\" " + args + " >\"" + output + "\" 2>&1\"";
  return std::system(command.c_str());
}
#else
// Runs the program with args, its standard output and error into output.
pid_t StartCli(const std::vector<std::string>& args, const std::string& output,
               const std::string& input) {
  // What this process has buffered must not come out of the child as well.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = std::freopen(output.c_str(), "w", stdout);
    if (out == nullptr || dup2(fileno(stdout), 2) < 0) _exit(127);
    if (std::freopen(input.c_str(), "r", stdin) == nullptr) _exit(127);
    std::vector<char*> argv;
    std::string path = CliPath();
    argv.push_back(&path[0]);
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunCli(const std::vector<std::string>& args, const std::string& output,
           const std::string& input) {
  return Wait(StartCli(args, output, input));
}

// The configuration of a user of the program, as a REGEDIT4 file.
std::string RegistryFile(const Mailbox& box, const std::string& number, const std::string& data_dir,
                         int interval, const std::string& server) {
  char dword[16];
  std::snprintf(dword, sizeof dword, "%08x", static_cast<unsigned>(interval));
  return "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Quillon\\Tellurio]\n"
         "\"Pop3Server\"=\"" +
         (server.empty() ? Pop3Server() : server) +
         "\"\n"
         "\"Pop3Username\"=\"" +
         box.user() +
         "\"\n"
         "\"Pop3Password\"=\"" +
         core::ScramblePassword(box.password()) +
         "\"\n"
         "\"SmtpServer\"=\"" +
         SmtpServer() +
         "\"\n"
         "\"Nr\"=\"" +
         number +
         "\"\n"
         "\"OperatorName\"=\"" +
         kOperatorName +
         "\"\n"
         "\"DataDir\"=\"" +
         data_dir +
         "\"\n"
         "\"CheckInterval\"=dword:" +
         dword + "\n";
}

#endif

}  // namespace e2e
