// The parts of the TLS service common to all platforms: reason texts,
// fingerprints and the pin, and the service in use.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/tls.h"

namespace plat {

// Turns TLS outcomes into log text and settles whether a certificate is accepted. JudgeCertificate
// has ParseFingerprint turn the configured pin into 32 bytes and compares those, so letter case
// and separators make no difference. What FormatFingerprint writes, ParseFingerprint reads back to
// the same bytes.
const char* TlsReasonText(TlsResult result) {
  switch (result) {
    case TlsResult::kOk:
      return "certificate accepted";
    case TlsResult::kUntrusted:
      return "untrusted certificate";
    case TlsResult::kExpired:
      return "expired certificate";
    case TlsResult::kNotYetValid:
      return "certificate not yet valid";
    case TlsResult::kWrongName:
      return "certificate for another name";
    case TlsResult::kPinMismatch:
      return "certificate differs from the pinned fingerprint";
    case TlsResult::kBadPin:
      return "pinned fingerprint is not 64 hex digits";
    case TlsResult::kHandshake:
      return "TLS handshake failed";
    case TlsResult::kConnection:
      return "connection lost during the TLS handshake";
    case TlsResult::kUnavailable:
      return "TLS is not available";
  }
  // Reached only by a value that is none of the enumerators, as the switch has no default.
  return "TLS failed";
}

std::string TlsFailureText(const TlsOutcome& outcome) {
  // The fingerprint right after the reason: a log line that is cut loses
  // the library's detail first, not what a user needs to pin.
  std::string text = TlsReasonText(outcome.result);
  if (!outcome.fingerprint.empty()) text += ", SHA-256 " + outcome.fingerprint;
  if (!outcome.detail.empty()) text += " (" + outcome.detail + ")";
  if (outcome.result == TlsResult::kConnection) {
    text += outcome.error == 0 ? " (closed by the server)"
                               : " (error " + std::to_string(outcome.error) + ")";
  }
  return text;
}

bool ParseFingerprint(const std::string& text, uint8_t digest[32]) {
  size_t digits = 0;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      return false;
    }
    // Checked before the write: a 65th digit would land in digest[32], past the end.
    if (digits >= 64) return false;
    // An even-numbered digit sets the high half and clears the low one, the next fills it in: "AB"
    // gives 0xA0, then 0xAB. The caller need not zero digest.
    if (digits % 2 == 0) {
      digest[digits / 2] = static_cast<uint8_t>(v << 4);
    } else {
      digest[digits / 2] = static_cast<uint8_t>(digest[digits / 2] | v);
    }
    ++digits;
  }
  // Too few digits fail only here, with part of digest already written, so its bytes count only
  // when the result is true.
  return digits == 64;
}

std::string FormatFingerprint(const uint8_t digest[32]) {
  std::string text;
  // 64 hex digits and 31 colons.
  text.reserve(95);
  char pair[3];
  for (int i = 0; i < 32; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    if (i > 0) text += ':';
    text += pair;
  }
  return text;
}

TlsResult JudgeCertificate(const TlsCheck& check, const uint8_t digest[32],
                           TlsResult chain_result) {
  // Only an empty pin counts as none; one made of spaces goes on to the parser, yields no digits
  // and ends as kBadPin.
  if (check.pin.empty()) return chain_result;
  uint8_t pinned[32];
  if (!ParseFingerprint(check.pin, pinned)) return TlsResult::kBadPin;
  // A match gives kOk even when chain_result is, say, kExpired.
  return std::memcmp(pinned, digest, sizeof pinned) == 0 ? TlsResult::kOk : TlsResult::kPinMismatch;
}

}  // namespace plat
