// Dial-up off Windows: there is no remote access library, so every load
// reports "module not found" and the logic treats dial-up as unavailable,
// as on a Windows system without dial-up networking.
#include "platform/dialup.h"

#include <cerrno>

#include "platform/process.h"

namespace plat {

const uint32_t kErrModuleNotFound = ENOENT;

namespace {

class NoRasLibrary final : public RasLibrary {
 public:
  uint32_t Load(const char*) override { return kErrModuleNotFound; }
  bool Bind(const char*) override {
    SetLastError(kErrModuleNotFound);
    return false;
  }
  void Free() override {}
  // Never reached: nothing is ever loaded. Each answers "not available".
  uint32_t Dial(const char*, RasDialForm, RasHandle* conn) override {
    *conn = 0;
    return kErrModuleNotFound;
  }
  uint32_t HangUp(RasHandle) override { return kErrModuleNotFound; }
  uint32_t GetErrorString(uint32_t, char*, uint32_t) override { return kErrModuleNotFound; }
  uint32_t EnumEntries(std::vector<std::string>*, bool* too_big) override {
    *too_big = false;
    return kErrModuleNotFound;
  }
  uint32_t EnumConnections(std::vector<std::string>*) override { return kErrModuleNotFound; }
  uint32_t EditPhonebookEntry(uintptr_t, const char*) override { return kErrModuleNotFound; }
  uint32_t CreatePhonebookEntry(uintptr_t) override { return kErrModuleNotFound; }
};

NoRasLibrary g_real;

}  // namespace

RasLibrary& RealRasLibrary() {
  return g_real;
}

}  // namespace plat
