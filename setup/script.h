// The setup script interpreter: reads a script line by line, puts in the
// variables, splits the fields and runs each command through a table.
// It never writes past its fixed buffers; a bad line stops the run with one
// SetupMessage naming its line number, and nothing already done is undone.
#pragma once
#include <cstddef>
#include <cstdint>

namespace setup {

constexpr size_t kPathMax = 256;      // script path and installation folder, terminator included
constexpr size_t kFolderMax = 260;    // Windows and system folder, terminator included
constexpr size_t kLineMax = 999;      // a line with its line feed must fit in this many bytes
constexpr size_t kFieldMax = 255;     // a field of this many characters or more ends the split
constexpr int kMaxFields = 11;        // the command name and ten parameters
constexpr size_t kMessageMax = 400;   // SetupMessage, terminator included
constexpr int kMaxVariableUses = 50;  // replacements of one variable in one line

constexpr int kPlatform95 = 1;
constexpr int kPlatformNT = 2;

// Command results.
constexpr int kOk = 0;
constexpr int kFatal = 1;
constexpr int kIgnored = 2;

// What the installation or removal thread hands to the interpreter. The
// progress window is an opaque handle: the interpreter only passes it on.
struct ScriptContext {
  char script_path[kPathMax] = {};
  char install_dir[kPathMax] = {};
  int service_mode = 0;
  int service_autostart = 0;
  int program_group = 0;
  void* progress_window = nullptr;
};

// The system facts and the script file, as the interpreter needs them; the
// program passes the real system, tests and the fuzz target a stand-in.
class ScriptSystem {
 public:
  virtual ~ScriptSystem() = default;
  // Folders without a trailing backslash; false with the system's code.
  virtual bool WindowsFolder(char* out, size_t cap, uint32_t* err) = 0;
  virtual bool SystemFolder(char* out, size_t cap, uint32_t* err) = 0;
  // 1 for the Windows 95 family, 2 for Windows NT, anything else unknown.
  virtual int Platform() = 0;
  // Opens the script for reading (shared, existing file only).
  virtual bool OpenScript(const char* path, uint32_t* err) = 0;
  // Up to cap bytes of the open script; 0 at its end or on a read failure.
  virtual size_t ReadScript(char* buf, size_t cap) = 0;
  virtual void CloseScript() = 0;
};

struct ScriptRun;
using CommandRoutine = int (*)(ScriptRun& run);

// One row of the command table: the name (matched without regard to case)
// and the number of fields its line must have, the name included.
struct CommandSpec {
  const char* name;
  int fields;
};
constexpr int kCommandCount = 23;
extern const CommandSpec kCommands[kCommandCount];

// The state of one script run, as the command routines see it.
struct ScriptRun {
  ScriptContext ctx;                  // the interpreter's own copy; commands change it
  char windows_dir[kFolderMax] = {};  // %WINDIR%
  char system_dir[kFolderMax] = {};   // %SYSDIR%
  int platform = 0;
  int line_number = 0;
  int command = -1;  // row of kCommands being run
  int field_count = 0;
  char field[kMaxFields][kFieldMax] = {};
  void* user = nullptr;  // whatever the caller of RunScript gave
};

// The text of the last failure; set by the interpreter and by commands.
extern char SetupMessage[kMessageMax];
// printf-style setter of SetupMessage, always terminated.
void SetSetupMessage(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Removes space, tab, CR, LF, VT and FF from both ends in place; returns the
// new length.
size_t TrimSpaces(char* text);

// Runs the script named in ctx with one routine per row of kCommands.
// 1 when the script ran to its end, 0 when it stopped (SetupMessage says why).
int RunScript(const ScriptContext& ctx, ScriptSystem& sys,
              const CommandRoutine routines[kCommandCount], void* user = nullptr);

// Case-insensitive comparison of ASCII texts.
bool SameText(const char* a, const char* b);

}  // namespace setup
