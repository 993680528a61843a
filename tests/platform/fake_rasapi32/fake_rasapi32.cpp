// The stand-in remote access library (see fake_rasapi32.h). It reads and
// fills the records through the system's declarations in <ras.h>, which are
// the newest forms: only fields that every form keeps in place are touched,
// and records are stepped by the size field the caller set.
#include "fake_rasapi32.h"

#include <windows.h>
#include <ras.h>

#include <cstring>

namespace {

// Holds the one record shared by the test and the exported functions: the test sets names, results
// and sizes in it, and the functions act on those and note the arguments they were given. The dial
// path runs from RasGetEntryDialParamsA, which fills in the credentials, to RasDialA, which
// records what arrived. Nothing here resets the record, so a test clears it between cases.
FakeRasapiState g_state;

// strncpy leaves no terminator when src fills the room, so the last byte is set by hand. size must
// be at least 1, or size - 1 wraps.
void Copy(char* dst, size_t size, const char* src) {
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

}  // namespace

extern "C" {

// The pointer leads into this library's own data, so it is good only while the library stays
// loaded.
__declspec(dllexport) FakeRasapiState* FakeRasapiStateOf() {
  return &g_state;
}

__declspec(dllexport) DWORD WINAPI
    RasEnumEntriesA(LPCSTR, LPCSTR, LPRASENTRYNAMEA entries, LPDWORD bytes, LPDWORD count) {
  FakeRasapiState& s = g_state;
  // The first four calls have their arguments kept; later ones are only counted.
  if (s.entry_calls < 4) {
    s.entry_sizes[s.entry_calls] = entries->dwSize;
    s.entry_bytes[s.entry_calls] = *bytes;
  }
  ++s.entry_calls;
  // Read even on the sizing call, so the caller must pass one record with dwSize set although it
  // offers 0 bytes.
  const DWORD stride = entries->dwSize;
  const DWORD filled = static_cast<DWORD>(s.entry_count) * stride;
  const DWORD need = s.claimed_size != 0 ? s.claimed_size : filled;
  // Three names at 264 bytes need 792: a call offering 0 gets 603 and 792 back, and a second
  // offering 792 is filled. The test against filled still guards the block when claimed_size is
  // smaller than the records. An empty list needs 0 and succeeds at once.
  if (*bytes < need || *bytes < filled) {
    *bytes = need;
    *count = 0;
    return 603;  // ERROR_BUFFER_TOO_SMALL of the remote access errors
  }
  auto* base = reinterpret_cast<unsigned char*>(entries);
  for (int i = 0; i < s.entry_count; ++i) {
    // With a stride of 264 the third record starts at byte 528; sizeof the newest declaration
    // would land elsewhere.
    auto* record = reinterpret_cast<RASENTRYNAMEA*>(base + i * stride);
    record->dwSize = stride;
    // The whole room, without an end when the name is as long: as a library
    // may leave it.
    std::strncpy(record->szEntryName, s.entry_names[i], sizeof record->szEntryName);
  }
  *count = static_cast<DWORD>(s.entry_count);
  return 0;
}

__declspec(dllexport) DWORD WINAPI
    RasEnumConnectionsA(LPRASCONNA conns, LPDWORD bytes, LPDWORD count) {
  FakeRasapiState& s = g_state;
  s.connection_size = conns->dwSize;
  // The room is noted but not compared, so connection_count records must fit the caller's block:
  // 20 of 412 bytes take 8240.
  s.connection_bytes = *bytes;
  const DWORD stride = conns->dwSize;
  auto* base = reinterpret_cast<unsigned char*>(conns);
  for (int i = 0; i < s.connection_count; ++i) {
    auto* record = reinterpret_cast<RASCONNA*>(base + i * stride);
    record->hrasconn = reinterpret_cast<HRASCONN>(static_cast<uintptr_t>(100 + i));
    Copy(record->szEntryName, sizeof record->szEntryName, s.connection_names[i]);
  }
  *count = static_cast<DWORD>(s.connection_count);
  return 0;
}

__declspec(dllexport) DWORD WINAPI
    RasGetEntryDialParamsA(LPCSTR, LPRASDIALPARAMSA params, LPBOOL password_saved) {
  // The entry name is the caller's input and stays in place, as does szDomain, so RasDialA later
  // sees the domain the caller chose.
  Copy(g_state.dial_asked_entry, sizeof g_state.dial_asked_entry, params->szEntryName);
  Copy(params->szPhoneNumber, sizeof params->szPhoneNumber, "0800123456");
  Copy(params->szUserName, sizeof params->szUserName, "dialuser");
  Copy(params->szPassword, sizeof params->szPassword, "dialpass");
  *password_saved = TRUE;
  return 0;
}

__declspec(dllexport) DWORD WINAPI
    RasDialA(LPRASDIALEXTENSIONS ext, LPCSTR phonebook, LPRASDIALPARAMSA params, DWORD, LPVOID,
             LPHRASCONN conn) {
  FakeRasapiState& s = g_state;
  ++s.dial_calls;
  s.dial_ext_size = ext->dwSize;
  s.dial_ext_options = ext->dwfOptions;
  s.dial_ext_window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ext->hwndParent));
  s.dial_phonebook_given = phonebook != nullptr;
  s.dial_params_size = params->dwSize;
  Copy(s.dial_entry, sizeof s.dial_entry, params->szEntryName);
  Copy(s.dial_user, sizeof s.dial_user, params->szUserName);
  Copy(s.dial_password, sizeof s.dial_password, params->szPassword);
  Copy(s.dial_domain, sizeof s.dial_domain, params->szDomain);
  *conn = reinterpret_cast<HRASCONN>(static_cast<uintptr_t>(s.dial_handle));
  return s.dial_result;
}

__declspec(dllexport) DWORD WINAPI RasHangUpA(HRASCONN conn) {
  // Undoes the widening in RasDialA: a 32-bit dial_handle such as 0x4711 comes back unchanged.
  g_state.hung_up = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(conn));
  return 0;
}

// Fails without touching the buffer, so the caller gets no message text from here.
__declspec(dllexport) DWORD WINAPI RasGetErrorStringA(UINT, LPSTR, DWORD) {
  return ERROR_INVALID_PARAMETER;
}

// Reports success but leaves the status record as the caller prepared it.
__declspec(dllexport) DWORD WINAPI RasGetConnectStatusA(HRASCONN, LPRASCONNSTATUSA) {
  return 0;
}

__declspec(dllexport) DWORD WINAPI RasGetProjectionInfoA(HRASCONN, RASPROJECTION, LPVOID, LPDWORD) {
  return 0;
}

__declspec(dllexport) DWORD WINAPI RasEditPhonebookEntryA(HWND, LPCSTR, LPCSTR) {
  return 0;
}

__declspec(dllexport) DWORD WINAPI RasCreatePhonebookEntryA(HWND, LPCSTR) {
  return 0;
}

}  // extern "C"
