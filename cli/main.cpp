// tellurio-cli: the headless runner of the check cycle. "check" runs one
// cycle now, "run" the worker loop until interrupted, "set-password" stores
// the mailbox password read from standard input (scrambled, as the program
// keeps it), "set-password --pin" the SIM PIN of the GSM way,
// "set-password --smtp" the gateway login's password and "set-password
// --http" the HTTP provider's token the same way.
// "sign-in" signs the mailbox (with --smtp the gateway) in with OAuth 2.0:
// by the device flow, printing the code and the address to enter it at, or
// with --browser by a browser on this computer and a loopback redirect;
// "sign-out" removes the stored sign-in; "find-modem" asks the serial ports
// for a GSM modem.
// Every event log line goes to standard output as it is written.
// One runner ("check" or "run") at a time works on a data folder: a lock
// file there, which the system drops when the runner ends, keeps a second
// one from sending the same SMS again. Exit codes: see kExit... below.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/event_log.h"
#include "core/oauth_flow.h"
#include "core/oauth_token.h"
#include "core/text.h"
#include "delivery/gsm_probe.h"
#include "delivery/gsm_sender.h"
#include "platform/lock_file.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/signals.h"
#include "platform/thread.h"
#include "scheduler/worker.h"

namespace {

constexpr int kExitRan = 0;
// The configuration could not be loaded (for set-password: saved), the
// check or the worker could not start, or another runner holds the data
// folder: nothing was done.
constexpr int kExitNotRun = 1;
constexpr int kExitUsage = 2;
constexpr char kLockFileName[] = "tellurio.lock";
constexpr uint32_t kStopPollMs = 100;

constexpr char kUsage[] =
    "usage: tellurio-cli [--registry FILE] [--program-folder DIR] [--user NAME] "
    "check|run|set-password [--pin|--smtp|--http]|sign-in [--smtp] [--browser]|sign-out "
    "[--smtp]|find-modem\n";

struct Options {
  std::string registry;
  std::string program_folder;
  std::string user;
  bool has_registry = false, has_folder = false, has_user = false;
  bool pin = false;      // set-password sets the SIM PIN
  bool smtp = false;     // set-password, sign-in, sign-out: the gateway's
  bool browser = false;  // sign-in through a browser instead of a device code
  bool http = false;     // set-password: the HTTP provider's token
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
    if (std::strcmp(arg, "--pin") == 0) {
      o->pin = true;
      continue;
    }
    if (std::strcmp(arg, "--smtp") == 0) {
      o->smtp = true;
      continue;
    }
    if (std::strcmp(arg, "--browser") == 0) {
      o->browser = true;
      continue;
    }
    if (std::strcmp(arg, "--http") == 0) {
      o->http = true;
      continue;
    }
    if (arg[0] == '-' || !o->command.empty()) {
      std::fprintf(stderr, "tellurio-cli: unexpected argument '%s'\n", arg);
      return false;
    }
    o->command = arg;
  }
  const bool signing = o->command == "sign-in" || o->command == "sign-out";
  if (o->command != "check" && o->command != "run" && o->command != "set-password" && !signing &&
      o->command != "find-modem") {
    if (o->command.empty()) {
      std::fprintf(stderr, "tellurio-cli: no command given\n");
    } else {
      std::fprintf(stderr, "tellurio-cli: unknown command '%s'\n", o->command.c_str());
    }
    return false;
  }
  if (o->pin && o->command != "set-password") {
    std::fprintf(stderr, "tellurio-cli: --pin goes with set-password\n");
    return false;
  }
  if (o->smtp && o->command != "set-password" && !signing) {
    std::fprintf(stderr, "tellurio-cli: --smtp goes with set-password, sign-in or sign-out\n");
    return false;
  }
  if (o->browser && o->command != "sign-in") {
    std::fprintf(stderr, "tellurio-cli: --browser goes with sign-in only\n");
    return false;
  }
  if (o->http && o->command != "set-password") {
    std::fprintf(stderr, "tellurio-cli: --http goes with set-password only\n");
    return false;
  }
  if (int(o->pin) + int(o->smtp) + int(o->http) > 1) {
    std::fprintf(stderr, "tellurio-cli: --pin, --smtp and --http do not go together\n");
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

// Takes the data folder for this runner. A configuration that cannot be
// read is let through: the load that follows reports it.
bool LockDataFolder(plat::LockFile* lock) {
  core::Config c{};
  if (!core::ConfigLoadDataDir(c)) return true;
  const std::string path = std::string(c.DataDir) + plat::kPathSep + kLockFileName;
  if (lock->TryAcquire(path)) return true;
  const uint32_t error = plat::LastError();
  if (error == plat::kErrLockHeld) {
    std::fprintf(stderr,
                 "tellurio-cli: another check or run is working on the data folder %s; "
                 "nothing was done\n",
                 c.DataDir);
  } else {
    std::fprintf(stderr, "tellurio-cli: cannot lock the data folder (%s), error %lu\n",
                 path.c_str(), static_cast<unsigned long>(error));
  }
  return false;
}

int RunCheck() {
  if (!scheduler::PrepareWorker()) return kExitNotRun;
  scheduler::RunCheckCycle();
  scheduler::StopAfterCheck();
  return kExitRan;
}

// The SIM PIN: 4 to 8 digits, or an empty line for none. Setting it anew
// also forgets a PIN the SIM refused, so the new one is tried.
int SetPin(const char* pin) {
  const size_t n = std::strlen(pin);
  bool digits = true;
  for (size_t i = 0; i < n; ++i) digits = digits && pin[i] >= '0' && pin[i] <= '9';
  if (n != 0 && (!digits || n < delivery::kGsmPinMinDigits || n > delivery::kGsmPinMaxDigits)) {
    std::fprintf(stderr, "tellurio-cli: a SIM PIN is 4 to 8 digits\n");
    return kExitUsage;
  }
  core::LockSettings();
  core::Settings& shared = core::SharedSettings();
  core::CopyText(shared.config.GsmPin, pin);
  bool saved = core::ConfigSave(shared);
  delivery::ForgetRefusedPin(shared.config.DataDir);
  core::UnlockSettings();
  if (!saved) {
    std::fprintf(stderr, "tellurio-cli: the configuration could not be saved\n");
    return kExitNotRun;
  }
  return kExitRan;
}

// The password is taken from the first line of standard input, so it never
// shows in a process listing or a shell history.
int SetPassword(bool pin, bool smtp, bool http) {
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
  } else if (pin) {
    rc = SetPin(line);
  } else {
    core::LockSettings();
    core::Config& c = core::SharedSettings().config;
    if (smtp) {
      core::CopyText(c.SmtpPassword, line);
    } else if (http) {
      core::CopyText(c.HttpToken, line);
    } else {
      core::CopyText(c.Pop3Password, line);
    }
    bool saved = core::ConfigSave(core::SharedSettings());
    core::UnlockSettings();
    if (!saved) {
      std::fprintf(stderr, "tellurio-cli: the configuration could not be saved\n");
      rc = kExitNotRun;
    }
  }
  volatile char* wipe = line;
  for (size_t i = 0; i < sizeof line; ++i) wipe[i] = '\0';
  return rc;
}

void ShowCode(const core::DeviceAuthorization& d, void*) {
  std::printf("To sign in, open %s and enter the code %s\n", d.verification_uri.c_str(),
              d.user_code.c_str());
  if (!d.verification_uri_complete.empty()) {
    std::printf("(or open %s)\n", d.verification_uri_complete.c_str());
  }
  std::printf("Waiting for the sign-in ...\n");
  std::fflush(stdout);
}

// Signs the connection in and, once it is, makes it log in with OAuth; the
// account is shown, the tokens never.
int SignIn(bool smtp, bool browser) {
  if (!plat::InstallStopHandler()) {
    std::fprintf(stderr, "tellurio-cli: cannot install the interrupt handler\n");
  }
  uint32_t error = 0;
  if (!plat::Net().Startup(&error)) {
    std::fprintf(stderr, "tellurio-cli: the socket library did not start, error %lu\n",
                 static_cast<unsigned long>(error));
    return kExitNotRun;
  }
  const core::OAuthLink link = smtp ? core::OAuthLink::kGateway : core::OAuthLink::kMailbox;
  core::Settings s;
  core::TakeSnapshot(&s);
  const auto stop = [] { return plat::StopRequested(); };
  core::SignInOutcome outcome;
  if (browser) {
    core::BrowserSignIn flow;
    std::string failure;
    if (!flow.Start(s.config, link, &failure)) {
      outcome.failure = failure;
    } else {
      std::printf("To sign in, open this address in a browser on this computer:\n%s\n",
                  flow.address().c_str());
      std::printf("Waiting for the sign-in ...\n");
      std::fflush(stdout);
      outcome = flow.Finish(stop);
    }
  } else {
    outcome = core::DeviceSignIn(s.config, link, ShowCode, nullptr, stop);
  }
  if (!outcome.ok) {
    std::fprintf(stderr, "tellurio-cli: the sign-in of the %s failed: %s\n",
                 core::OAuthLinkName(link), outcome.failure.c_str());
    return kExitNotRun;
  }
  core::LockSettings();
  core::OAuthOf(core::SharedSettings().config, link).Login = core::kLoginOAuth;
  bool saved = core::ConfigSave(core::SharedSettings());
  core::UnlockSettings();
  if (outcome.account.empty()) {
    std::printf("The %s is signed in.\n", core::OAuthLinkName(link));
  } else {
    std::printf("The %s is signed in as %s.\n", core::OAuthLinkName(link), outcome.account.c_str());
  }
  if (!saved) {
    std::fprintf(stderr, "tellurio-cli: the configuration could not be saved\n");
    return kExitNotRun;
  }
  return kExitRan;
}

int SignOut(bool smtp) {
  const core::OAuthLink link = smtp ? core::OAuthLink::kGateway : core::OAuthLink::kMailbox;
  core::Settings s;
  core::TakeSnapshot(&s);
  if (!core::SignOut(s.config, link)) {
    std::fprintf(stderr, "tellurio-cli: the sign-in of the %s could not be removed, error %lu\n",
                 core::OAuthLinkName(link), static_cast<unsigned long>(plat::LastError()));
    return kExitNotRun;
  }
  std::printf("The %s is signed out.\n", core::OAuthLinkName(link));
  return kExitRan;
}

// Asks the configured port and then every serial port the system has for a
// GSM modem (the event log lines say what answered); the port is not
// changed. kExitNotRun when no modem answered.
int FindModemCommand() {
  core::Config c;
  core::LockSettings();
  c = core::SharedSettings().config;
  core::UnlockSettings();
  std::vector<std::string> ports;
  if (c.CommPort[0] != '\0') ports.push_back(c.CommPort);
  for (const std::string& p : plat::ListSerialPorts()) {
    if (p != c.CommPort) ports.push_back(p);
  }
  delivery::FoundModem found;
  const bool ok = delivery::FindModem(ports, c, &found);
  volatile char* wipe = c.GsmPin;
  for (size_t i = 0; i < sizeof c.GsmPin; ++i) wipe[i] = '\0';
  return ok ? kExitRan : kExitNotRun;
}

int RunLoop() {
  if (!plat::InstallStopHandler()) {
    std::fprintf(stderr, "tellurio-cli: cannot install the interrupt handler\n");
  }
  if (!scheduler::StartWorker()) return kExitNotRun;
  // A worker that ended by itself (the socket library failed) leaves
  // nothing to wait for, and the run did not happen.
  bool stopped = false;
  while (!(stopped = plat::StopRequested()) && scheduler::WorkerRunning()) {
    plat::SleepMs(kStopPollMs);
  }
  scheduler::StopAndSave();
  return stopped ? kExitRan : kExitNotRun;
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

  int rc = kExitNotRun;
  plat::LockFile lock;
  const bool signing = o.command == "sign-in" || o.command == "sign-out";
  if (o.command != "set-password" && !signing && o.command != "find-modem" &&
      !LockDataFolder(&lock)) {
    rc = kExitNotRun;  // refused before anything was loaded, dialed or sent
  } else if (o.command == "check") {
    if (scheduler::LoadWorkerConfig()) rc = RunCheck();
  } else if (o.command == "set-password") {
    if (scheduler::LoadWorkerConfig()) rc = SetPassword(o.pin, o.smtp, o.http);
  } else if (o.command == "sign-in") {
    if (scheduler::LoadWorkerConfig()) rc = SignIn(o.smtp, o.browser);
  } else if (o.command == "sign-out") {
    if (scheduler::LoadWorkerConfig()) rc = SignOut(o.smtp);
  } else if (o.command == "find-modem") {
    if (scheduler::LoadWorkerConfig()) rc = FindModemCommand();
  } else {
    rc = RunLoop();
  }
  std::fflush(stdout);
  core::EventLogSetListener(nullptr, nullptr);
  core::EventLogDone();
  return rc;
}
