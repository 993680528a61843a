// tellurio-cli: the headless runner of the check cycle. "check" runs one
// cycle now, "run" the worker loop until interrupted, "set-password" stores
// the mailbox password read from standard input (scrambled, as the program
// keeps it), or with "--smtp" the gateway login's password. Every event log line goes to standard
// output as it is written. Exit codes: 0 it ran, 1 the configuration could not be loaded (for
// set-password: saved) or the check or the worker could not start, 2 bad
// arguments.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/app_state.h"
#include "core/config.h"
#include "core/event_log.h"
#include "core/text.h"
#include "platform/registry.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "scheduler/worker.h"

namespace {

constexpr int kExitRan = 0;
constexpr int kExitNotLoaded = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kStopPollMs = 100;

constexpr char kUsage[] =
    "usage: tellurio-cli [--registry FILE] [--program-folder DIR] [--user NAME] "
    "check|run|set-password [--smtp]\n";

struct Options {
  std::string registry;
  std::string program_folder;
  std::string user;
  bool has_registry = false, has_folder = false, has_user = false;
  bool smtp = false;  // set-password: the gateway's password
  std::string command;
};

void PrintLine(int, const char* text, void*) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// "--name VALUE" or "--name=VALUE"; false with a message on a missing value.
bool TakeValue(int argc, char** argv, int* i, const char* name, std::string* value, bool* seen) {
  const char* arg = argv[*i];
  const size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '=') {
    *value = arg + n + 1;
  } else if (arg[n] == '\0' && *i + 1 < argc) {
    *value = argv[++*i];
  } else {
    return false;
  }
  *seen = true;
  return true;
}

bool ParseArguments(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (TakeValue(argc, argv, &i, "--registry", &o->registry, &o->has_registry) ||
        TakeValue(argc, argv, &i, "--program-folder", &o->program_folder, &o->has_folder) ||
        TakeValue(argc, argv, &i, "--user", &o->user, &o->has_user)) {
      continue;
    }
    if (std::strcmp(arg, "--smtp") == 0) {
      o->smtp = true;
      continue;
    }
    if (arg[0] == '-' || !o->command.empty()) {
      std::fprintf(stderr, "tellurio-cli: unexpected argument '%s'\n", arg);
      return false;
    }
    o->command = arg;
  }
  if (o->command != "check" && o->command != "run" && o->command != "set-password") {
    if (o->command.empty()) {
      std::fprintf(stderr, "tellurio-cli: no command given\n");
    } else {
      std::fprintf(stderr, "tellurio-cli: unknown command '%s'\n", o->command.c_str());
    }
    return false;
  }
  if (o->smtp && o->command != "set-password") {
    std::fprintf(stderr, "tellurio-cli: --smtp goes with set-password only\n");
    return false;
  }
  if ((o->has_folder && o->program_folder.empty()) || (o->has_user && o->user.empty())) {
    std::fprintf(stderr, "tellurio-cli: an option's value is empty\n");
    return false;
  }
  return true;
}

void ApplyRegistryOption(const Options& o) {
  if (!o.has_registry) return;
#if defined(_WIN32)
  // The real registry holds the configuration on Windows; a REGEDIT4 file
  // can be imported into it with "regedit /s FILE".
  std::fprintf(stderr, "tellurio-cli: --registry is ignored on Windows (the registry is used)\n");
#else
  plat::SetRegistryFile(o.registry);
#endif
}

int RunCheck() {
  if (!scheduler::PrepareWorker()) return kExitNotLoaded;
  scheduler::RunCheckCycle();
  scheduler::StopAfterCheck();
  return kExitRan;
}

// The password is taken from the first line of standard input, so it never
// shows in a process listing or a shell history.
int SetPassword(bool smtp) {
  char line[core::kMaxPassword + 2];
  if (std::fgets(line, sizeof line, stdin) == nullptr) line[0] = '\0';
  size_t n = std::strcspn(line, "\r\n");
  bool too_long = line[n] == '\0' && n > static_cast<size_t>(core::kMaxPassword);
  line[n] = '\0';
  int rc = kExitRan;
  if (too_long) {
    std::fprintf(stderr, "tellurio-cli: the password is longer than %d characters\n",
                 core::kMaxPassword);
    rc = kExitUsage;
  } else {
    core::LockSettings();
    core::Config& c = core::SharedSettings().config;
    if (smtp) {
      core::CopyText(c.SmtpPassword, line);
    } else {
      core::CopyText(c.Pop3Password, line);
    }
    bool saved = core::ConfigSave(core::SharedSettings());
    core::UnlockSettings();
    if (!saved) {
      std::fprintf(stderr, "tellurio-cli: the configuration could not be saved\n");
      rc = kExitNotLoaded;
    }
  }
  volatile char* wipe = line;
  for (size_t i = 0; i < sizeof line; ++i) wipe[i] = '\0';
  return rc;
}

int RunLoop() {
  if (!plat::InstallStopHandler()) {
    std::fprintf(stderr, "tellurio-cli: cannot install the interrupt handler\n");
  }
  if (!scheduler::StartWorker()) return kExitNotLoaded;
  // A worker that ended by itself (the socket library failed) leaves
  // nothing to wait for.
  while (!plat::StopRequested() && scheduler::WorkerRunning()) plat::SleepMs(kStopPollMs);
  scheduler::StopAndSave();
  return kExitRan;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseArguments(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  ApplyRegistryOption(o);

  core::FillAppState(o.has_folder ? o.program_folder.c_str() : nullptr,
                     o.has_user ? o.user.c_str() : nullptr);
  core::EventLogInit();
  core::EventLogSetListener(PrintLine, nullptr);
  core::LockSettings();
  core::ConfigLoadEarly(core::SharedSettings());  // a failure shows in the next step
  core::UnlockSettings();

  int rc = kExitNotLoaded;
  if (o.command == "check") {
    if (scheduler::LoadWorkerConfig()) rc = RunCheck();
  } else if (o.command == "set-password") {
    if (scheduler::LoadWorkerConfig()) rc = SetPassword(o.smtp);
  } else {
    rc = RunLoop();
  }
  std::fflush(stdout);
  core::EventLogSetListener(nullptr, nullptr);
  core::EventLogDone();
  return rc;
}
