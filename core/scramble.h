// DES (FIPS 46, ECB) and the scrambling of the stored mailbox password.
#pragma once
#include <cstdint>
#include <string>

namespace core {

// One DES block under an 8-byte key.
void DesEncryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);
void DesDecryptBlock(const uint8_t key[8], const uint8_t in[8], uint8_t out[8]);

// The 8 DES key bytes formed from a 7-character key (odd parity, 0x80 pad).
void FormScrambleKey(const char key7[8], uint8_t out[8]);

// Lower-case hexadecimal DES form of password under the built-in key.
std::string ScramblePassword(const std::string& plain);
// The password back from its stored form; max_bytes is the longest stored
// form (in bytes) taken as scrambled.
std::string UnscramblePassword(const std::string& stored, size_t max_bytes = 48);

}  // namespace core
