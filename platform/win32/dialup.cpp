// The remote access library of Windows, "rasapi32.dll", loaded at run time
// so that the program also runs where dial-up networking is not installed.
// Entry points missing from the loaded file are reported by Bind; a call is
// only made through an entry point that was found.
#include "platform/dialup.h"

#include <windows.h>
#include <ras.h>

#include <cstddef>
#include <cstring>

namespace plat {

const uint32_t kErrModuleNotFound = ERROR_MOD_NOT_FOUND;

namespace {

static_assert(sizeof(HANDLE) == sizeof(RasHandle), "the Windows build is 32-bit");
static_assert(sizeof(HWND) == sizeof(uint32_t), "the Windows build is 32-bit");

// The system header declares only the newest, longest forms of the records;
// ours are the older forms the size fields ask for. Their common fields must
// sit where the system's do.
#define SAME_FIELD(ours, theirs, field) \
  static_assert(offsetof(ours, field) == offsetof(theirs, field), #theirs "." #field)
SAME_FIELD(RasEntryName, RASENTRYNAMEA, szEntryName);
SAME_FIELD(RasConn, RASCONNA, hrasconn);
SAME_FIELD(RasConn, RASCONNA, szEntryName);
SAME_FIELD(RasConn, RASCONNA, szDeviceType);
SAME_FIELD(RasConn, RASCONNA, szDeviceName);
SAME_FIELD(RasDialParams, RASDIALPARAMSA, szEntryName);
SAME_FIELD(RasDialParams, RASDIALPARAMSA, szPhoneNumber);
SAME_FIELD(RasDialParams, RASDIALPARAMSA, szCallbackNumber);
SAME_FIELD(RasDialParams, RASDIALPARAMSA, szUserName);
SAME_FIELD(RasDialParams, RASDIALPARAMSA, szPassword);
SAME_FIELD(RasDialParams, RASDIALPARAMSA, szDomain);
SAME_FIELD(RasDialParams, RASDIALPARAMSA, dwSubEntry);
SAME_FIELD(RasDialParams, RASDIALPARAMSA, dwCallbackId);
SAME_FIELD(RasDialExtensions, RASDIALEXTENSIONS, dwfOptions);
SAME_FIELD(RasDialExtensions, RASDIALEXTENSIONS, hwndParent);
SAME_FIELD(RasDialExtensions, RASDIALEXTENSIONS, reserved);
#undef SAME_FIELD
static_assert(sizeof(RASDIALPARAMSA) == kRasDialParamsSize, "RASDIALPARAMSA");
static_assert(RDEOPT_UsePrefixSuffix == kRasDialOptUsePrefixSuffix, "RDEOPT_UsePrefixSuffix");

using DialFn = DWORD(WINAPI*)(RasDialExtensions*, LPCSTR, RasDialParams*, DWORD, LPVOID, HANDLE*);
using HangUpFn = DWORD(WINAPI*)(HANDLE);
using GetErrorStringFn = DWORD(WINAPI*)(UINT, LPSTR, DWORD);
using EnumEntriesFn = DWORD(WINAPI*)(LPCSTR, LPCSTR, RasEntryName*, LPDWORD, LPDWORD);
using EnumConnectionsFn = DWORD(WINAPI*)(RasConn*, LPDWORD, LPDWORD);
using GetEntryDialParamsFn = DWORD(WINAPI*)(LPCSTR, RasDialParams*, LPBOOL);
using EditEntryFn = DWORD(WINAPI*)(HWND, LPCSTR, LPCSTR);
using CreateEntryFn = DWORD(WINAPI*)(HWND, LPCSTR);

// Returned when a call is made through an entry point that was not found;
// the logic never does that, this only keeps a slip from jumping to zero.
constexpr DWORD kNotBound = ERROR_PROC_NOT_FOUND;

class Rasapi32 final : public RasLibrary {
 public:
  uint32_t Load(const char* file) override {
    Clear();
    module_ = LoadLibraryA(file);
    return module_ != nullptr ? 0 : GetLastError();
  }

  bool Bind(const char* function) override {
    if (module_ == nullptr) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    FARPROC p = GetProcAddress(module_, function);
    if (p == nullptr) return false;
    // GetProcAddress hands back a generic pointer; each slot is cast back to
    // its real signature at the call.
    if (std::strcmp(function, "RasDialA") == 0)
      dial_ = p;
    else if (std::strcmp(function, "RasHangUpA") == 0)
      hang_up_ = p;
    else if (std::strcmp(function, "RasGetErrorStringA") == 0)
      error_string_ = p;
    else if (std::strcmp(function, "RasEnumEntriesA") == 0)
      enum_entries_ = p;
    else if (std::strcmp(function, "RasEnumConnectionsA") == 0)
      enum_connections_ = p;
    else if (std::strcmp(function, "RasGetEntryDialParamsA") == 0)
      dial_params_ = p;
    else if (std::strcmp(function, "RasEditPhonebookEntryA") == 0)
      edit_entry_ = p;
    else if (std::strcmp(function, "RasCreatePhonebookEntryA") == 0)
      create_entry_ = p;
    return true;
  }

  void Free() override {
    if (module_ != nullptr) FreeLibrary(module_);
    Clear();
  }

  uint32_t Dial(RasDialExtensions* ext, const char* phonebook, RasDialParams* params,
                RasHandle* conn) override {
    if (dial_ == nullptr) return kNotBound;
    HANDLE h = nullptr;
    DWORD rc = As<DialFn>(dial_)(ext, phonebook, params, 0, nullptr, &h);
    *conn = static_cast<RasHandle>(reinterpret_cast<uintptr_t>(h));
    return rc;
  }
  uint32_t HangUp(RasHandle conn) override {
    if (hang_up_ == nullptr) return kNotBound;
    return As<HangUpFn>(hang_up_)(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(conn)));
  }
  uint32_t GetErrorString(uint32_t code, char* text, uint32_t size) override {
    if (error_string_ == nullptr) return kNotBound;
    return As<GetErrorStringFn>(error_string_)(code, text, size);
  }
  uint32_t EnumEntries(const char* phonebook, RasEntryName* entries, uint32_t* bytes,
                       uint32_t* count) override {
    if (enum_entries_ == nullptr) return kNotBound;
    DWORD b = *bytes, c = *count;
    DWORD rc = As<EnumEntriesFn>(enum_entries_)(nullptr, phonebook, entries, &b, &c);
    *bytes = b;
    *count = c;
    return rc;
  }
  uint32_t EnumConnections(RasConn* conns, uint32_t* bytes, uint32_t* count) override {
    if (enum_connections_ == nullptr) return kNotBound;
    DWORD b = *bytes, c = *count;
    DWORD rc = As<EnumConnectionsFn>(enum_connections_)(conns, &b, &c);
    *bytes = b;
    *count = c;
    return rc;
  }
  uint32_t GetEntryDialParams(const char* phonebook, RasDialParams* params,
                              int32_t* password_saved) override {
    if (dial_params_ == nullptr) return kNotBound;
    BOOL saved = FALSE;
    DWORD rc = As<GetEntryDialParamsFn>(dial_params_)(phonebook, params, &saved);
    *password_saved = saved ? 1 : 0;
    return rc;
  }
  uint32_t EditPhonebookEntry(uintptr_t window, const char* phonebook, const char* entry) override {
    if (edit_entry_ == nullptr) return kNotBound;
    return As<EditEntryFn>(edit_entry_)(reinterpret_cast<HWND>(window), phonebook, entry);
  }
  uint32_t CreatePhonebookEntry(uintptr_t window, const char* phonebook) override {
    if (create_entry_ == nullptr) return kNotBound;
    return As<CreateEntryFn>(create_entry_)(reinterpret_cast<HWND>(window), phonebook);
  }

 private:
  template <typename Fn>
  static Fn As(FARPROC p) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(p));
  }
  void Clear() {
    module_ = nullptr;
    dial_ = hang_up_ = error_string_ = enum_entries_ = enum_connections_ = dial_params_ =
        edit_entry_ = create_entry_ = nullptr;
  }

  HMODULE module_ = nullptr;
  FARPROC dial_ = nullptr, hang_up_ = nullptr, error_string_ = nullptr, enum_entries_ = nullptr,
          enum_connections_ = nullptr, dial_params_ = nullptr, edit_entry_ = nullptr,
          create_entry_ = nullptr;
};

Rasapi32 g_real;

}  // namespace

RasLibrary& RealRasLibrary() {
  return g_real;
}

}  // namespace plat
