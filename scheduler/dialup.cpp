// The dial-up wrapper over the replaceable remote access library table.
// The connection handle is taken with one atomic exchange, so the worker's
// hang-up and the shutdown's can never end the same connection twice.
#include "scheduler/dialup.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "core/app_state.h"
#include "core/event_log.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/thread.h"

namespace scheduler {

// Runs dial-up connections through the function table behind plat::Ras(). DialUpStart loads and
// binds the library, and g_loaded then decides whether later calls may reach it. DialUpDial leaves
// its handle in g_connection for DialUpHangUp to take out, while DialUpListEntries refreshes the
// names that DialUpEntries hands out. DialUpStop frees the library without touching g_connection,
// so a connection has to be hung up first.
const char* const kRasFunctions[kRasFunctionCount] = {"RasDialA",
                                                      "RasHangUpA",
                                                      "RasGetConnectStatusA",
                                                      "RasGetErrorStringA",
                                                      "RasEnumEntriesA",
                                                      "RasGetProjectionInfoA",
                                                      "RasEnumConnectionsA",
                                                      "RasGetEntryDialParamsA",
                                                      "RasEditPhonebookEntryA",
                                                      "RasCreatePhonebookEntryA"};

namespace {

std::atomic<bool> g_loaded{false};
std::atomic<plat::RasHandle> g_connection{0};
std::vector<std::string> g_entries;
bool g_have_entries = false;

// Masks for PlatformFlags, where one shared bit is enough: flags of 0x200 match 0x700 but not 3.
constexpr uint32_t kNtFamily = 0x700;
constexpr uint32_t kWin9xFamily = 3;

void FreeEntries() {
  g_entries.clear();
  g_have_entries = false;
}

// The library's text for code, or false when it has none.
bool ErrorText(uint32_t code, char (&text)[kRasErrorTextChars]) {
  std::memset(text, 0, sizeof text);
  if (plat::Ras().GetErrorString(code, text, sizeof text) != 0) return false;
  // Forces an end, so a text that fills the whole buffer is still a valid string.
  text[sizeof text - 1] = '\0';
  return text[0] != '\0';
}

void ReportCall(uint32_t code, const char* call) {
  char text[kRasErrorTextChars];
  if (ErrorText(code, text)) {
    core::EventLogError(core::kSeverityError, code, "Failed to call %s(): %s", call, text);
  } else {
    core::EventLogError(core::kSeverityError, code, "Failed to call %s()", call);
  }
}

bool ServiceDisabled() {
  if ((core::App().PlatformFlags & kNtFamily) == 0) return false;
  plat::Registry& reg = plat::Reg();
  plat::OwnedKey key;
  int32_t start = 0;
  if (reg.OpenKey(plat::kLocalMachine, kRasManKey, key.Receive()) &&
      !reg.ReadNumber(key.get(), "Start", &start)) {
    // A missing key or an unreadable value both end up as 0, which is then compared like a value
    // that was read.
    start = 0;
  }
  return start == kRasManDisabled;
}

bool LoadLibraryTable() {
  plat::RasLibrary& ras = plat::Ras();
  uint32_t rc = ras.Load(kRasLibraryFile);
  if (rc != 0) {
    // No dial-up networking on this system is normal, not an error.
    if (rc != plat::kErrModuleNotFound) {
      core::EventLogError(core::kSeverityError, rc, "Failed to load %s", kRasLibraryFile);
    }
    return false;
  }
  for (const char* name : kRasFunctions) {
    if (!ras.Bind(name)) {
      // Read before logging and Free, since either could replace the thread's last error.
      uint32_t err = plat::LastError();
      core::EventLogError(core::kSeverityError, err, "Failed to get function address %s()", name);
      // One missing function gives up the whole library, so g_loaded implies that every name in
      // kRasFunctions was bound.
      ras.Free();
      return false;
    }
  }
  return true;
}

}  // namespace

bool DialUpStart() {
  // A second start also returns false, so false alone does not mean dial-up is missing;
  // DialUpAvailable tells the two apart.
  if (g_loaded.load()) return false;
  FreeEntries();
  if (ServiceDisabled()) return false;
  if (!LoadLibraryTable()) return false;
  // Must be set before DialUpListEntries, which returns at once while the flag is clear. A failed
  // listing does not fail the start.
  g_loaded.store(true);
  DialUpListEntries();
  return true;
}

bool DialUpStop() {
  // The exchange lets just one of two stops free the library, and clearing the flag first turns
  // away calls that begin later.
  if (!g_loaded.exchange(false)) return false;
  plat::Ras().Free();
  FreeEntries();
  return true;
}

bool DialUpAvailable() {
  return g_loaded.load();
}

void DialUpListEntries() {
  if (!g_loaded.load()) return;
  // Emptied before the query, so a failure leaves no list rather than an outdated one.
  FreeEntries();
  std::vector<std::string> names;
  bool too_big = false;
  uint32_t rc = plat::Ras().EnumEntries(&names, &too_big);
  if (too_big) {
    core::EventLogError(core::kSeverityError, 0, "Failed to call RasEnumEntries()");
    return;
  }
  if (rc != 0) {
    ReportCall(rc, "RasEnumEntries");
    return;
  }
  if (names.empty()) return;
  g_entries = std::move(names);
  g_have_entries = true;
}

// Null when the last listing failed or found nothing. The pointer leads to the live list, which
// the next DialUpListEntries or DialUpStop empties.
const std::vector<std::string>* DialUpEntries() {
  return g_have_entries ? &g_entries : nullptr;
}

// Unknown counts as connected: without the library, or when the connections cannot be read, the
// answer is true. False therefore means the list was read and ras_entry, compared without regard
// to case, was not in it.
bool DialUpIsConnected(const char* ras_entry) {
  if (!g_loaded.load()) return true;
  std::vector<std::string> entries;
  uint32_t rc = plat::Ras().EnumConnections(&entries);
  if (rc != 0) {
    core::EventLogError(core::kSeverityWarning, rc, "Failed to call RasEnumConnections()");
    return true;
  }
  for (const std::string& entry : entries) {
    if (core::EqualNoCase(entry.c_str(), ras_entry)) return true;
  }
  return false;
}

bool DialUpDial(const char* ras_entry) {
  if (!g_loaded.load()) {
    core::EventLogError(core::kSeverityError, 0, "RAS is not installed or started");
    return false;
  }
  plat::RasLibrary& ras = plat::Ras();
  const plat::RasDialForm form = (core::App().PlatformFlags & kWin9xFamily) != 0
                                     ? plat::RasDialForm::kWin9x
                                     : plat::RasDialForm::kNt;
  // Forgets an earlier handle without hanging it up, so the previous connection must be ended
  // before dialing. Until Dial returns, DialUpHangUp finds 0 here and does nothing.
  g_connection.store(0);
  plat::RasHandle handle = 0;
  uint32_t rc = ras.Dial(ras_entry, form, &handle);
  if (rc != 0) {
    // A failed dial may still leave a half-open line behind its handle.
    if (handle != 0) ras.HangUp(handle);
    g_connection.store(0);
    ReportCall(rc, "RasDial");
    return false;
  }
  g_connection.store(handle);
  return true;
}

bool DialUpHangUp() {
  if (!g_loaded.load()) return false;
  plat::RasHandle handle = g_connection.exchange(0);
  if (handle == 0) return false;
  // The stored handle is already 0, so a failed hang-up cannot be repeated through this function.
  uint32_t rc = plat::Ras().HangUp(handle);
  if (rc != 0) core::EventLogError(core::kSeverityError, rc, "Failed to call RasHangUp()");
  // The system needs a moment to release the line and the modem.
  plat::SleepMs(kHangUpPauseMs);
  return rc == 0;
}

plat::RasHandle DialUpConnection() {
  return g_connection.load();
}

uint32_t DialUpEditEntry(uintptr_t window, const char* entry) {
  // Gives the same code as a library file that was not found, so callers have one error value to
  // handle.
  if (!g_loaded.load()) return plat::kErrModuleNotFound;
  return plat::Ras().EditPhonebookEntry(window, entry);
}

uint32_t DialUpCreateEntry(uintptr_t window) {
  if (!g_loaded.load()) return plat::kErrModuleNotFound;
  return plat::Ras().CreatePhonebookEntry(window);
}

}  // namespace scheduler
