// The IMAP connection. Commands carry tags "T1", "T2", ...; a response
// whose tag is not the command's is a server out of step and ends the
// connection. The folder is opened with EXAMINE, read-only, so nothing the
// program does can set a flag, and message data is fetched with BODY.PEEK.
// Server text reaches the log printable only, and the password never:
// a refusal is reported with the server's words, which cannot hold it as
// the login is not echoed by IMAP servers, and is masked all the same.
#include "intake/imap_connection.h"

#include <cstring>

#include "core/base64.h"
#include "core/event_log.h"
#include "core/message_table.h"
#include "core/oauth_token.h"
#include "core/sasl.h"
#include "core/text.h"
#include "platform/thread.h"

namespace intake::imap {

namespace {

constexpr uint32_t kMsPerMinute = 60000;
// After LOGOUT at shutdown the goodbye is waited for this long at most.
constexpr uint32_t kLogoutWaitMs = 1000;

std::string Printable(const std::string& text, const std::string& secret) {
  std::string shown = text.substr(0, 400);
  if (!secret.empty()) {
    for (size_t p = shown.find(secret); p != std::string::npos; p = shown.find(secret, p)) {
      shown.replace(p, secret.size(), std::string(secret.size(), '*'));
    }
  }
  std::vector<char> buf(shown.begin(), shown.end());
  buf.push_back('\0');
  core::MakePrintable(buf.data());
  return buf.data();
}

// A string as IMAP sends it: quoted when it can be, else nullopt (the
// caller sends a literal).
std::optional<std::string> QuotedOrNot(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u == '\r' || u == '\n' || u == 0 || u >= 0x80) return std::nullopt;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

Account AccountOf(const core::Config& c) {
  Account a;
  a.server = c.Pop3Server;
  a.user = c.Pop3Username;
  a.password = c.Pop3Password;
  a.folder = c.ImapFolder[0] != '\0' ? c.ImapFolder : core::kDefaultImapFolder;
  a.pin = c.Pop3CertPin;
  a.security = c.Pop3Security;
  a.login = c.Pop3OAuth.Login == core::kLoginOAuth ? core::kLoginOAuth : core::kLoginPassword;
  return a;
}

Connection::~Connection() {
  std::fill(token_.begin(), token_.end(), '\0');
  reader_.reset();
  tls_.reset();
}

bool Connection::HasCapability(const char* name) const {
  std::string n(name);
  for (char& ch : n) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return caps_.count(n) != 0;
}

std::string Connection::NextTag() {
  return "T" + std::to_string(++tag_);
}

void Connection::Lost() {
  usable_ = false;
  idling_ = false;
}

bool Connection::Send(const std::string& line) {
  if (!core::SendAll(reader_->stream(), line.data(), line.size())) {
    core::EventLogError(core::kSeverityError, reader_->stream().LastError(),
                        "Failed to send a command to the IMAP server");
    Lost();
    return false;
  }
  return true;
}

bool Connection::Read(Response* r, size_t max_bytes, const char* what) {
  std::string error;
  ReadResult result = ReadResponse(*reader_, max_bytes, r, &error);
  if (result == ReadResult::kOk) {
    Note(*r);
    return true;
  }
  Lost();
  switch (result) {
    case ReadResult::kLost:
      if (reader_->Exceeded() == core::Budget::kTime) {
        core::EventLogError(core::kSeverityError, 0, "%s: the server took longer than %lu minutes",
                            what, static_cast<unsigned long>(core::kReplyMsMax / kMsPerMinute));
      } else if (reader_->Exceeded() == core::Budget::kBytes) {
        core::EventLogError(core::kSeverityError, 0, "%s: the server sent more than %lu bytes",
                            what, static_cast<unsigned long>(max_bytes));
      } else if (bye_) {
        core::EventLogError(core::kSeverityError, 0, "%s: the server said goodbye", what);
      } else if (reader_->PeerClosed()) {
        core::EventLogError(core::kSeverityError, reader_->stream().LastError(),
                            "%s: connection was closed", what);
      } else {
        core::EventLogError(core::kSeverityError, reader_->stream().LastError(),
                            "%s: failed to receive data from the server", what);
      }
      break;
    case ReadResult::kTooLong:
      core::EventLogError(core::kSeverityError, 0, "%s: the server sent more than %lu bytes", what,
                          static_cast<unsigned long>(max_bytes));
      break;
    case ReadResult::kHugeLiteral:
    case ReadResult::kBadSyntax:
      core::EventLogError(core::kSeverityError, 0, "%s: %s", what, error.c_str());
      break;
    case ReadResult::kOk:
      break;
  }
  return false;
}

// What every response may tell, whatever command it came with.
void Connection::Note(const Response& r) {
  if (r.IsStatus() && !r.code.empty()) {
    const Value& name = r.code[0];
    uint32_t n = 0;
    if (name.Is("CAPABILITY")) {
      caps_.clear();
      for (size_t i = 1; i < r.code.size(); ++i) {
        std::string c = r.code[i].text;
        for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        caps_.insert(c);
      }
    } else if (name.Is("UIDVALIDITY") && r.code.size() > 1 && r.code[1].Number(&n)) {
      folder_.uidvalidity = n;
    } else if (name.Is("UIDNEXT") && r.code.size() > 1 && r.code[1].Number(&n)) {
      folder_.uidnext = n;
    }
  }
  if (r.kind != Response::kUntagged) return;
  if (r.word == "CAPABILITY") {
    caps_.clear();
    for (const Value& v : r.data) {
      std::string c = v.text;
      for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      caps_.insert(c);
    }
  } else if (r.word == "EXISTS" && r.has_number) {
    folder_.exists = r.number;
  } else if (r.word == "EXPUNGE" && r.has_number && folder_.exists > 0) {
    --folder_.exists;
  } else if (r.word == "BYE") {
    bye_ = true;
  }
}

void Connection::ReportStatus(const char* what, const Response& r) {
  std::string shown = Printable(r.word + " " + r.text, account_.password);
  core::EventLogError(core::kSeverityError, 0, "%s: %s", what, shown.c_str());
}

Outcome Connection::Command(const std::string& command, const char* what,
                            const std::function<void(const Response&)>& each, size_t max_bytes,
                            uint32_t max_untagged) {
  if (!usable_) return Outcome::kLost;
  const std::string tag = NextTag();
  if (!Send(tag + " " + command + "\r\n")) return Outcome::kLost;
  reader_->SetReplyBudget(0, core::kListingMsMax);
  uint32_t untagged = 0;
  for (;;) {
    Response r;
    if (!Read(&r, max_bytes, what)) return Outcome::kLost;
    if (r.kind == Response::kUntagged) {
      if (++untagged > max_untagged) {
        core::EventLogError(core::kSeverityError, 0, "%s: the server sent more than %lu responses",
                            what, static_cast<unsigned long>(max_untagged));
        Lost();
        return Outcome::kLost;
      }
      if (each) each(r);
      continue;
    }
    if (r.kind == Response::kContinuation) {
      // Nothing this client sends waits for one here.
      core::EventLogError(core::kSeverityError, 0, "%s: the server asked for more", what);
      Lost();
      return Outcome::kLost;
    }
    if (r.tag != tag) {
      core::EventLogError(core::kSeverityError, 0, "%s: a reply to another command", what);
      Lost();
      return Outcome::kLost;
    }
    if (r.Ok()) return Outcome::kOk;
    ReportStatus(what, r);
    return Outcome::kNo;
  }
}

bool Connection::Connect() {
  plat::ConnectStep step = plat::ConnectTo(account_.server, kImapPort, kImapTimeoutMs, &sock_);
  uint32_t code = plat::Net().LastError();
  switch (step) {
    case plat::ConnectStep::kDone:
      reader_.emplace(sock_.get());
      return true;
    case plat::ConnectStep::kCreate:
      core::EventLogError(core::kSeverityError, code, "Failed to create socket");
      return false;
    case plat::ConnectStep::kResolve:
      core::EventLogError(core::kSeverityError, code, "Failed to call gethostbyname()");
      return false;
    case plat::ConnectStep::kConnect:
      core::EventLogError(core::kSeverityError, code, "%s %s", core::Msg(core::kMsgConnectFailed),
                          account_.server.c_str());
      return false;
    case plat::ConnectStep::kTimeouts:
      core::EventLogError(core::kSeverityError, code, "Failed to set the time-outs of the socket");
      return false;
  }
  return false;
}

bool Connection::StartTls() {
  plat::TlsOutcome outcome;
  tls_ = plat::Secure().Connect(sock_.get(), {host_, account_.pin}, &outcome);
  if (tls_ == nullptr) {
    core::EventLogError(core::kSeverityError, 0, "Failed to open mailbox: %s",
                        plat::TlsFailureText(outcome).c_str());
    return false;
  }
  reader_->UseStream(tls_.get());
  return true;
}

bool Connection::Open(const core::Config& config) {
  if (!core::KnownSecurity(account_.security)) {
    core::EventLogError(core::kSeverityError, 0,
                        "Failed to open mailbox: the stored value \"Pop3Security\" is no TLS "
                        "mode (0 to 3); no connection is made");
    return false;
  }
  uint16_t port = kImapPort;
  plat::SplitHostPort(account_.server, kImapPort, &host_, &port);
  port_ = port;
  int32_t security = core::EffectiveSecurity(account_.security, port, kImapTlsPort);
  if (account_.login == core::kLoginOAuth) {
    // The token is had before connecting, and goes over TLS only.
    if (security == core::kSecurityNone) {
      core::EventLogError(core::kSeverityError, 0,
                          "The sign-in to mailbox %s is sent only over TLS (Pop3Security)",
                          account_.server.c_str());
      return false;
    }
    if (!core::TokenForVisit(config, core::OAuthLink::kMailbox, account_.user.c_str(),
                             &bearer_user_, &token_)) {
      return false;
    }
  }
  if (!Connect()) return false;
  if (security == core::kSecurityImplicit && !StartTls()) return false;
  usable_ = true;
  Response greeting;
  reader_->SetReplyBudget(0, core::kReplyMsMax);
  if (!Read(&greeting, core::kReplyBytesMax, "Failed to open mailbox")) return false;
  if (greeting.kind != Response::kUntagged || (!greeting.Ok() && greeting.word != "PREAUTH")) {
    ReportStatus("Failed to open mailbox", greeting);
    Lost();
    return false;
  }
  bool preauth = greeting.word == "PREAUTH";
  if (security == core::kSecurityStartTls) {
    if (Command("STARTTLS", "Failed to open mailbox: STARTTLS refused") != Outcome::kOk) {
      Lost();
      return false;
    }
    // Bytes behind the STARTTLS reply came unsecured and would be read as
    // if they were secured.
    if (reader_->Pending()) {
      core::EventLogError(core::kSeverityError, 0,
                          "Failed to open mailbox: the server sent data before TLS");
      Lost();
      return false;
    }
    if (!StartTls()) {
      Lost();
      return false;
    }
    caps_.clear();  // what was said in the clear is not believed
  }
  if (caps_.empty() && Command("CAPABILITY", "Failed to read the capabilities") != Outcome::kOk) {
    Lost();
    return false;
  }
  if (!preauth && !Login()) {
    Lost();
    return false;
  }
  // The login may change what is offered; servers that do not say it again
  // are asked.
  if (!HasCapability("IMAP4rev1") && !HasCapability("IMAP4rev2")) {
    if (Command("CAPABILITY", "Failed to read the capabilities") != Outcome::kOk) return false;
  }
  return Examine();
}

bool Connection::Login() {
  const std::string& user = account_.user;
  const std::string& password = account_.password;
  if (HasCapability("LOGINDISABLED")) {
    core::EventLogError(core::kSeverityError, 0,
                        "Failed to open mailbox: the server takes no login without TLS");
    return false;
  }
  // Mechanisms are chosen here, best first: a bearer token when the
  // mailbox is signed in with OAuth (OAUTHBEARER where offered, else
  // XOAUTH2); AUTHENTICATE PLAIN when offered (it carries any bytes in a
  // name or password); LOGIN otherwise.
  if (account_.login == core::kLoginOAuth) {
    const core::BearerMechanism m = core::ChooseBearerMechanism(HasCapability("AUTH=OAUTHBEARER"));
    std::string message = core::BearerInitialResponse(m, bearer_user_, token_, host_, port_);
    bool ok = Authenticate(core::BearerMechanismName(m), message, core::BearerErrorAck(m), token_);
    std::fill(message.begin(), message.end(), '\0');
    return ok;
  }
  if (HasCapability("AUTH=PLAIN")) {
    std::string message = core::Base64Encode(std::string("\0", 1) + user + '\0' + password);
    bool ok = Authenticate("PLAIN", message, "*", password);
    std::fill(message.begin(), message.end(), '\0');
    return ok;
  }
  std::optional<std::string> quoted_user = QuotedOrNot(user);
  std::optional<std::string> quoted_password = QuotedOrNot(password);
  if (!quoted_user || !quoted_password) {
    core::EventLogError(core::kSeverityError, 0,
                        "Failed to open mailbox: the name or password holds characters LOGIN "
                        "cannot send and the server offers no AUTHENTICATE PLAIN");
    return false;
  }
  return Command("LOGIN " + *quoted_user + " " + *quoted_password, "Failed to open mailbox") ==
         Outcome::kOk;
}

bool Connection::Authenticate(const char* mechanism, const std::string& message,
                              const std::string& ack, const std::string& secret) {
  const std::string tag = NextTag();
  const bool initial = HasCapability("SASL-IR");
  std::string line = tag + " AUTHENTICATE " + mechanism + (initial ? " " + message : "") + "\r\n";
  bool sent = Send(line);
  std::fill(line.begin(), line.end(), '\0');
  if (!sent) return false;
  bool message_sent = initial;
  std::string error;
  reader_->SetReplyBudget(0, core::kReplyMsMax);
  for (int round = 0;; ++round) {
    Response r;
    if (!Read(&r, core::kReplyBytesMax, "Failed to open mailbox")) return false;
    if (r.kind == Response::kContinuation) {
      std::string answer;
      if (!message_sent) {
        answer = message;
        message_sent = true;
      } else {
        // A challenge after the credentials: the server did not take them
        // and says why; the answer lets it end with its refusal.
        if (round > 4 || !error.empty()) {
          answer = "*";
        } else {
          error = core::BearerErrorText(r.text);
          if (error.empty()) error = "the server asked again";
          answer = ack;
        }
      }
      answer += "\r\n";
      bool ok = Send(answer);
      std::fill(answer.begin(), answer.end(), '\0');
      if (!ok) return false;
      continue;
    }
    if (r.kind == Response::kUntagged) continue;
    if (r.tag != tag) {
      core::EventLogError(core::kSeverityError, 0, "Failed to open mailbox: %s",
                          "a reply to another command");
      return false;
    }
    if (r.Ok()) return true;
    std::string shown = Printable(r.word + " " + r.text, secret);
    if (error.empty()) {
      core::EventLogError(core::kSeverityError, 0, "Failed to open mailbox: %s", shown.c_str());
    } else {
      core::EventLogError(core::kSeverityError, 0, "Failed to open mailbox: %s (%s)", shown.c_str(),
                          error.c_str());
    }
    return false;
  }
}

bool Connection::Examine() {
  std::optional<std::string> name = QuotedOrNot(account_.folder);
  if (!name) {
    core::EventLogError(core::kSeverityError, 0,
                        "Failed to open folder: its name must be ASCII without line breaks");
    return false;
  }
  folder_ = FolderInfo{};
  std::string what = "Failed to open folder " + Printable(account_.folder, "");
  return Command("EXAMINE " + *name, what.c_str()) == Outcome::kOk && folder_.uidvalidity != 0;
}

bool Connection::StartIdle() {
  if (!usable_ || !HasCapability("IDLE")) return false;
  idle_tag_ = NextTag();
  if (!Send(idle_tag_ + " IDLE\r\n")) return false;
  reader_->SetReplyBudget(0, core::kReplyMsMax);
  for (;;) {
    Response r;
    if (!Read(&r, core::kReplyBytesMax, "Failed to start IDLE")) return false;
    if (r.kind == Response::kContinuation) break;
    if (r.kind == Response::kTagged) {
      ReportStatus("Failed to start IDLE", r);
      return false;
    }
  }
  idling_ = true;
  idle_since_ = plat::TickMs();
  idle_exists_ = folder_.exists;
  idle_untagged_ = 0;
  plat::Net().SetTimeouts(sock_.get(), kImapTimeoutMs, kIdleReadMs);
  return true;
}

bool Connection::EndIdle() {
  if (!idling_) return usable_;
  idling_ = false;
  plat::Net().SetTimeouts(sock_.get(), kImapTimeoutMs, kImapTimeoutMs);
  if (!Send("DONE\r\n")) return false;
  reader_->SetReplyBudget(0, core::kReplyMsMax);
  for (uint32_t n = 0;; ++n) {
    Response r;
    if (!Read(&r, core::kReplyBytesMax, "Failed to end IDLE")) return false;
    if (r.kind == Response::kTagged && r.tag == idle_tag_) return true;
    if (r.kind != Response::kUntagged || n > kMaxUntagged) {
      core::EventLogError(core::kSeverityError, 0, "Failed to end IDLE: %s",
                          "the server is out of step");
      Lost();
      return false;
    }
  }
}

bool Connection::WaitIdle(uint32_t ms) {
  if (!idling_) return false;
  bool news = false;
  const uint64_t until = plat::TickMs() + ms;
  for (;;) {
    uint64_t now = plat::TickMs();
    uint32_t left = now < until ? static_cast<uint32_t>(until - now) : 0;
    int ready = reader_->WaitReadable(left);
    if (ready < 0) {
      core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                          "IDLE: failed to wait for the server");
      Lost();
      return false;
    }
    if (ready == 0) break;
    Response r;
    reader_->SetReplyBudget(core::kReplyBytesMax, kIdleReadMs);
    if (!Read(&r, core::kReplyBytesMax, "IDLE")) return false;
    if (r.kind != Response::kUntagged) {
      // The server ended the IDLE by itself.
      Lost();
      if (r.kind == Response::kTagged) ReportStatus("IDLE ended by the server", r);
      return false;
    }
    if (bye_) {
      core::EventLogError(core::kSeverityError, 0, "IDLE: the server said goodbye");
      Lost();
      return false;
    }
    if (++idle_untagged_ > kMaxUntagged) {
      core::EventLogError(core::kSeverityError, 0, "IDLE: the server sent more than %lu responses",
                          static_cast<unsigned long>(kMaxUntagged));
      Lost();
      return false;
    }
    if (folder_.exists > idle_exists_) news = true;
    idle_exists_ = folder_.exists;
    if (news) break;
  }
  if (!news && plat::TickMs() - idle_since_ >= kIdleRenewMs) {
    // Issued anew; what came meanwhile still counts.
    if (!EndIdle()) return false;
    news = folder_.exists > idle_exists_;
    if (!StartIdle()) return news;
  }
  return news;
}

void Connection::Logout() {
  if (!usable_) return;
  plat::Net().SetTimeouts(sock_.get(), kLogoutWaitMs, kLogoutWaitMs);
  // DONE and LOGOUT go together: the program is leaving and waits for no
  // answer but the goodbye, and that briefly.
  std::string bye = (idling_ ? "DONE\r\n" : "") + NextTag() + " LOGOUT\r\n";
  idling_ = false;
  usable_ = false;
  if (!core::SendAll(reader_->stream(), bye.data(), bye.size())) return;
  const uint64_t until = plat::TickMs() + kLogoutWaitMs;
  reader_->SetReplyBudget(core::kReplyBytesMax, kLogoutWaitMs);
  for (int n = 0; n < 16 && plat::TickMs() < until; ++n) {
    uint64_t now = plat::TickMs();
    if (reader_->WaitReadable(static_cast<uint32_t>(until > now ? until - now : 0)) != 1) break;
    Response r;
    std::string error;
    if (ReadResponse(*reader_, core::kReplyBytesMax, &r, &error) != ReadResult::kOk) break;
    if (r.kind == Response::kTagged) break;
  }
  if (tls_ != nullptr) tls_->Shutdown();
}

}  // namespace intake::imap
