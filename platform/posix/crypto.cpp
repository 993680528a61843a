// Random bytes and SHA-256 from OpenSSL.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/crypto.h"

namespace plat {

// Sizes above 0x7FFFFFFF are refused before the cast, since RAND_bytes takes an int and a larger
// value would not fit; both functions report failure as false.
bool RandomBytes(void* out, size_t size) {
  return size <= 0x7FFFFFFF &&
         RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

bool Sha256(const void* data, size_t size, uint8_t digest[32]) {
  unsigned int length = 0;
  return EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

}  // namespace plat
