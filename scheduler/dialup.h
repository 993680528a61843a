// The dial-up connection: loads the remote access library when the system
// has one, lists the phonebook entries, tells whether the configured entry
// is up, dials it and hangs up only what this program dialed. Every failure
// is reported once in the event log; without the library dial-up is simply
// unavailable and checks run as on a local network.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialup.h"

namespace scheduler {

constexpr char kRasLibraryFile[] = "rasapi32.dll";
constexpr char kRasManKey[] = "SYSTEM\\CurrentControlSet\\Services\\RasMan";
constexpr int32_t kRasManDisabled = 4;
constexpr uint32_t kRasErrorTextChars = 127;
constexpr uint32_t kHangUpPauseMs = 800;

// The entry points in the order they are taken; a library missing any of
// them counts as unusable.
constexpr int kRasFunctionCount = 10;
extern const char* const kRasFunctions[kRasFunctionCount];

// Loads the library and lists the entries, unless the remote access service
// is disabled (NT family) or the library is missing. False when nothing was
// loaded (also when it was loaded already).
bool DialUpStart();
// Frees the library and the entry list; false when nothing was loaded.
bool DialUpStop();
bool DialUpAvailable();
// Refills the entry list from the default phonebook.
void DialUpListEntries();
// The entry list: the phonebook's entry names, or nullptr when there is no
// list (an empty phonebook, or one that could not be read).
const std::vector<std::string>* DialUpEntries();
// Whether ras_entry is connected now (letter case ignored). True when the
// library is not loaded or the connections cannot be listed, so that
// nothing is dialed then.
bool DialUpIsConnected(const char* ras_entry);
// Dials ras_entry with the parameters saved in the phonebook and waits
// until the line is up (true) or has failed (false, reported).
bool DialUpDial(const char* ras_entry);
// Hangs up the connection this program dialed, then pauses 800 ms. False
// when there was none or the hang-up failed (reported; the handle is
// dropped all the same).
bool DialUpHangUp();
// The handle of the connection this program dialed, 0 for none.
plat::RasHandle DialUpConnection();

// The system's entry dialogs for the connection settings (the library's
// own results: 0 when the user confirmed). Not loaded: the module-not-found
// code.
uint32_t DialUpEditEntry(uintptr_t window, const char* entry);
uint32_t DialUpCreateEntry(uintptr_t window);

}  // namespace scheduler
