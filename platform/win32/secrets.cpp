// Secrets on Windows: encrypted for the current user with DPAPI
// (CryptProtectData, no prompt) and written atomically into the caller's
// folder. The secret's name is bound into the encryption as its entropy,
// so a file copied under another name does not decrypt as that secret.
#include "platform/files.h"
#include "platform/process.h"
#include "platform/secrets.h"

#include <windows.h>
#include <wincrypt.h>

namespace plat {

namespace {

std::string Entropy(const std::string& name) {
  return "Tellurio secret: " + name;
}

DATA_BLOB Blob(const std::string& s) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(s.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(s.data()));
  return b;
}

class DpapiSecrets final : public SecretStore {
 public:
  bool Save(const std::string& folder, const std::string& name, const std::string& value) override {
    const std::string path = SecretPath(folder, name);
    if (path.empty() || value.size() > kSecretBytesMax) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const std::string entropy = Entropy(name);
    DATA_BLOB in = Blob(value);
    DATA_BLOB extra = Blob(entropy);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Tellurio", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
      return false;
    }
    bool ok = WriteFileAtomically(path, out.pbData, out.cbData);
    DWORD err = GetLastError();
    LocalFree(out.pbData);
    ::SetLastError(err);
    return ok;
  }

  bool Load(const std::string& folder, const std::string& name, std::string* value) override {
    const std::string path = SecretPath(folder, name);
    if (path.empty()) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    std::string sealed;
    // The sealed form is larger than the secret by DPAPI's header.
    if (!ReadWholeFile(path, &sealed, 2 * kSecretBytesMax)) return false;
    const std::string entropy = Entropy(name);
    DATA_BLOB in = Blob(sealed);
    DATA_BLOB extra = Blob(entropy);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
      return false;
    }
    value->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return true;
  }

  bool Remove(const std::string& folder, const std::string& name) override {
    const std::string path = SecretPath(folder, name);
    if (path.empty()) {
      ::SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    if (DeleteFileA(path.c_str())) return true;
    DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
  }
};

}  // namespace

SecretStore& RealSecrets() {
  static DpapiSecrets store;
  return store;
}

}  // namespace plat
