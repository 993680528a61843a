// The registry key store: the real registry on Windows; elsewhere a REGEDIT4
// file (the format regedit imports), read when the first key is opened and
// rewritten atomically when the last key that changed something is closed.
// Failures return false and set the platform's last error.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

using RegKey = uintptr_t;
constexpr RegKey kNoKey = 0;
// The three roots, usable as parent keys.
extern const RegKey kCurrentUser;
extern const RegKey kLocalMachine;
extern const RegKey kClassesRoot;

enum class EnumResult { Ok, NoMore, Error };

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens subkey of parent, creating it (and the path to it) when missing.
  // *created tells whether it was new.
  virtual bool CreateKey(RegKey parent, const std::string& subkey, RegKey* key,
                         bool* created = nullptr) = 0;
  // Opens an existing subkey for reading.
  virtual bool OpenKey(RegKey parent, const std::string& subkey, RegKey* key) = 0;
  // A REG_DWORD value; false when missing or not 4 bytes. A missing value
  // leaves kErrFileNotFound (files.h) as the last error, any other failure
  // another code.
  virtual bool ReadNumber(RegKey key, const std::string& name, int32_t* value) = 0;
  // A REG_SZ value; false when missing, not text, or when the text and its
  // terminating zero need more than limit bytes (last errors as above).
  virtual bool ReadText(RegKey key, const std::string& name, size_t limit, std::string* value) = 0;
  virtual bool WriteNumber(RegKey key, const std::string& name, int32_t value) = 0;
  virtual bool WriteText(RegKey key, const std::string& name, const std::string& value) = 0;
  // The name of subkey number index (at most name_limit - 1 characters).
  virtual EnumResult EnumSubkey(RegKey key, uint32_t index, size_t name_limit,
                                std::string* name) = 0;
  // Deletes a subkey that has no subkeys of its own.
  virtual bool DeleteSubkey(RegKey key, const std::string& subkey) = 0;
  virtual void Close(RegKey key) = 0;
};

Registry& RealRegistry();
Registry& Reg();
Registry* SetRegistry(Registry* registry);

// Off Windows: the REGEDIT4 file the store uses. Default
// $TELLURIO_REGISTRY, else $XDG_CONFIG_HOME/tellurio/registry.reg (or
// ~/.config/...); SetRegistryFile("") returns to that default. The file is
// looked up each time the store reads it. Ignored on Windows.
void SetRegistryFile(const std::string& path);
std::string RegistryFile();

// Owns one open key and closes it through the store in use when it goes out
// of scope, so no early return leaks it. Off Windows the file is rewritten
// when the last key that changed something closes: keys opened inside
// another are declared after it, so they close first.
class OwnedKey {
 public:
  OwnedKey() = default;
  ~OwnedKey() { Reset(); }
  OwnedKey(const OwnedKey&) = delete;
  OwnedKey& operator=(const OwnedKey&) = delete;
  RegKey get() const { return k_; }
  // Closes the key held (if any) and gives the place an opening fills in:
  // reg.OpenKey(parent, name, key.Receive()).
  RegKey* Receive() {
    Reset();
    return &k_;
  }
  // Closes the key now (if one is held).
  void Reset() {
    if (k_ != kNoKey) Reg().Close(k_);
    k_ = kNoKey;
  }

 private:
  RegKey k_ = kNoKey;
};

}  // namespace plat
