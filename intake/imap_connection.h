// One IMAP connection: connect (plain, STARTTLS or implicit TLS with the
// certificate checked before any login is sent), the greeting, the
// capabilities, the login (LOGIN or AUTHENTICATE PLAIN), commands with
// their tags, and IDLE. Every response is read with the reader's bounds;
// untagged responses that arrive with any command are looked at for what
// the visit needs (EXISTS, UIDVALIDITY, UIDNEXT, CAPABILITY, BYE). Each
// failure is reported once, through the event log, where it happens.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/config.h"
#include "core/limits.h"
#include "core/line_reader.h"
#include "intake/imap_response.h"
#include "platform/socket.h"
#include "platform/tls.h"

namespace intake::imap {

constexpr uint16_t kImapPort = 143;
constexpr uint16_t kImapTlsPort = 993;
constexpr uint32_t kImapTimeoutMs = 900000;
// While idling the socket's own time-out is short, so a server that sends
// half a line and stops holds the worker (and a shutdown) seconds, not
// minutes; a quiet server is simply waited for in slices.
constexpr uint32_t kIdleReadMs = 10000;
// IDLE is ended and issued anew after this long: servers may drop an
// IDLE after 30 minutes, and NAT boxes forget a quiet connection sooner.
constexpr uint32_t kIdleRenewMs = 9 * 60 * 1000 - 10000;
// Untagged responses one command (or one IDLE) may bring beside what it
// asked for; a server that floods past it is cut off.
constexpr uint32_t kMaxUntagged = 100000;

// What identifies the mailbox a connection is open for: a changed setting
// means a new connection.
struct Account {
  std::string server, user, password, folder, pin;
  int32_t security = core::kSecurityByPort;
  int32_t login = core::kLoginPassword;  // or kLoginOAuth: a bearer token
  bool operator==(const Account& o) const {
    return server == o.server && user == o.user && password == o.password && folder == o.folder &&
           pin == o.pin && security == o.security && login == o.login;
  }
};

Account AccountOf(const core::Config& c);

// What the folder told on EXAMINE and since.
struct FolderInfo {
  uint32_t uidvalidity = 0;
  uint32_t uidnext = 0;  // 0: not told
  uint32_t exists = 0;
};

enum class Outcome { kOk, kNo, kLost };

class Connection {
 public:
  explicit Connection(const Account& account) : account_(account) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const Account& account() const { return account_; }
  const FolderInfo& folder() const { return folder_; }
  bool HasCapability(const char* name) const;
  bool Usable() const { return usable_; }

  // Connect, greeting, TLS, capabilities, login and EXAMINE of the folder:
  // false (reported) on any failure. With an OAuth sign-in the token is had
  // first (from config's tokens), and only a TLS connection is made.
  bool Open(const core::Config& config);

  // Sends "<tag> <command>\r\n" and reads to its tagged completion; each
  // untagged response goes to each (when given) after the connection took
  // note of it. kNo: the server refused (reported with what); kLost: the
  // connection is no longer usable (reported).
  Outcome Command(const std::string& command, const char* what,
                  const std::function<void(const Response&)>& each = nullptr,
                  size_t max_bytes = core::kReplyBytesMax, uint32_t max_untagged = kMaxUntagged);

  // IDLE: entered (true) when the server answered with its continuation.
  bool StartIdle();
  bool Idling() const { return idling_; }
  // Waits at most ms in IDLE; true when new mail was announced. A lost
  // connection makes Usable() false.
  bool WaitIdle(uint32_t ms);
  // Ends IDLE (DONE and its completion); false when the connection broke.
  bool EndIdle();
  // DONE when idling, LOGOUT, a short wait for the goodbye, close.
  void Logout();

 private:
  bool Connect();
  bool StartTls();
  bool Login();
  // AUTHENTICATE with the mechanism's first message (Base64), in the
  // command where the server takes it (SASL-IR), else after its "+". A
  // challenge in answer is the server's error for a bearer token: it is
  // acknowledged with ack and put in words in the report.
  bool Authenticate(const char* mechanism, const std::string& message, const std::string& ack,
                    const std::string& secret);
  bool Examine();
  bool Send(const std::string& line);
  // Reads one response; false (reported, connection marked unusable) when
  // it could not be read.
  bool Read(Response* r, size_t max_bytes, const char* what);
  void Note(const Response& r);
  void Lost();
  void ReportStatus(const char* what, const Response& r);
  std::string NextTag();

  Account account_;
  plat::OwnedSocket sock_;
  std::optional<core::LineReader> reader_;
  std::unique_ptr<plat::TlsStream> tls_;
  std::string host_;
  std::set<std::string> caps_;
  FolderInfo folder_;
  uint32_t tag_ = 0;
  bool usable_ = false;
  bool idling_ = false;
  bool bye_ = false;
  std::string bearer_user_, token_;
  uint16_t port_ = kImapPort;
  std::string idle_tag_;
  uint64_t idle_since_ = 0;
  uint32_t idle_exists_ = 0;
  uint32_t idle_untagged_ = 0;
};

}  // namespace intake::imap
