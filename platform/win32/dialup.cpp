// The remote access library of Windows, "rasapi32.dll", loaded at run time
// so that the program also runs where dial-up networking is not installed.
// Entry points missing from the loaded file are reported by Bind; a call is
// only made through an entry point that was found. The records the library
// fills are laid out here, in the forms their size fields ask for.
#include "platform/dialup.h"

#include <windows.h>
#include <ras.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace plat {

const uint32_t kErrModuleNotFound = ERROR_MOD_NOT_FOUND;

namespace {

static_assert(sizeof(HANDLE) == sizeof(RasHandle), "the Windows build is 32-bit");
static_assert(sizeof(HWND) == sizeof(uint32_t), "the Windows build is 32-bit");

// The records in the 32-bit layout of the ANSI versions the program asks
// for through their size fields.
constexpr size_t kRasMaxDeviceType = 16;
constexpr size_t kRasMaxDeviceName = 128;
constexpr size_t kRasMaxPhoneNumber = 128;
constexpr size_t kRasMaxCallbackNumber = 128;
constexpr size_t kUnLen = 256;
constexpr size_t kPwLen = 256;
constexpr size_t kDnLen = 15;

struct RasEntryName {  // RASENTRYNAMEA, the form without flags and phonebook path
  uint32_t dwSize;
  char szEntryName[kRasMaxEntryName + 1];
};

struct RasConn {  // RASCONNA, the form without phonebook and sub-entry
  uint32_t dwSize;
  RasHandle hrasconn;
  char szEntryName[kRasMaxEntryName + 1];
  char szDeviceType[kRasMaxDeviceType + 1];
  char szDeviceName[kRasMaxDeviceName + 1];
};

struct RasDialParams {  // RASDIALPARAMSA with sub-entry and callback fields
  uint32_t dwSize;
  char szEntryName[kRasMaxEntryName + 1];
  char szPhoneNumber[kRasMaxPhoneNumber + 1];
  char szCallbackNumber[kRasMaxCallbackNumber + 1];
  char szUserName[kUnLen + 1];
  char szPassword[kPwLen + 1];
  char szDomain[kDnLen + 1];
  uint32_t dwSubEntry;
  uint32_t dwCallbackId;
};

struct RasDialExtensions {  // RASDIALEXTENSIONS
  uint32_t dwSize;
  uint32_t dwfOptions;
  uint32_t hwndParent;
  uint32_t reserved;
};

constexpr uint32_t kRasEntryNameSize = 264;
constexpr uint32_t kRasConnSize = 412;
constexpr uint32_t kRasDialParamsSize = 1060;     // NT family
constexpr uint32_t kRasDialParamsSizeOld = 1052;  // Windows 95/98: no sub-entry, no callback id
constexpr uint32_t kRasDialExtensionsSize = 16;
constexpr uint32_t kRasDialOptUsePrefixSuffix = 1;
constexpr char kDomainOfEntry[] = "*";  // the domain saved with the entry

static_assert(sizeof(RasEntryName) == kRasEntryNameSize, "RASENTRYNAMEA layout");
static_assert(sizeof(RasConn) == kRasConnSize, "RASCONNA layout");
static_assert(sizeof(RasDialParams) == kRasDialParamsSize, "RASDIALPARAMSA layout");
static_assert(offsetof(RasDialParams, dwSubEntry) == kRasDialParamsSizeOld, "old RASDIALPARAMSA");
static_assert(sizeof(RasDialExtensions) == kRasDialExtensionsSize, "RASDIALEXTENSIONS layout");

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

// A name the library filled, cut at its record's room whether or not the
// library ended it.
std::string NameOf(const char (&field)[kRasMaxEntryName + 1]) {
  return std::string(field, strnlen(field, kRasMaxEntryName));
}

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

  uint32_t Dial(const char* entry, RasDialForm form, RasHandle* conn) override {
    *conn = 0;
    if (dial_ == nullptr || dial_params_ == nullptr) return kNotBound;
    RasDialParams params;
    std::memset(&params, 0, sizeof params);
    params.dwSize = form == RasDialForm::kWin9x ? kRasDialParamsSizeOld : kRasDialParamsSize;
    lstrcpynA(params.szEntryName, entry, sizeof params.szEntryName);
    // What the phonebook saved: the dial goes ahead with what there is.
    BOOL password_saved = FALSE;
    As<GetEntryDialParamsFn>(dial_params_)(nullptr, &params, &password_saved);
    lstrcpynA(params.szDomain, kDomainOfEntry, sizeof params.szDomain);
    RasDialExtensions ext;
    std::memset(&ext, 0, sizeof ext);
    ext.dwSize = kRasDialExtensionsSize;
    ext.dwfOptions = kRasDialOptUsePrefixSuffix;
    HANDLE h = nullptr;
    DWORD rc = As<DialFn>(dial_)(&ext, nullptr, &params, 0, nullptr, &h);
    // The record holds the saved password: it does not outlive the call.
    SecureZeroMemory(&params, sizeof params);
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
  uint32_t EnumEntries(std::vector<std::string>* names, bool* too_big) override {
    names->clear();
    *too_big = false;
    if (enum_entries_ == nullptr) return kNotBound;
    auto enumerate = As<EnumEntriesFn>(enum_entries_);
    // The answer to a zero-sized room is the size needed (usually with the
    // buffer-too-small code, which says nothing more).
    RasEntryName probe;
    std::memset(&probe, 0, sizeof probe);
    probe.dwSize = kRasEntryNameSize;
    DWORD needed = 0, count = 0;
    enumerate(nullptr, nullptr, &probe, &needed, &count);
    if (needed == 0) return 0;
    if (needed > kRasMaxEntryBlock) {
      *too_big = true;
      return 0;
    }
    // Whole records, and room for one more than the library named.
    const DWORD records = (needed + kRasEntryNameSize - 1) / kRasEntryNameSize + 1;
    auto* block = static_cast<RasEntryName*>(std::calloc(records, sizeof(RasEntryName)));
    if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    block[0].dwSize = kRasEntryNameSize;
    DWORD bytes = needed;
    count = 0;
    DWORD rc = enumerate(nullptr, nullptr, block, &bytes, &count);
    if (rc == 0) {
      // The list ends at the first empty name; the record past the room
      // the library named is always empty, so no count is needed.
      for (DWORD i = 0; i + 1 < records; ++i) {
        std::string name = NameOf(block[i].szEntryName);
        if (name.empty()) break;
        names->push_back(name);
      }
    }
    std::free(block);
    return rc;
  }
  uint32_t EnumConnections(std::vector<std::string>* entries) override {
    entries->clear();
    if (enum_connections_ == nullptr) return kNotBound;
    RasConn conns[kRasMaxConnections];
    std::memset(conns, 0, sizeof conns);
    conns[0].dwSize = kRasConnSize;
    DWORD bytes = sizeof conns, count = 0;
    DWORD rc = As<EnumConnectionsFn>(enum_connections_)(conns, &bytes, &count);
    if (rc != 0) return rc;
    for (DWORD i = 0; i < count && i < kRasMaxConnections; ++i) {
      entries->push_back(NameOf(conns[i].szEntryName));
    }
    return 0;
  }
  uint32_t EditPhonebookEntry(uintptr_t window, const char* entry) override {
    if (edit_entry_ == nullptr) return kNotBound;
    return As<EditEntryFn>(edit_entry_)(reinterpret_cast<HWND>(window), nullptr, entry);
  }
  uint32_t CreatePhonebookEntry(uintptr_t window) override {
    if (create_entry_ == nullptr) return kNotBound;
    return As<CreateEntryFn>(create_entry_)(reinterpret_cast<HWND>(window), nullptr);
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
