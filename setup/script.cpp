// The setup script interpreter; see script.h.
#include "setup/script.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace setup {

const CommandSpec kCommands[kCommandCount] = {
    {"CheckAppWindow", 3},   {"RunWizard", 1},
    {"SetInstDir", 3},       {"ShowInfo", 2},
    {"CopyFile", 4},         {"DelFile", 2},
    {"CreateDir", 2},        {"DelDir", 2},
    {"AddRegVal", 5},        {"DelRegKey", 2},
    {"DelRegVal", 3},        {"CreateService", 6},
    {"DeleteService", 2},    {"ShellOpen", 1},
    {"ShellClose", 1},       {"ShellSetGroup", 2},
    {"ShellCreateGroup", 1}, {"ShellDeleteGroup", 1},
    {"ShellCreateLink", 5},  {"ShellCreateLinkStartup", 5},
    {"ShellDeleteLink", 2},  {"DelDirIfEmpty", 2},
    {"DelRegKeyIfEmpty", 2},
};

char SetupMessage[kMessageMax];

void SetSetupMessage(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(SetupMessage, sizeof SetupMessage, format, ap);
  va_end(ap);
}

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads the script a block at a time and hands out one line at a time.
class LineReader {
 public:
  explicit LineReader(ScriptSystem& sys) : sys_(sys) {}

  enum Result { kLine, kEnd, kTooLong };

  // The next line without its line feed, into out (kLineMax bytes). kEnd
  // when the file ends: the text after the last line feed is never run.
  // kTooLong when a line does not fit before its line feed: the run stops
  // there as a failure, since the rest of the script would go undone.
  Result Next(char* out) {
    size_t n = 0;
    for (;;) {
      int c = Byte();
      if (c < 0) return kEnd;
      if (c == '\n') break;
      if (n + 1 >= kLineMax) return kTooLong;  // the line feed would not fit either
      out[n++] = static_cast<char>(c);
    }
    if (n > 0 && out[n - 1] == '\r') --n;
    out[n] = '\0';
    return kLine;
  }

 private:
  int Byte() {
    if (pos_ == len_) {
      len_ = sys_.ReadScript(buf_, sizeof buf_);
      pos_ = 0;
      if (len_ == 0) return -1;
    }
    return static_cast<unsigned char>(buf_[pos_++]);
  }

  ScriptSystem& sys_;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// Replaces name by value in line, each time searching from the start, at
// most kMaxVariableUses times. False when the line would no longer fit in
// its buffer (kLineMax bytes with the terminator): such a line is refused
// rather than cut, since a cut path could name another file or folder.
bool ReplaceVariable(char* line, const char* name, const char* value) {
  const size_t name_len = std::strlen(name);
  const size_t value_len = std::strlen(value);
  for (int i = 0; i < kMaxVariableUses; ++i) {
    char* at = std::strstr(line, name);
    if (!at) return true;
    const size_t len = std::strlen(line);
    if (len - name_len + value_len >= kLineMax) return false;
    std::memmove(at + value_len, at + name_len,
                 len - static_cast<size_t>(at - line) - name_len + 1);
    std::memcpy(at, value, value_len);
  }
  return true;
}

// Splits line into run.field; -1 for a twelfth field, else the count.
int SplitFields(const char* line, ScriptRun& run) {
  int count = 0;
  const char* p = line;
  for (;;) {
    while (*p == ',') ++p;
    if (!*p) break;
    const char* start = p;
    while (*p && *p != ',') ++p;
    const size_t len = static_cast<size_t>(p - start);
    if (len >= kFieldMax) break;
    if (count == kMaxFields) return -1;
    std::memcpy(run.field[count], start, len);
    run.field[count][len] = '\0';
    ++count;
  }
  return count;
}

int FindCommand(const char* name) {
  for (int i = 0; i < kCommandCount; ++i)
    if (SameText(kCommands[i].name, name)) return i;
  return -1;
}

// Runs the lines of the open script; 1 at its end, 0 on the first failure.
int RunLines(ScriptRun& run, ScriptSystem& sys, const CommandRoutine routines[kCommandCount]) {
  LineReader reader(sys);
  char line[kLineMax];
  for (;;) {
    const LineReader::Result got = reader.Next(line);
    if (got == LineReader::kEnd) break;
    ++run.line_number;
    if (got == LineReader::kTooLong) {
      SetSetupMessage("Install script syntax error, line %d", run.line_number);
      return 0;
    }
    if (TrimSpaces(line) == 0 || line[0] == ';' || line[0] == '[') continue;
    if (!ReplaceVariable(line, "%INSTDIR%", run.ctx.install_dir) ||
        !ReplaceVariable(line, "%WINDIR%", run.windows_dir) ||
        !ReplaceVariable(line, "%SYSDIR%", run.system_dir)) {
      SetSetupMessage("Install script syntax error, line %d", run.line_number);
      return 0;
    }
    run.field_count = SplitFields(line, run);
    if (run.field_count < 0) {
      run.field_count = 0;
      SetSetupMessage("Install script: too many parameters, line %d", run.line_number);
      return 0;
    }
    if (run.field_count == 0) {
      SetSetupMessage("Install script syntax error, line %d", run.line_number);
      return 0;
    }
    if (char* dot = std::strchr(run.field[0], '.')) {
      *dot = '\0';
      const char* suffix = dot + 1;
      if (SameText(suffix, "95") && run.platform != kPlatform95) continue;
      if (SameText(suffix, "NT") && run.platform != kPlatformNT) continue;
    }
    run.command = FindCommand(run.field[0]);
    if (run.command < 0) {
      SetSetupMessage("Install script: unknown command, line %d", run.line_number);
      return 0;
    }
    const int expected = kCommands[run.command].fields;
    if (expected != 0 && expected != run.field_count) {
      SetSetupMessage("Install script parameters error: %d of %d, line %d", run.field_count,
                      expected, run.line_number);
      return 0;
    }
    if (routines[run.command](run) == kFatal) return 0;
  }
  return 1;
}

}  // namespace

bool SameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Lower(*a) != Lower(*b)) return false;
  return *a == *b;
}

size_t TrimSpaces(char* text) {
  size_t start = 0;
  while (text[start] && IsSpace(text[start])) ++start;
  size_t len = std::strlen(text + start);
  std::memmove(text, text + start, len + 1);
  while (len > 0 && IsSpace(text[len - 1])) text[--len] = '\0';
  return len;
}

int RunScript(const ScriptContext& ctx, ScriptSystem& sys,
              const CommandRoutine routines[kCommandCount], void* user) {
  ScriptRun run;
  run.ctx = ctx;
  run.ctx.script_path[kPathMax - 1] = '\0';
  run.ctx.install_dir[kPathMax - 1] = '\0';
  run.user = user;
  SetupMessage[0] = '\0';
  uint32_t err = 0;
  if (!sys.WindowsFolder(run.windows_dir, sizeof run.windows_dir, &err)) {
    SetSetupMessage("GetWindowsDirectory() failed, code %lu", static_cast<unsigned long>(err));
    return 0;
  }
  if (!sys.SystemFolder(run.system_dir, sizeof run.system_dir, &err)) {
    SetSetupMessage("GetSystemDirectory() failed, code %lu", static_cast<unsigned long>(err));
    return 0;
  }
  run.platform = sys.Platform();
  if (run.platform != kPlatform95 && run.platform != kPlatformNT) {
    SetSetupMessage("Unable to determinate windows platform");
    return 0;
  }
  if (!sys.OpenScript(run.ctx.script_path, &err)) {
    SetSetupMessage("Unable to open file \"%s\", code %lu", run.ctx.script_path,
                    static_cast<unsigned long>(err));
    return 0;
  }
  const int ok = RunLines(run, sys, routines);
  sys.CloseScript();
  return ok;
}

}  // namespace setup
