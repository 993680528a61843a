// Random bytes and SHA-256 from the CryptoAPI's AES provider (SHA-256 is
// there from Windows XP SP3 on).
#include "platform/crypto.h"

#include <windows.h>
#include <wincrypt.h>

// The headers name SHA-256 only for later targets than the one we build for.
#ifndef CALG_SHA_256
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | 12)
#endif

namespace plat {

namespace {

class Provider {
 public:
  Provider() {
    if (!CryptAcquireContextA(&prov_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
      prov_ = 0;
    }
  }
  ~Provider() {
    if (prov_ != 0) CryptReleaseContext(prov_, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  HCRYPTPROV get() const { return prov_; }

 private:
  HCRYPTPROV prov_ = 0;
};

}  // namespace

bool RandomBytes(void* out, size_t size) {
  Provider prov;
  return prov.get() != 0 && size <= 0xFFFFFFFFu &&
         CryptGenRandom(prov.get(), static_cast<DWORD>(size), static_cast<BYTE*>(out));
}

bool Sha256(const void* data, size_t size, uint8_t digest[32]) {
  Provider prov;
  if (prov.get() == 0 || size > 0xFFFFFFFFu) return false;
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(prov.get(), CALG_SHA_256, 0, 0, &hash)) return false;
  DWORD length = 32;
  bool ok = CryptHashData(hash, static_cast<const BYTE*>(data), static_cast<DWORD>(size), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == 32;
  CryptDestroyHash(hash);
  return ok;
}

}  // namespace plat
