// Small secrets of the user (refresh tokens, keys of a provider) kept in
// files of their own in a folder the caller names (the data folder), never
// in the configuration: on Windows encrypted for the user with DPAPI
// (CryptProtectData), so another account or machine cannot read them; on
// Linux in a file that only its owner may read or write (mode 0600). A
// secret is replaced whole or not at all; every failure leaves the
// platform's last error set (plat::LastError).
#pragma once
#include <cstddef>
#include <string>

namespace plat {

// A secret larger than this is neither stored nor read.
constexpr size_t kSecretBytesMax = 64 * 1024;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Stores value as the secret name of folder, replacing an earlier one.
  // name: letters, digits, '-', '_' and '.', not starting with '.'.
  virtual bool Save(const std::string& folder, const std::string& name,
                    const std::string& value) = 0;
  // False when none is stored (LastError kErrFileNotFound), or when it
  // cannot be read or decrypted (another user's, another machine's, a
  // damaged file).
  virtual bool Load(const std::string& folder, const std::string& name, std::string* value) = 0;
  // Removes it; true when none is left (also when there was none).
  virtual bool Remove(const std::string& folder, const std::string& name) = 0;
};

SecretStore& RealSecrets();
// The store in use; SetSecrets(nullptr) restores the real one and returns
// the one in use before.
SecretStore& Secrets();
SecretStore* SetSecrets(SecretStore* store);

// The file that holds the secret name of folder ("<folder>/<name>.secret");
// empty when name is not a valid secret name.
std::string SecretPath(const std::string& folder, const std::string& name);

}  // namespace plat
