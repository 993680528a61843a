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
#include <vector>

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
  kConnection,   // the socket failed or closed during the handshake
  kTimeout,      // the handshake did not end within its bound or a socket time-out
  kUnavailable,  // the system's TLS library could not be set up
};

// A handshake is a few round trips; a server that has not finished its
// side within a minute is not going to, or is dripping it to hold the
// caller (each byte within the socket's time-out).
constexpr uint32_t kTlsHandshakeMsMax = 60000;

struct TlsCheck {
  // The server's host name or dotted address as configured; it is checked
  // against the certificate and, when a name, sent as the server name.
  std::string server_name;
  // Empty, or the SHA-256 fingerprint of the one certificate to accept: 64
  // hex digits, colons and spaces between them allowed.
  std::string pin;
  // A tick of plat::TickMs by which the handshake must end even before its
  // own bound (a caller's whole session running out); 0: none.
  uint64_t deadline = 0;
  // The time-outs the socket's owner set (ms), put back after the handshake
  // cut them to its bound; 0: unknown, and they are left as they are.
  uint32_t socket_timeout_ms = 0;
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

// The names a certificate was issued for: its subject alternative names of
// the DNS and IP address kinds (addresses as their 4 or 16 bytes) and the
// common names of its subject.
struct CertNames {
  std::vector<std::string> dns;
  std::vector<std::string> addresses;
  std::vector<std::string> common_names;
};

// The name check of RFC 9525: a dotted IPv4 or an IPv6 address matches an
// address name only; a host name matches a DNS name letter case aside, a
// wildcard only as the whole leftmost label ("*.example.org", one label,
// never "f*.example.org"), and the common name only when the certificate
// names no DNS name and no address.
bool CertificateNamesServer(const CertNames& names, const std::string& server_name);

// The bound of one connection's transport, kept by either implementation
// of a secured stream: before each receive or send it says whether the
// deadline has passed and cuts the socket's time-outs to what is left.
class TransportDeadline {
 public:
  // From now on the deadline is tick (0: none); time-outs cut for an
  // earlier one are put back first.
  void Set(Socket s, uint64_t tick, uint32_t socket_timeout_ms);
  // False once the deadline has passed (passed() then stays true until the
  // next Set).
  bool Allow();
  bool passed() const { return passed_; }
  // Puts back the time-outs the socket had, if they were cut.
  void Restore();

 private:
  Socket socket_ = kNoSocket;
  uint64_t tick_ = 0;
  uint32_t socket_timeout_ms_ = 0;
  uint32_t cut_to_ = 0;  // the time-outs now set, when cut; 0 when not
  bool passed_ = false;
};

// The verdict on a certificate whose fingerprint is digest and whose chain,
// date and name checks came to chain_result: with a pin, the pin alone
// decides (a self-hosted server's certificate needs no authority); without
// one, the chain result stands.
TlsResult JudgeCertificate(const TlsCheck& check, const uint8_t digest[32], TlsResult chain_result);

}  // namespace plat
