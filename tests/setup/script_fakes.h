// A script system held in memory and a command table that records every
// command it is given, for running the setup interpreter without Windows.
// The recorder answers each command with the result set for its name (0
// unless told), and lets a command change the installation folder.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "setup/script.h"

namespace setupfake {

class MemorySystem : public setup::ScriptSystem {
 public:
  std::string script;
  std::string windows_dir = "C:\\WINDOWS";
  std::string system_dir = "C:\\WINDOWS\\system32";
  uint32_t windows_err = 0;  // not 0: the Windows folder fails with it
  uint32_t system_err = 0;
  uint32_t open_err = 0;
  int platform = setup::kPlatformNT;
  bool opened = false;
  bool closed = false;
  std::string opened_path;

  bool WindowsFolder(char* out, size_t cap, uint32_t* err) override {
    return Folder(windows_dir, windows_err, out, cap, err);
  }
  bool SystemFolder(char* out, size_t cap, uint32_t* err) override {
    return Folder(system_dir, system_err, out, cap, err);
  }
  int Platform() override { return platform; }
  bool OpenScript(const char* path, uint32_t* err) override {
    opened_path = path;
    if (open_err) {
      *err = open_err;
      return false;
    }
    opened = true;
    pos_ = 0;
    return true;
  }
  size_t ReadScript(char* buf, size_t cap) override {
    // Odd small reads, so that lines cross the reader's blocks.
    size_t n = std::min<size_t>({cap, script.size() - pos_, 7});
    std::memcpy(buf, script.data() + pos_, n);
    pos_ += n;
    return n;
  }
  void CloseScript() override { closed = true; }

 private:
  static bool Folder(const std::string& v, uint32_t e, char* out, size_t cap, uint32_t* err) {
    if (e) {
      *err = e;
      return false;
    }
    std::snprintf(out, cap, "%s", v.c_str());
    return true;
  }
  size_t pos_ = 0;
};

struct Call {
  int line;
  std::string text;  // "Name|field1|field2..." with the table's spelling of the name
};

class Recorder {
 public:
  std::vector<Call> calls;
  std::map<std::string, int> results;  // by the table's name
  std::vector<setup::CommandRoutine> Table() const {
    return std::vector<setup::CommandRoutine>(setup::kCommandCount, &Record);
  }
  // Every text recorded, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.text);
    return out;
  }

 private:
  static int Record(setup::ScriptRun& run) {
    auto* self = static_cast<Recorder*>(run.user);
    std::string text = setup::kCommands[run.command].name;
    for (int i = 1; i < run.field_count; ++i) text += std::string("|") + run.field[i];
    self->calls.push_back({run.line_number, text});
    if (std::string(setup::kCommands[run.command].name) == "SetInstDir")
      std::snprintf(run.ctx.install_dir, sizeof run.ctx.install_dir, "%s", run.field[1]);
    auto it = self->results.find(setup::kCommands[run.command].name);
    return it == self->results.end() ? setup::kOk : it->second;
  }
};

// Runs script with the recorder; returns RunScript's result.
inline int Run(MemorySystem& sys, Recorder& rec, const char* install_dir = "C:\\Apps\\Tellurio") {
  setup::ScriptContext ctx;
  std::snprintf(ctx.script_path, sizeof ctx.script_path, "C:\\Media\\Setup.dat");
  std::snprintf(ctx.install_dir, sizeof ctx.install_dir, "%s", install_dir);
  std::vector<setup::CommandRoutine> table = rec.Table();
  return setup::RunScript(ctx, sys, table.data(), &rec);
}

}  // namespace setupfake
