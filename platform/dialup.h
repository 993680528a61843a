// The remote access (dial-up networking) library, loaded at run time by
// name and reached through a replaceable table, so that the program runs on
// systems without it and tests can stand in for it. Off Windows the load
// always fails with kErrModuleNotFound: dial-up is simply unavailable.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// The load error that means "no such library" (ERROR_MOD_NOT_FOUND, 126, on
// Windows; ENOENT elsewhere). Any other load error is worth a report.
extern const uint32_t kErrModuleNotFound;

// A connection handle as the library hands it out (HRASCONN; the Windows
// build is 32-bit, so it fits 32 bits). 0 is none.
using RasHandle = uint32_t;

// The records the library fills, in the 32-bit layout of the ANSI versions
// the program asks for through their size fields.
constexpr size_t kRasMaxEntryName = 256;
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

static_assert(sizeof(RasEntryName) == kRasEntryNameSize, "RASENTRYNAMEA layout");
static_assert(sizeof(RasConn) == kRasConnSize, "RASCONNA layout");
static_assert(sizeof(RasDialParams) == kRasDialParamsSize, "RASDIALPARAMSA layout");
static_assert(offsetof(RasDialParams, dwSubEntry) == kRasDialParamsSizeOld, "old RASDIALPARAMSA");
static_assert(sizeof(RasDialExtensions) == kRasDialExtensionsSize, "RASDIALEXTENSIONS layout");

// One loaded library. Every call returns the library's own result: 0 for
// success, else an error code. Calls are made only between a successful
// Load and Free, and only to entry points that Bind found.
class RasLibrary {
 public:
  virtual ~RasLibrary() = default;
  // Loads the library file; 0 or the system's error (kErrModuleNotFound
  // when there is none).
  virtual uint32_t Load(const char* file) = 0;
  // Takes one entry point by name; false (LastError set) when it is missing.
  virtual bool Bind(const char* function) = 0;
  virtual void Free() = 0;

  // RasDialA without a notifier: returns when the line is up or has failed;
  // may store a handle in *conn even when it fails.
  virtual uint32_t Dial(RasDialExtensions* ext, const char* phonebook, RasDialParams* params,
                        RasHandle* conn) = 0;
  virtual uint32_t HangUp(RasHandle conn) = 0;
  virtual uint32_t GetErrorString(uint32_t code, char* text, uint32_t size) = 0;
  // RasEnumEntriesA: *bytes in is the room, out the room needed.
  virtual uint32_t EnumEntries(const char* phonebook, RasEntryName* entries, uint32_t* bytes,
                               uint32_t* count) = 0;
  virtual uint32_t EnumConnections(RasConn* conns, uint32_t* bytes, uint32_t* count) = 0;
  virtual uint32_t GetEntryDialParams(const char* phonebook, RasDialParams* params,
                                      int32_t* password_saved) = 0;
  // The system's entry dialogs, owned by window (a HWND, 0 for none).
  virtual uint32_t EditPhonebookEntry(uintptr_t window, const char* phonebook,
                                      const char* entry) = 0;
  virtual uint32_t CreatePhonebookEntry(uintptr_t window, const char* phonebook) = 0;
};

RasLibrary& RealRasLibrary();
// The library in use; SetRasLibrary(nullptr) restores the real one. Returns
// the one in use before.
RasLibrary& Ras();
RasLibrary* SetRasLibrary(RasLibrary* library);

}  // namespace plat
