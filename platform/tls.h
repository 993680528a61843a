// TLS client streams over a connected socket of the socket service: OpenSSL
// on Linux, Schannel on Windows. The server's certificate is always checked
// (a chain to a trusted root, its dates, the server's name or address), or,
// when the user pinned one certificate by its SHA-256 fingerprint, compared
// with that pin alone. A failed check or handshake ends with no stream and a
// reason, before the caller can send a single byte of its own.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/socket.h"
#include "platform/stream.h"

namespace plat {

enum class TlsResult {
  kOk,
  kUntrusted,    // no chain to a trusted root (unknown or self-signed issuer)
  kExpired,      // past its end date
  kNotYetValid,  // before its start date
  kWrongName,    // issued for another name or address
  kPinMismatch,  // a fingerprint is pinned and the certificate's differs
  kBadPin,       // the pinned value is not a SHA-256 fingerprint
  kHandshake,    // the peer broke or refused the TLS protocol
  kConnection,   // the socket failed, timed out or closed during the handshake
  kUnavailable,  // the system's TLS library could not be set up
};

struct TlsCheck {
  // The server's host name or dotted address as configured; it is checked
  // against the certificate and, when a name, sent as the server name.
  std::string server_name;
  // Empty, or the SHA-256 fingerprint of the one certificate to accept: 64
  // hex digits, colons and spaces between them allowed.
  std::string pin;
};

struct TlsOutcome {
  TlsResult result = TlsResult::kOk;
  // The server certificate's SHA-256 fingerprint ("AB:CD:..."), once one
  // arrived; empty before.
  std::string fingerprint;
  // The library's own words for a handshake failure.
  std::string detail;
  // The socket service's code for kConnection (0 when the peer closed).
  uint32_t error = 0;
};

class TlsStream : public Stream {
 public:
  // Tells the peer the session ends (close_notify), best effort; the socket
  // itself stays open for its owner to close.
  virtual void Shutdown() = 0;
};

class Tls {
 public:
  virtual ~Tls() = default;
  // Runs the handshake over s (connected, its time-outs set) and checks the
  // certificate. The stream sends and receives through the socket service
  // in use; nullptr, with *outcome saying why, on any failure.
  virtual std::unique_ptr<TlsStream> Connect(Socket s, const TlsCheck& check,
                                             TlsOutcome* outcome) = 0;
};

Tls& RealTls();
Tls& Secure();
Tls* SetTls(Tls* tls);

// A few words for the reason: "untrusted certificate", "expired
// certificate", ...
const char* TlsReasonText(TlsResult result);
// One line for the event log: the reason, the fingerprint when known, and
// the library's detail or the socket code where there is one.
std::string TlsFailureText(const TlsOutcome& outcome);

// The 32 bytes of a pinned fingerprint; false when text is not 64 hex
// digits (colons and spaces between them are skipped).
bool ParseFingerprint(const std::string& text, uint8_t digest[32]);
// "AB:CD:...": upper-case hex pairs joined by colons.
std::string FormatFingerprint(const uint8_t digest[32]);

// The verdict on a certificate whose fingerprint is digest and whose chain,
// date and name checks came to chain_result: with a pin, the pin alone
// decides (a self-hosted server's certificate needs no authority); without
// one, the chain result stands.
TlsResult JudgeCertificate(const TlsCheck& check, const uint8_t digest[32], TlsResult chain_result);

}  // namespace plat
