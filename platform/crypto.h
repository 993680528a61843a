// The two pieces of cryptography a sign-in needs from the system: random
// bytes from its secure generator (OpenSSL's RAND_bytes on Linux,
// CryptGenRandom on Windows) and SHA-256. Both answer false only when the
// system's library fails; the caller then does not go on.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

bool RandomBytes(void* out, size_t size);
bool Sha256(const void* data, size_t size, uint8_t digest[32]);

}  // namespace plat
