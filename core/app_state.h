// The process-wide record: platform flags, busy flag, version, program
// folder and user name, filled once at start-up.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace core {

struct AppState {
  uint32_t PlatformFlags;
  std::atomic<int32_t> Busy;
  char Version[20];
  char ProgramFolder[462];
  char UserName[127];
  plat::OsVersion Os;
};

AppState& App();
// Clears the record and fills it from the process facts. program_folder and
// user_name, when given, replace the facts (the command line runner's
// options).
void FillAppState(const char* program_folder = nullptr, const char* user_name = nullptr);
// The program folder as the record keeps it: the path in lower case, cut
// before its last separator ("" when it has none).
std::string ProgramFolderOf(const std::string& program_path);
// The flags for a version answer: 1 Windows 95/98; 0x100/0x200/0x400 for NT
// 3/4/5; 0 otherwise.
uint32_t PlatformFlagsFor(const plat::OsVersion& v);

}  // namespace core
