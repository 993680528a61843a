// The dial-up wrapper over the replaceable remote access library table.
// The connection handle is taken with one atomic exchange, so the worker's
// hang-up and the shutdown's can never end the same connection twice.
#include "scheduler/dialup.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/app_state.h"
#include "core/event_log.h"
#include "core/text.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/thread.h"

namespace scheduler {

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
plat::RasEntryName* g_entries = nullptr;

constexpr uint32_t kNtFamily = 0x700;
constexpr uint32_t kWin9xFamily = 3;
// An answer from outside the program: a needed size beyond this is taken
// as a failure rather than a reason to allocate without bound.
constexpr uint32_t kMaxEntryBlock = 4u << 20;

void FreeEntries() {
  std::free(g_entries);
  g_entries = nullptr;
}

// The library's text for code, or false when it has none.
bool ErrorText(uint32_t code, char (&text)[kRasErrorTextChars]) {
  std::memset(text, 0, sizeof text);
  if (plat::Ras().GetErrorString(code, text, sizeof text) != 0) return false;
  text[sizeof text - 1] = '\0';
  return text[0] != '\0';
}

void ReportCall(uint32_t code, const char* call) {
  char text[kRasErrorTextChars];
  if (ErrorText(code, text)) {
    core::EventLogError(1, code, "Failed to call %s(): %s", call, text);
  } else {
    core::EventLogError(1, code, "Failed to call %s()", call);
  }
}

bool ServiceDisabled() {
  if ((core::App().PlatformFlags & kNtFamily) == 0) return false;
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = plat::kNoKey;
  int32_t start = 0;
  if (reg.OpenKey(plat::kLocalMachine, kRasManKey, &key)) {
    if (!reg.ReadNumber(key, "Start", &start)) start = 0;
    reg.Close(key);
  }
  return start == kRasManDisabled;
}

bool LoadLibraryTable() {
  plat::RasLibrary& ras = plat::Ras();
  uint32_t rc = ras.Load(kRasLibraryFile);
  if (rc != 0) {
    // No dial-up networking on this system is normal, not an error.
    if (rc != plat::kErrModuleNotFound) {
      core::EventLogError(1, rc, "Failed to load %s", kRasLibraryFile);
    }
    return false;
  }
  for (const char* name : kRasFunctions) {
    if (!ras.Bind(name)) {
      uint32_t err = plat::LastError();
      core::EventLogError(1, err, "Failed to get function address %s()", name);
      ras.Free();
      return false;
    }
  }
  return true;
}

}  // namespace

bool DialUpStart() {
  if (g_loaded.load()) return false;
  FreeEntries();
  if (ServiceDisabled()) return false;
  if (!LoadLibraryTable()) return false;
  g_loaded.store(true);
  DialUpListEntries();
  return true;
}

bool DialUpStop() {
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
  FreeEntries();
  plat::RasLibrary& ras = plat::Ras();
  plat::RasEntryName probe{};
  probe.dwSize = plat::kRasEntryNameSize;
  uint32_t needed = 0, count = 0;
  // The answer to a zero-sized buffer is the size needed (usually with the
  // buffer-too-small code, which says nothing more).
  ras.EnumEntries(nullptr, &probe, &needed, &count);
  if (needed == 0) return;
  if (needed > kMaxEntryBlock) {
    core::EventLogError(1, 0, "Failed to call RasEnumEntries()");
    return;
  }
  // Whole records, plus one zero record that ends the list for the reader.
  const uint32_t records = (needed + plat::kRasEntryNameSize - 1) / plat::kRasEntryNameSize + 1;
  auto* block = static_cast<plat::RasEntryName*>(std::calloc(records, sizeof(plat::RasEntryName)));
  if (block == nullptr) return;
  block[0].dwSize = plat::kRasEntryNameSize;
  uint32_t bytes = needed;
  count = 0;
  uint32_t rc = ras.EnumEntries(nullptr, block, &bytes, &count);
  if (rc != 0) {
    ReportCall(rc, "RasEnumEntries");
    std::free(block);
    return;
  }
  for (uint32_t i = 0; i + 1 < records; ++i) {
    block[i].szEntryName[plat::kRasMaxEntryName] = '\0';
  }
  std::memset(&block[records - 1], 0, sizeof(plat::RasEntryName));
  g_entries = block;
}

const plat::RasEntryName* DialUpEntries() {
  return g_entries;
}

bool DialUpIsConnected(const char* ras_entry) {
  if (!g_loaded.load()) return true;
  plat::RasConn conns[kRasMaxConnections];
  std::memset(conns, 0, sizeof conns);
  conns[0].dwSize = plat::kRasConnSize;
  uint32_t bytes = sizeof conns, count = 0;
  uint32_t rc = plat::Ras().EnumConnections(conns, &bytes, &count);
  if (rc != 0) {
    core::EventLogError(0, rc, "Failed to call RasEnumConnections()");
    return true;
  }
  for (uint32_t i = 0; i < count && i < static_cast<uint32_t>(kRasMaxConnections); ++i) {
    conns[i].szEntryName[plat::kRasMaxEntryName] = '\0';
    if (core::EqualNoCase(conns[i].szEntryName, ras_entry)) return true;
  }
  return false;
}

bool DialUpDial(const char* ras_entry) {
  if (!g_loaded.load()) {
    core::EventLogError(1, 0, "RAS is not installed or started");
    return false;
  }
  plat::RasLibrary& ras = plat::Ras();
  plat::RasDialParams params;
  std::memset(&params, 0, sizeof params);
  params.dwSize = (core::App().PlatformFlags & kWin9xFamily) != 0 ? plat::kRasDialParamsSizeOld
                                                                  : plat::kRasDialParamsSize;
  core::CopyText(params.szEntryName, ras_entry);
  int32_t password_saved = 0;
  ras.GetEntryDialParams(nullptr, &params, &password_saved);
  core::CopyText(params.szDomain, "*");
  plat::RasDialExtensions ext{};
  ext.dwSize = plat::kRasDialExtensionsSize;
  ext.dwfOptions = plat::kRasDialOptUsePrefixSuffix;
  g_connection.store(0);
  plat::RasHandle handle = 0;
  uint32_t rc = ras.Dial(&ext, nullptr, &params, &handle);
  // The record holds the saved password: it does not outlive the call.
  volatile unsigned char* wipe = reinterpret_cast<volatile unsigned char*>(&params);
  for (size_t i = 0; i < sizeof params; ++i) wipe[i] = 0;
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
  uint32_t rc = plat::Ras().HangUp(handle);
  if (rc != 0) core::EventLogError(1, rc, "Failed to call RasHangUp()");
  // The system needs a moment to release the line and the modem.
  plat::SleepMs(kHangUpPauseMs);
  return rc == 0;
}

plat::RasHandle DialUpConnection() {
  return g_connection.load();
}

uint32_t DialUpEditEntry(uintptr_t window, const char* entry) {
  if (!g_loaded.load()) return plat::kErrModuleNotFound;
  return plat::Ras().EditPhonebookEntry(window, nullptr, entry);
}

uint32_t DialUpCreateEntry(uintptr_t window) {
  if (!g_loaded.load()) return plat::kErrModuleNotFound;
  return plat::Ras().CreatePhonebookEntry(window, nullptr);
}

}  // namespace scheduler
