// A stand-in "rasapi32.dll" for the Windows platform tests: the ten entry
// points the program takes, answering from a script and recording what they
// were given, so that the records the platform layer fills can be checked
// against the system's own declarations. The test reaches the script and the
// record through the exported FakeRasapiStateOf.
#pragma once
#include <cstdint>

struct FakeRasapiState {
  // The script.
  int entry_count;
  char entry_names[4][300];  // longer than a record holds, on purpose
  uint32_t claimed_size;     // the size the library names when not 0
  int connection_count;
  char connection_names[4][64];
  uint32_t dial_result;
  uint32_t dial_handle;

  // What the calls were given.
  int entry_calls;
  uint32_t entry_sizes[4];  // the first record's size field, per call
  uint32_t entry_bytes[4];  // the room given, per call
  uint32_t connection_size, connection_bytes;
  int dial_calls;
  uint32_t dial_params_size;
  char dial_entry[260];
  char dial_asked_entry[260];  // the entry whose saved parameters were asked for
  char dial_user[260];
  char dial_password[260];
  char dial_domain[20];
  uint32_t dial_ext_size, dial_ext_options, dial_ext_window;
  int dial_phonebook_given;
  uint32_t hung_up;
};

using FakeRasapiStateFn = FakeRasapiState* (*)();
