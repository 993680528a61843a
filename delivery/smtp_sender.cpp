// The e-mail-to-SMS gateway sender: greets the server once per run, then one
// MAIL/RCPT/DATA transaction per spool file with RSET after it. Every reply
// code is judged: 2xx at the end of data delivers the file, 5xx there moves
// it to "failed"; any other refusal (of the envelope, which is the same for
// every file, or a 4xx, silence, a lost connection) keeps it and ends the
// run. Mail text is normalised to CRLF and dot-stuffed, so nothing in a
// message can end the DATA phase or inject a command. A gateway may be
// reached over TLS (implicit, or STARTTLS) with its certificate checked,
// and a login (AUTH PLAIN or LOGIN, or an OAuth bearer token through
// OAUTHBEARER or XOAUTH2) is sent only over TLS.
#include "delivery/smtp_sender.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base64.h"
#include "core/event_log.h"
#include "core/limits.h"
#include "core/message_table.h"
#include "core/oauth_token.h"
#include "core/operators.h"
#include "core/sasl.h"
#include "core/text.h"
#include "core/text_charset.h"
#include "core/translit.h"
#include "core/utf8.h"
#include "delivery/mime_encode.h"
#include "delivery/spool.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/tls.h"

namespace delivery {

const char kBuiltInSender[] = "tellurio@localhost.localdomain";

namespace {

constexpr const char kHeloName[] = "sms";

// ---------------------------------------------------------------------------
// Replies.

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// How reading one reply ended.
enum class ReplyRead { Complete, Closed, Failed, TooLong, TooSlow, RunTooLong };

// Reads one reply within the overall bounds of a reply: at most size - 1
// bytes and core::kReplyMsMax, so a gateway that drips its reply a byte at a
// time, or never ends it, cannot hold the worker past them; and, unless
// within_run is false, within what is left of the run.
ReplyRead ReadReply(core::LineReader& reader, char* buffer, size_t size, bool within_run = true) {
  if (size == 0) return ReplyRead::TooLong;
  std::memset(buffer, 0, size);
  reader.SetReplyBudget(0, core::kReplyMsMax, within_run);
  size_t used = 0;
  size_t line_start = 0;
  for (;;) {
    if (used + 1 >= size) return ReplyRead::TooLong;
    uint8_t byte = 0;
    bool closed = false;
    if (!reader.ReadByte(&byte, &closed)) {
      if (reader.Exceeded() == core::Budget::kTime) return ReplyRead::TooSlow;
      if (reader.Exceeded() == core::Budget::kSession) return ReplyRead::RunTooLong;
      return closed ? ReplyRead::Closed : ReplyRead::Failed;
    }
    buffer[used++] = static_cast<char>(byte);
    if (byte != '\n') continue;
    size_t len = used - 1 - line_start;  // without the line feed
    if (len > 0 && buffer[line_start + len - 1] == '\r') --len;
    // The last line of a reply is its three-digit code followed by a space
    // and text, or the code alone; "250-" lines announce more, and a line
    // of any other form is one more line of the reply, never its end (or
    // every later reply would be read one out of step).
    const char* line = buffer + line_start;
    bool code = len >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
    if (code && (len == 3 || line[3] == ' ')) return ReplyRead::Complete;
    line_start = used;
  }
}

enum class Reply { Positive, Intermediate, Temporary, Permanent, Odd, Broken };

Reply Judge(const char* reply) {
  switch (reply[0]) {
    case '2':
      return Reply::Positive;
    case '3':
      return Reply::Intermediate;
    case '4':
      return Reply::Temporary;
    case '5':
      return Reply::Permanent;
    default:
      return Reply::Odd;
  }
}

// ---------------------------------------------------------------------------
// Login.

std::string Base64(const std::string& data) {
  return core::Base64Encode(data);
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when the EHLO reply's AUTH line ("250-AUTH PLAIN LOGIN", or the old
// "AUTH=" form) names the mechanism.
bool OffersMechanism(const char* reply, const char* mechanism) {
  for (const char* line = reply; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) end = line + std::strlen(line);
    const char* p = line + 4;
    if (end - line > 8 && Upper(p[0]) == 'A' && Upper(p[1]) == 'U' && Upper(p[2]) == 'T' &&
        Upper(p[3]) == 'H' && (p[4] == ' ' || p[4] == '=')) {
      p += 5;
      while (p < end) {
        while (p < end && (*p == ' ' || *p == '\r')) ++p;
        const char* word = p;
        while (p < end && *p != ' ' && *p != '\r') ++p;
        size_t n = static_cast<size_t>(p - word);
        if (n == std::strlen(mechanism) && n > 0) {
          bool same = true;
          for (size_t i = 0; i < n; ++i) same = same && Upper(word[i]) == mechanism[i];
          if (same) return true;
        }
      }
    }
    line = *end == '\0' ? end : end + 1;
  }
  return false;
}

// Overwrites every copy of secret in text with stars.
void Blank(char* text, const std::string& secret) {
  if (secret.empty()) return;
  for (char* at = std::strstr(text, secret.c_str()); at != nullptr;
       at = std::strstr(at + secret.size(), secret.c_str())) {
    std::fill(at, at + secret.size(), '*');
  }
}

void Wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
}

// ---------------------------------------------------------------------------
// Addresses.

// Characters that would break the angle-bracket form of an address or the
// command line it travels in.
bool AddressText(const char* text) {
  if (text[0] == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>') return false;
  }
  return true;
}

bool MailAddress(const char* text) {
  if (!AddressText(text)) return false;
  const char* at = std::strrchr(text, '@');
  return at != nullptr && at != text && at[1] != '\0';
}

// ---------------------------------------------------------------------------
// The mail text on the wire.

class WireWriter {
 public:
  WireWriter(char* out, size_t size) : out_(out), size_(size) {}

  // Header text that this program formed itself, CRLF already in place.
  void Header(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) Put(*p);
  }

  // Text as a body: each LF, CR LF or lone CR ends a line with CRLF.
  void Body(const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      char c = text[i];
      if (c == '\r' && i + 1 < size && text[i + 1] == '\n') continue;
      if (c == '\r' || c == '\n') {
        LineEnd();
      } else {
        Put(c);
      }
    }
  }

  // Text as the value of a header field: every run of line breaks (with the
  // blanks around its start of line) becomes one fold, CRLF and a space, so
  // each continuation line begins with white space and none is blank; breaks
  // at either end are dropped.
  void Folded(const char* text, size_t size) {
    bool after_break = false;
    bool any = false;
    for (size_t i = 0; i < size; ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n') {
        after_break = true;
        continue;
      }
      if (after_break && (c == ' ' || c == '\t')) continue;
      if (after_break && any) {
        LineEnd();
        Put(' ');
      }
      after_break = false;
      Put(c);
      any = true;
    }
  }

  // Closes an open line and adds the end-of-data line.
  void End() {
    if (!line_start_) LineEnd();
    Raw('.');  // the one dot that must not be stuffed
    LineEnd();
  }

  void LineEnd() {
    Raw('\r');
    Raw('\n');
    line_start_ = true;
  }

  bool ok() const { return ok_; }
  size_t length() const { return length_; }

 private:
  void Put(char c) {
    if (c == '\n') {  // only from Header: its lines already end in CRLF
      Raw(c);
      line_start_ = true;
      return;
    }
    // Dot-stuffing: a line that begins with "." gets another in front, so
    // the receiver never mistakes it for the end of the data.
    if (line_start_ && c == '.') Raw('.');
    if (c != '\r') line_start_ = false;
    Raw(c);
  }

  void Raw(char c) {
    if (length_ + 1 > size_) {
      ok_ = false;
      return;
    }
    out_[length_++] = c;
  }

  char* out_;
  size_t size_;
  size_t length_ = 0;
  bool line_start_ = true;
  bool ok_ = true;
};

// True when a line of the EHLO reply ("250-8BITMIME") is the keyword,
// letter case aside.
bool OffersKeyword(const char* reply, const char* keyword) {
  const size_t n = std::strlen(keyword);
  for (const char* line = reply; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    if (end == nullptr) end = line + std::strlen(line);
    const char* p = line + 4;
    if (static_cast<size_t>(end - line) >= 4 + n) {
      bool same = true;
      for (size_t i = 0; i < n; ++i) same = same && Upper(p[i]) == Upper(keyword[i]);
      const char after = p[n];
      if (same && (p + n == end || after == ' ' || after == '\r' || after == '\n')) return true;
    }
    line = *end == '\0' ? end : end + 1;
  }
  return false;
}

// ---------------------------------------------------------------------------
// One run.

class Session {
 public:
  Session(const char* server, plat::Socket socket, uint64_t deadline)
      : server_(server), reader_(socket), deadline_(deadline) {
    reader_.SetSessionDeadline(deadline);
  }

  // Whether the last EHLO reply offered 8BITMIME (RFC 6152); false after
  // HELO, which offers nothing.
  bool eight_bit() const { return eight_bit_; }
  void NoteExtensions() { eight_bit_ = OffersKeyword(reply_, "8BITMIME"); }

  // Sends one command (already formatted) and reads its reply.
  Reply Exchange(const char* command) {
    if (!core::SendCommand(reader_.stream(), "%s", command)) {
      core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                          "failed to send command to SMTP server %s", server_);
      return Reply::Broken;
    }
    return Read();
  }

  // The same for a line of any length (a bearer token's, up to the 12288
  // octets RFC 4954 allows an AUTH line), sent whole.
  Reply ExchangeLine(const std::string& line) {
    if (!core::SendAll(reader_.stream(), line.data(), line.size())) {
      core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                          "failed to send command to SMTP server %s", server_);
      return Reply::Broken;
    }
    return Read();
  }

  // The reply to the end of a text's data is waited for even past the
  // run's bound: the gateway may have taken the text, and a text whose
  // answer was not read would be sent again.
  Reply Read(bool within_run = true) {
    switch (ReadReply(reader_, reply_, sizeof reply_, within_run)) {
      case ReplyRead::Complete:
        return Judge(reply_);
      case ReplyRead::TooLong:
        core::EventLogError(core::kSeverityError, 0,
                            "reply from SMTP server %s is longer than %d bytes", server_,
                            static_cast<int>(sizeof reply_ - 1));
        break;
      case ReplyRead::TooSlow:
        core::EventLogError(core::kSeverityError, 0,
                            "no complete reply from SMTP server %s within %d seconds", server_,
                            static_cast<int>(core::kReplyMsMax / 1000));
        break;
      case ReplyRead::RunTooLong:
        core::EventLogError(core::kSeverityError, 0,
                            "the delivery run to SMTP server %s took longer than %d minutes",
                            server_, static_cast<int>(core::kDeliveryRunMsMax / 60000));
        break;
      case ReplyRead::Closed:
        core::EventLogError(core::kSeverityError, 0, "no complete reply from SMTP server %s",
                            server_);
        break;
      case ReplyRead::Failed:
        core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                            "no complete reply from SMTP server %s", server_);
        break;
    }
    return Reply::Broken;
  }

  // The reply just read, as an error line.
  void ReportReply() {
    core::MakePrintable(reply_);
    core::EventLogError(core::kSeverityError, 0, "SMTP server %s replied %s\n", server_, reply_);
  }

  // RSET after a transaction; false when the connection is no longer usable.
  bool Reset() {
    Reply r = Exchange("RSET\r\n");
    if (r == Reply::Broken) return false;
    if (r != Reply::Positive) {
      ReportReply();
      return false;
    }
    return true;
  }

  // A reply to the envelope (MAIL FROM, RCPT TO, DATA) that did not let the
  // transaction go on. Those commands are the same for every file, so even
  // a permanent refusal is about the settings (sender, number, domain), not
  // this text: the run ends and every file stays until they are mended.
  SpoolResult EnvelopeRefused(Reply r) {
    if (r != Reply::Broken) ReportReply();
    return SpoolOutcome::Stop;
  }

  // A reply to the end of data other than 2xx. Only a permanent one refuses
  // this very text, which then goes to "failed"; a temporary refusal, or a
  // reply that makes no sense here, keeps it for a later run.
  SpoolResult TextRefused(Reply r) {
    if (r == Reply::Broken) return SpoolOutcome::Stop;
    ReportReply();
    if (r == Reply::Permanent) {
      bool usable = Reset();
      return SpoolResult(SpoolOutcome::Failed, !usable);
    }
    return SpoolOutcome::Stop;
  }

  plat::Stream& stream() { return reader_.stream(); }

  // Turns the session to TLS with the gateway's certificate checked.
  bool StartTls(const std::string& host, const char* pin, std::unique_ptr<plat::TlsStream>* tls) {
    // Bytes behind the STARTTLS reply came unsecured and would be read as
    // if they were secured.
    if (reader_.Pending()) {
      core::EventLogError(core::kSeverityError, 0, "SMTP server %s sent data before TLS", server_);
      return false;
    }
    plat::TlsOutcome outcome;
    *tls =
        plat::Secure().Connect(reader_.socket(), {host, pin, deadline_, kSmtpTimeoutMs}, &outcome);
    if (*tls == nullptr) {
      core::EventLogError(core::kSeverityError, 0, "TLS with SMTP server %s failed: %s", server_,
                          plat::TlsFailureText(outcome).c_str());
      return false;
    }
    reader_.UseStream(tls->get());
    return true;
  }

  // AUTH PLAIN, or LOGIN when only that is offered, after the EHLO whose
  // reply is the one just read. A refusal is an error line that names the
  // reply, never the password.
  bool Login(const char* user, const char* password) {
    const bool plain = OffersMechanism(reply_, "PLAIN");
    if (!plain && !OffersMechanism(reply_, "LOGIN")) {
      core::EventLogError(core::kSeverityError, 0,
                          "SMTP server %s offers no login by PLAIN or LOGIN", server_);
      return false;
    }
    std::string secret = password;
    std::string token;
    std::string command;
    Reply r;
    if (plain) {
      std::string credentials = std::string(1, '\0') + user + '\0' + secret;
      token = Base64(credentials);
      Wipe(credentials);
      command = "AUTH PLAIN " + token + "\r\n";
      r = Exchange(command.c_str());
    } else {
      r = Exchange("AUTH LOGIN\r\n");
      if (r == Reply::Intermediate) {
        command = Base64(user) + "\r\n";
        r = Exchange(command.c_str());
      }
      if (r == Reply::Intermediate) {
        token = Base64(secret);
        Wipe(command);
        command = token + "\r\n";
        r = Exchange(command.c_str());
      }
    }
    Wipe(command);
    if (r != Reply::Positive && r != Reply::Broken) {
      Blank(reply_, secret);
      Blank(reply_, token);
      core::MakePrintable(reply_);
      core::EventLogError(core::kSeverityError, 0, "SMTP server %s refused the login: %s", server_,
                          reply_);
    }
    Wipe(secret);
    Wipe(token);
    return r == Reply::Positive;
  }

  // AUTH with a bearer token, OAUTHBEARER where the EHLO reply just read
  // offers it, else XOAUTH2. A refused token comes back as a 334 error
  // challenge, answered so that the server ends the exchange; the error
  // line names the reply and the error, never the token.
  bool SignInBearer(const std::string& user, const std::string& token, const std::string& host,
                    uint16_t port, bool* refused) {
    const core::BearerMechanism m =
        core::ChooseBearerMechanism(OffersMechanism(reply_, "OAUTHBEARER"));
    std::string line = std::string("AUTH ") + core::BearerMechanismName(m) + " " +
                       core::BearerInitialResponse(m, user, token, host, port) + "\r\n";
    Reply r = ExchangeLine(line);
    Wipe(line);
    std::string error;
    if (r == Reply::Intermediate) {
      error = core::BearerErrorText(std::strlen(reply_) > 4 ? std::string(reply_ + 4) : "");
      r = ExchangeLine(core::BearerErrorAck(m) + "\r\n");
    }
    if (r == Reply::Positive) return true;
    if (r == Reply::Broken) return false;
    *refused = true;
    Blank(reply_, token);
    core::MakePrintable(reply_);
    if (error.empty()) {
      core::EventLogError(core::kSeverityError, 0, "SMTP server %s refused the sign-in: %s",
                          server_, reply_);
    } else {
      core::EventLogError(core::kSeverityError, 0, "SMTP server %s refused the sign-in: %s (%s)",
                          server_, reply_, error.c_str());
    }
    return false;
  }

 private:
  const char* server_;
  core::LineReader reader_;
  const uint64_t deadline_;  // of the whole run
  char reply_[kSmtpReplyBytes];
  bool eight_bit_ = false;
};

struct Envelope {
  char local[kLocalPartChars + 1];
  const char* domain;
  const char* sender;
  int type;
  bool ascii_only;  // the operator's gateway reads ASCII alone
};

SpoolResult SendOne(Session& session, const Envelope& env, const SpoolItem& item) {
  char command[core::kCommandChars + 1];
  core::FormatText(command, sizeof command, "MAIL FROM:<%s>\r\n", env.sender);
  Reply r = session.Exchange(command);
  if (r != Reply::Positive) return session.EnvelopeRefused(r);

  core::FormatText(command, sizeof command, "RCPT TO:<%s@%s>\r\n", env.local, env.domain);
  r = session.Exchange(command);
  if (r != Reply::Positive) return session.EnvelopeRefused(r);

  r = session.Exchange("DATA\r\n");
  if (r != Reply::Intermediate) return session.EnvelopeRefused(r);

  // Spool files hold UTF-8; one left by an older version holds 8-bit text,
  // read as windows-1252.
  std::string text = core::UndeclaredToUtf8(std::string_view(item.text, item.size));
  if (env.ascii_only) text = core::TransliterateToAscii(text);
  std::vector<char> wire(SmsMailBytes(text.size()));
  size_t length = FormatSmsMail(env.type, env.local, env.domain, env.sender, text.data(),
                                text.size(), wire.data(), wire.size(), session.eight_bit());
  if (length == 0 || !core::SendAll(session.stream(), wire.data(), length)) {
    core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                        "failed to send data to socket");
    return SpoolOutcome::Stop;
  }
  r = session.Read(false);
  if (r != Reply::Positive) return session.TextRefused(r);
  bool usable = session.Reset();
  return SpoolResult(SpoolOutcome::Delivered, !usable);
}

}  // namespace

bool ReadSmtpReply(core::LineReader& reader, char* buffer, size_t size) {
  return ReadReply(reader, buffer, size) == ReplyRead::Complete;
}

std::string GatewayServer(const core::Config& c) {
  if (c.SmtpServer[0] != '\0') return c.SmtpServer;
  // The mailbox's ":port" is no gateway's port: the gateway gets its own.
  std::string host;
  uint16_t port = 0;
  plat::SplitHostPort(c.Pop3Server, kSmtpPort, &host, &port);
  return host;
}

bool RecipientLocalPart(const char* nr, const char* prefix, char (&out)[kLocalPartChars + 1]) {
  out[0] = '\0';
  const char* local = nr;
  if (prefix[0] != '\0' && core::StartsWithNoCase(nr, prefix)) local += std::strlen(prefix);
  if (std::strlen(local) > kLocalPartChars) return false;
  core::CopyText(out, local);
  return true;
}

size_t FormatSmsMail(int type, const char* local_part, const char* domain, const char* sender,
                     const char* text, size_t size, char* out, size_t out_size, bool eight_bit) {
  WireWriter w(out, out_size);
  char header[1024];
  const std::string_view view(text, size);
  if (!core::IsAscii(view)) {
    core::FormatText(header, sizeof header,
                     "To: <%s@%s>\r\nFrom: <%s>\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=UTF-8\r\n",
                     local_part, domain, sender);
    w.Header(header);
    if (type == kTextInSubject) {
      w.Header("Content-Transfer-Encoding: 7bit\r\nSubject: ");
      const std::string words = EncodedWords(view);
      w.Header(words.c_str());
      w.LineEnd();
    } else {
      const bool as_8bit = eight_bit && LinesFit(view);
      w.Header(as_8bit ? "Content-Transfer-Encoding: 8bit\r\n\r\n"
                       : "Content-Transfer-Encoding: quoted-printable\r\n\r\n");
      if (as_8bit) {
        w.Body(text, size);
      } else {
        const std::string qp = QuotedPrintable(view);
        w.Body(qp.data(), qp.size());
      }
    }
    w.End();
    return w.ok() ? w.length() : 0;
  }
  if (type == kTextInSubject) {
    core::FormatText(header, sizeof header, "To: <%s@%s>\r\nFrom: <%s>\r\nSubject: ", local_part,
                     domain, sender);
    w.Header(header);
    w.Folded(text, size);
    w.LineEnd();
  } else {
    // Any type but the subject one carries the text as the body: without
    // the header, a text line such as "Reply-To: ..." would become a field.
    core::FormatText(header, sizeof header, "To: <%s@%s>\r\nFrom: <%s>\r\n\r\n", local_part, domain,
                     sender);
    w.Header(header);
    w.Body(text, size);
  }
  w.End();
  return w.ok() ? w.length() : 0;
}

bool SmtpSendSpool(core::Settings& s, const char* server) {
  core::SelectOperator(s);
  const core::Config& c = s.config;
  const core::OperatorInfo& op = c.CurrentOperator;
  int sent = 0;
  plat::OwnedSocket sock;
  std::unique_ptr<plat::TlsStream> tls;
  // False once the connection is meant for TLS: no plain text goes there.
  bool plain_quit = true;
  std::string bearer_user;
  std::string bearer_token;

  Envelope env{};
  env.domain = op.Domain;
  env.sender = c.Email[0] != '\0' ? c.Email : kBuiltInSender;
  env.type = op.Type;
  env.ascii_only = op.Charset == core::kCharsetAscii;
  bool local_fits = RecipientLocalPart(c.Nr, op.NrPrefix, env.local);

  SpoolList list;
  ListSpoolFiles(c.DataDir, list);
  do {
    if (list.slots[0][0] == '\0') break;
    if (server == nullptr || server[0] == '\0') {
      core::EventLogError(core::kSeverityError, 0, "%s", core::Msg(core::kMsgSmtpNotSet));
      break;
    }
    // Checked before connecting: a number or address the gateway cannot
    // take would otherwise be refused file by file, and the files are fine.
    if (!local_fits) {
      core::EventLogError(core::kSeverityError, 0, "phone number %s is longer than %d characters",
                          c.Nr, static_cast<int>(kLocalPartChars));
      break;
    }
    if (!AddressText(env.local) || !AddressText(env.domain)) {
      core::EventLogError(core::kSeverityError, 0, "recipient address <%s@%s> is not valid",
                          env.local, env.domain);
      break;
    }
    if (!MailAddress(env.sender)) {
      core::EventLogError(core::kSeverityError, 0, "sender address <%s> is not valid", env.sender);
      break;
    }
    if (!core::KnownSecurity(c.SmtpSecurity)) {
      core::EventLogError(core::kSeverityError, 0,
                          "the stored value \"SmtpSecurity\" is no TLS mode (0 to 3); no "
                          "connection to SMTP server %s is made",
                          server);
      break;
    }
    std::string host;
    uint16_t port = kSmtpPort;
    plat::SplitHostPort(server, kSmtpPort, &host, &port);
    const int32_t security = core::EffectiveSecurity(c.SmtpSecurity, port, kSmtpTlsPort);
    const bool bearer = c.SmtpOAuth.Login == core::kLoginOAuth;
    const bool login = c.SmtpUsername[0] != '\0' || bearer;
    if (login && security == core::kSecurityNone) {
      core::EventLogError(core::kSeverityError, 0,
                          "the login to SMTP server %s is sent only over TLS (SmtpSecurity)",
                          server);
      break;
    }
    // The gateway's sign-in is had (and renewed) before connecting.
    if (bearer && !core::TokenForVisit(c, core::OAuthLink::kGateway, c.SmtpUsername, &bearer_user,
                                       &bearer_token)) {
      break;
    }
    core::EventLogLine("%s <%s@%s> ...", core::Msg(core::kMsgSendingSms), env.local, env.domain);
    const uint64_t deadline = plat::TickMs() + core::kDeliveryRunMsMax;

    switch (plat::ConnectTo(server, kSmtpPort, kSmtpTimeoutMs, &sock)) {
      case plat::ConnectStep::kDone:
        break;
      case plat::ConnectStep::kCreate:
        core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                            "Failed to create socket");
        break;
      case plat::ConnectStep::kResolve:
        core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                            "Failed to resolve name %s", server);
        break;
      case plat::ConnectStep::kConnect:
        core::EventLogError(core::kSeverityError, plat::Net().LastError(), "%s %s",
                            core::Msg(core::kMsgConnectFailed), server);
        break;
      case plat::ConnectStep::kTimeouts:
        core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                            "Failed to set the time-outs of the connection to %s", server);
        break;
    }
    if (!sock.valid()) break;

    Session session(server, sock.get(), deadline);
    if (security == core::kSecurityImplicit) {
      plain_quit = false;
      if (!session.StartTls(host, c.SmtpCertPin, &tls)) break;
    }
    Reply r = session.Read();
    if (r == Reply::Broken) break;
    if (r != Reply::Positive) {
      session.ReportReply();
      break;
    }
    // EHLO where TLS or a login needs the extensions; HELO otherwise.
    char helo[64];
    const bool extended = security != core::kSecurityNone || login;
    core::FormatText(helo, sizeof helo, "%s %s\r\n", extended ? "EHLO" : "HELO", kHeloName);
    r = session.Exchange(helo);
    if (r == Reply::Broken) break;
    if (r != Reply::Positive) {
      session.ReportReply();
      break;
    }
    if (extended) session.NoteExtensions();
    if (security == core::kSecurityStartTls) {
      r = session.Exchange("STARTTLS\r\n");
      if (r == Reply::Broken) break;
      if (r != Reply::Positive) {
        session.ReportReply();
        break;
      }
      plain_quit = false;
      if (!session.StartTls(host, c.SmtpCertPin, &tls)) break;
      // What the server offered before TLS is forgotten (RFC 3207).
      r = session.Exchange(helo);
      if (r == Reply::Broken) break;
      if (r != Reply::Positive) {
        session.ReportReply();
        break;
      }
      session.NoteExtensions();
    }
    bool refused = false;
    if (bearer ? !session.SignInBearer(bearer_user, bearer_token, host, port, &refused)
               : login && !session.Login(c.SmtpUsername, c.SmtpPassword)) {
      if (refused) core::ForgetAccessToken(c, core::OAuthLink::kGateway);
      break;
    }

    SpoolRun run = WorkThroughSpool(
        c.DataDir, list, [&](const SpoolItem& item) { return SendOne(session, env, item); });
    sent = run.sent;
  } while (false);

  // QUIT is a courtesy: its reply changes nothing.
  if (sock.valid()) {
    if (tls != nullptr) {
      core::SendCommand(*tls, "QUIT\r\n");
      tls->Shutdown();
      tls.reset();
    } else if (plain_quit) {
      core::SendCommand(sock.get(), "QUIT\r\n");
    }
  }
  Wipe(bearer_token);
  core::EventLogLine("%s", core::MsgCount(core::kMsgMessagesSent, sent).c_str());
  return true;
}

}  // namespace delivery
