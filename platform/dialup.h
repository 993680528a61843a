// The remote access (dial-up networking) library, loaded at run time by
// name and reached through a replaceable table, so that the program runs on
// systems without it and tests can stand in for it. The library's records
// stay inside the platform layer; the logic sees entry names and results.
// Off Windows the load always fails with kErrModuleNotFound: dial-up is
// simply unavailable.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The load error that means "no such library" (ERROR_MOD_NOT_FOUND, 126, on
// Windows; ENOENT elsewhere). Any other load error is worth a report.
extern const uint32_t kErrModuleNotFound;

// A connection handle as the library hands it out (HRASCONN; the Windows
// build is 32-bit, so it fits 32 bits). 0 is none.
using RasHandle = uint32_t;

// The longest entry name the library's records hold; longer names come
// back cut to this.
constexpr size_t kRasMaxEntryName = 256;
// Active connections looked at, at most.
constexpr size_t kRasMaxConnections = 20;
// The entry list is the library's answer from outside the program: a size
// it names beyond this is a failure, not a reason to allocate without bound.
constexpr uint32_t kRasMaxEntryBlock = 4u << 20;

// The form of the dial parameters the system takes: the NT family's, with
// sub-entry and callback fields, or the older one of Windows 95/98.
enum class RasDialForm { kNt, kWin9x };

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

  // Dials entry of the default phonebook with the phone number, user name
  // and password saved for it, the domain saved with it and the phonebook's
  // dialing prefix and suffix, without a notifier: returns when the line is
  // up or has failed; may store a handle in *conn even when it fails. The
  // saved password does not outlive the call.
  virtual uint32_t Dial(const char* entry, RasDialForm form, RasHandle* conn) = 0;
  virtual uint32_t HangUp(RasHandle conn) = 0;
  // The library's text for code, zero-terminated within size.
  virtual uint32_t GetErrorString(uint32_t code, char* text, uint32_t size) = 0;
  // The entry names of the default phonebook, in the library's order; an
  // empty phonebook is success with no names. A list larger than
  // kRasMaxEntryBlock fails with *too_big set (and no library error, 0).
  virtual uint32_t EnumEntries(std::vector<std::string>* names, bool* too_big) = 0;
  // The entry names the active connections were dialed from, at most
  // kRasMaxConnections.
  virtual uint32_t EnumConnections(std::vector<std::string>* entries) = 0;
  // The system's entry dialogs, owned by window (a HWND, 0 for none).
  virtual uint32_t EditPhonebookEntry(uintptr_t window, const char* entry) = 0;
  virtual uint32_t CreatePhonebookEntry(uintptr_t window) = 0;
};

RasLibrary& RealRasLibrary();
// The library in use; SetRasLibrary(nullptr) restores the real one. Returns
// the one in use before.
RasLibrary& Ras();
RasLibrary* SetRasLibrary(RasLibrary* library);

}  // namespace plat
