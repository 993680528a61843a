// The registry on Windows: the real one, through the ANSI Reg* calls. Keys
// are opened non-volatile with only the rights the program needs; every
// failure sets the thread's last error to the code the call returned.
#include "platform/registry.h"

#include <windows.h>

#include <vector>

namespace plat {

// The predefined keys as plain numbers, so that they are constants before
// any other global of the program is built.
const RegKey kClassesRoot = 0x80000000u;
const RegKey kCurrentUser = 0x80000001u;
const RegKey kLocalMachine = 0x80000002u;

namespace {

constexpr REGSAM kCreateAccess =
    KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS;
constexpr REGSAM kReadAccess = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

// A read larger than this is refused before a buffer is made for it.
constexpr size_t kMaxRead = 1u << 20;

HKEY H(RegKey k) {
  return reinterpret_cast<HKEY>(k);
}

bool IsRoot(RegKey k) {
  return k == kCurrentUser || k == kLocalMachine || k == kClassesRoot;
}

bool Fail(LONG rc) {
  ::SetLastError(static_cast<DWORD>(rc));
  return false;
}

class WinRegistry final : public Registry {
 public:
  bool CreateKey(RegKey parent, const std::string& subkey, RegKey* key, bool* created) override {
    *key = kNoKey;
    if (created != nullptr) *created = false;
    HKEY h = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExA(H(parent), subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              kCreateAccess, nullptr, &h, &disposition);
    if (rc != ERROR_SUCCESS) return Fail(rc);
    *key = reinterpret_cast<RegKey>(h);
    if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
    return true;
  }

  bool OpenKey(RegKey parent, const std::string& subkey, RegKey* key) override {
    *key = kNoKey;
    HKEY h = nullptr;
    LONG rc = RegOpenKeyExA(H(parent), subkey.c_str(), 0, kReadAccess, &h);
    if (rc != ERROR_SUCCESS) return Fail(rc);
    *key = reinterpret_cast<RegKey>(h);
    return true;
  }

  bool ReadNumber(RegKey key, const std::string& name, int32_t* value) override {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    LONG rc = RegQueryValueExA(H(key), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data),
                               &size);
    if (rc != ERROR_SUCCESS) return Fail(rc);
    if (type != REG_DWORD || size != sizeof data) return Fail(ERROR_INVALID_DATA);
    *value = static_cast<int32_t>(data);
    return true;
  }

  bool ReadText(RegKey key, const std::string& name, size_t limit, std::string* value) override {
    if (limit == 0) return Fail(ERROR_MORE_DATA);
    if (limit > kMaxRead) limit = kMaxRead;
    std::vector<char> buf(limit);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(limit);
    LONG rc = RegQueryValueExA(H(key), name.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(buf.data()), &size);
    if (rc != ERROR_SUCCESS) return Fail(rc);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return Fail(ERROR_INVALID_DATA);
    // A value stored without its terminating zero still needs room for one.
    size_t text = 0;
    while (text < size && buf[text] != '\0') ++text;
    if (text == size && size + 1 > limit) return Fail(ERROR_MORE_DATA);
    value->assign(buf.data(), text);
    return true;
  }

  bool WriteNumber(RegKey key, const std::string& name, int32_t value) override {
    DWORD data = static_cast<DWORD>(value);
    LONG rc = RegSetValueExA(H(key), name.c_str(), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&data), sizeof data);
    return rc == ERROR_SUCCESS || Fail(rc);
  }

  bool WriteText(RegKey key, const std::string& name, const std::string& value) override {
    LONG rc = RegSetValueExA(H(key), name.c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1));
    return rc == ERROR_SUCCESS || Fail(rc);
  }

  EnumResult EnumSubkey(RegKey key, uint32_t index, size_t name_limit, std::string* name) override {
    if (name_limit == 0) {
      Fail(ERROR_MORE_DATA);
      return EnumResult::Error;
    }
    if (name_limit > kMaxRead) name_limit = kMaxRead;
    std::vector<char> buf(name_limit);
    DWORD size = static_cast<DWORD>(name_limit);
    LONG rc = RegEnumKeyExA(H(key), index, buf.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) {
      ::SetLastError(static_cast<DWORD>(rc));
      return EnumResult::NoMore;
    }
    if (rc != ERROR_SUCCESS) {
      Fail(rc);
      return EnumResult::Error;
    }
    name->assign(buf.data(), size);
    return EnumResult::Ok;
  }

  bool DeleteSubkey(RegKey key, const std::string& subkey) override {
    // An empty name would delete the key itself on some systems.
    if (subkey.empty()) return Fail(ERROR_INVALID_PARAMETER);
    LONG rc = RegDeleteKeyA(H(key), subkey.c_str());
    return rc == ERROR_SUCCESS || Fail(rc);
  }

  void Close(RegKey key) override {
    if (key != kNoKey && !IsRoot(key)) RegCloseKey(H(key));
  }
};

WinRegistry g_real;

}  // namespace

Registry& RealRegistry() {
  return g_real;
}

void SetRegistryFile(const std::string&) {}
std::string RegistryFile() {
  return std::string();
}

}  // namespace plat
