// Fuzz target for the setup script reader: any bytes as the text of a setup
// script, run against a command table that only checks what it is handed.
// The first byte picks the platform and how long the installation folder is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "setup/script.h"

namespace {

class Memory : public setup::ScriptSystem {
 public:
  Memory(const uint8_t* data, size_t size, int platform)
      : data_(data), size_(size), platform_(platform) {}
  bool WindowsFolder(char* out, size_t cap, uint32_t*) override {
    std::snprintf(out, cap, "C:\\WINDOWS");
    return true;
  }
  bool SystemFolder(char* out, size_t cap, uint32_t*) override {
    std::snprintf(out, cap, "C:\\WINDOWS\\system32");
    return true;
  }
  int Platform() override { return platform_; }
  bool OpenScript(const char*, uint32_t*) override { return true; }
  size_t ReadScript(char* buf, size_t cap) override {
    size_t n = size_ - pos_ < cap ? size_ - pos_ : cap;
    std::memcpy(buf, data_ + pos_, n);
    pos_ += n;
    return n;
  }
  void CloseScript() override {}

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int platform_;
};

int Check(setup::ScriptRun& run) {
  if (run.command < 0 || run.command >= setup::kCommandCount) std::abort();
  if (run.field_count < 1 || run.field_count > setup::kMaxFields) std::abort();
  for (int i = 0; i < run.field_count; ++i) {
    const char* end = static_cast<const char*>(std::memchr(run.field[i], '\0', setup::kFieldMax));
    if (!end || end == run.field[i]) std::abort();  // terminated, never empty
    if (std::strchr(run.field[i], ',')) std::abort();
  }
  return run.field[1][0] == 'F' ? setup::kFatal : setup::kOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int platform = (data[0] & 1) ? setup::kPlatformNT : setup::kPlatform95;
  setup::ScriptContext ctx;
  const size_t dir_len = (data[0] >> 1) * 2;  // up to 254 characters
  std::memset(ctx.install_dir, 'd', dir_len);
  ctx.install_dir[dir_len] = '\0';
  setup::CommandRoutine table[setup::kCommandCount];
  for (auto& r : table) r = &Check;
  Memory sys(data + 1, size - 1, platform);
  setup::RunScript(ctx, sys, table);
  if (!std::memchr(setup::SetupMessage, '\0', setup::kMessageMax)) std::abort();
  return 0;
}
