// One visit to the POP3 mailbox: greeting, USER/PASS, STAT, UIDL, one TOP per
// message not seen before, QUIT. Each step reports its own failure once and
// ends the visit; the end step closes what the visit opened and logs its
// outcome last. Once the listing is known, the identifier file is replaced
// at the end of every visit with what the visit got through: a message whose
// SMS files were written counts as seen even when a later one fails, and a
// message that was refused, could not be spooled or was not reached stays
// unseen for the next visit. Every read from the server is bounded in bytes
// and time (core/limits.h), and server text reaches the log printable only.
// A mailbox may be read over TLS (implicit, or STLS); the certificate is
// checked before the login is sent. A mailbox signed in with OAuth logs in
// with AUTH and a bearer token (intake/pop3_auth.cpp), over TLS only.
#include "intake/pop3_session.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "core/limits.h"
#include "core/message_table.h"
#include "core/oauth_token.h"
#include "core/line_reader.h"
#include "core/text.h"
#include "intake/composer.h"
#include "intake/first_visit.h"
#include "intake/repeats.h"
#include "delivery/spool.h"
#include "intake/message.h"
#include "intake/message_window.h"
#include "intake/parser.h"
#include "intake/pop3_auth.h"
#include "intake/seen_listing.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/tls.h"

namespace intake {

namespace {

constexpr size_t kReplyBytes = 8192;
constexpr size_t kUidlLineBytes = 128;
// A message is read with TOP, which leaves it unread for the user's own
// mail program (RETR marks it read on many servers): first its header and
// kTopLines lines of its body; only a message whose text did not begin
// within those is read again, to kDeepTopLines lines, for the first text
// part behind its attachments.
constexpr int kTopLines = 400;
constexpr int kDeepTopLines = 500000;
// Longest end mark, "\r\n.\r\n".
constexpr size_t kTailBytes = 5;
constexpr uint32_t kMsPerMinute = 60000;
// A first visit reads at most this many Date headers, newest first; a
// message beyond them is recorded as seen unsent.
constexpr int kFirstVisitHeadersMax = 200;

bool Positive(const char* reply) {
  return core::StartsWithNoCase(reply, "+OK");
}

// The message count of a STAT reply: the number after "+OK ". A reply that
// carries none gives -1, and the visit goes on to the listing, which is what
// decides which messages exist.
long StatCount(const char* reply) {
  if (std::strlen(reply) < 4) return -1;
  const char* p = reply + 4;
  char* end = nullptr;
  long n = std::strtol(p, &end, 10);
  return end == p ? -1 : n;
}

// The decimal message number of a listing line; a number out of range is
// cut to the range rather than left undefined.
int32_t MessageNumber(const char* text) {
  long long n = std::strtoll(text, nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

// Some servers repeat a refused command in their reply; the password must
// not reach the log with it.
void HidePassword(char* reply, const char* password) {
  size_t n = password != nullptr ? std::strlen(password) : 0;
  if (n == 0) return;
  for (char* p = std::strstr(reply, password); p != nullptr; p = std::strstr(p + n, password))
    std::memset(p, '*', n);
}

// One message's data after its TOP status line, up to the end mark. Only
// what the parser needs (the message window) is written to the temporary
// file, so a large message costs its reading, not its size in memory or on
// disk; the end mark is looked for in the last bytes of everything
// received, which is the end of the file as a whole message would have it.
struct Spool {
  plat::FileHandle file;
  uint64_t total = 0;       // bytes of message data received
  char tail[kTailBytes]{};  // the last bytes before and of the data
  size_t tail_len = 0;
  MessageWindow window;
  uint64_t kept = 0;  // bytes written to the file
  std::string keep;

  void Begin() {
    total = 0;
    kept = 0;
    window = MessageWindow();
    // The status line ended with a line feed, so a message without any
    // line ("+OK\r\n.\r\n") ends at once instead of waiting for more.
    std::memcpy(tail, "\r\n", 2);
    tail_len = 2;
  }

  bool Write() {
    if (keep.empty()) return true;
    const bool ok = plat::Files().Write(file, keep.data(), static_cast<uint32_t>(keep.size()));
    kept += keep.size();
    keep.clear();
    return ok;
  }

  bool Append(const char* data, size_t n) {
    window.Feed(std::string_view(data, n), &keep);
    total += n;
    for (size_t i = n > kTailBytes ? n - kTailBytes : 0; i < n; ++i) {
      if (tail_len == kTailBytes) {
        std::memmove(tail, tail + 1, kTailBytes - 1);
        --tail_len;
      }
      tail[tail_len++] = data[i];
    }
    return Write();
  }

  bool Finish() {
    window.Finish(&keep);
    return Write();
  }

  // The number of bytes to cut when the data is complete, else 0.
  size_t EndMark() const {
    if (tail_len >= 5 && std::memcmp(tail + tail_len - 5, "\r\n.\r\n", 5) == 0) return 3;
    if (tail_len >= 3 && std::memcmp(tail + tail_len - 3, "\n.\n", 3) == 0) return 2;
    return 0;
  }
};

// How the fetch of one new message ended.
struct Fetched {
  bool seen;   // its SMS files were written (or it was not to be forwarded)
  bool go_on;  // the connection is still in step for the next command
};

class MailboxVisit {
 public:
  explicit MailboxVisit(core::Settings& s)
      : s_(s), fs_(plat::Files()), deadline_(plat::TickMs() + core::kVisitMsMax) {}
  ~MailboxVisit() { std::fill(token_.begin(), token_.end(), '\0'); }
  MailboxVisit(const MailboxVisit&) = delete;
  MailboxVisit& operator=(const MailboxVisit&) = delete;

  int downloaded() const { return downloaded_; }

  bool OpenTempFile() {
    const std::string path = std::string(s_.config.DataDir) + plat::kPathSep + "recv.tmp";
    temp_.Reset(
        fs_.Open(path, plat::kReadWrite, plat::Share::None, plat::Disposition::CreateAlways, true));
    if (temp_.valid()) return true;
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to create file %s",
                        path.c_str());
    return false;
  }

  // Connects and sets the time-outs; without them a silent server could hold
  // the worker for good, so a failure to set them ends the visit too.
  bool Connect(const char* server) {
    if (!core::KnownSecurity(s_.config.Pop3Security)) {
      core::EventLogError(core::kSeverityError, 0,
                          "Failed to open mailbox: the stored value \"Pop3Security\" is no TLS "
                          "mode (0 to 3); no connection is made");
      return false;
    }
    plat::ConnectStep step = plat::ConnectTo(server, kPop3Port, kPop3TimeoutMs, &sock_);
    uint32_t code = plat::Net().LastError();
    uint16_t port = kPop3Port;
    switch (step) {
      case plat::ConnectStep::kDone:
        reader_.emplace(sock_.get());
        reader_->SetSessionDeadline(deadline_);
        plat::SplitHostPort(server, kPop3Port, &host_, &port);
        port_ = port;
        security_ = core::EffectiveSecurity(s_.config.Pop3Security, port, kPop3TlsPort);
        if (security_ != core::kSecurityImplicit) return true;
        plain_quit_ = false;
        return StartTls();
      case plat::ConnectStep::kCreate:
        core::EventLogError(core::kSeverityError, code, "Failed to create socket");
        return false;
      case plat::ConnectStep::kResolve:
        core::EventLogError(core::kSeverityError, code, "Failed to call gethostbyname()");
        return false;
      case plat::ConnectStep::kConnect:
        core::EventLogError(core::kSeverityError, code, "%s %s", core::Msg(core::kMsgConnectFailed),
                            server);
        return false;
      case plat::ConnectStep::kTimeouts:
        core::EventLogError(core::kSeverityError, code,
                            "Failed to set the time-outs of the socket");
        return false;
    }
    return false;
  }

  // With an OAuth sign-in: before connecting, TLS is required and the
  // access token is had (refreshed when it has expired). False after one
  // error line; nothing is sent then.
  bool PrepareSignIn(const char* server, const char* user) {
    bearer_ = s_.config.Pop3OAuth.Login == core::kLoginOAuth;
    if (!bearer_) return true;
    std::string host;
    uint16_t port = kPop3Port;
    plat::SplitHostPort(server, kPop3Port, &host, &port);
    if (core::EffectiveSecurity(s_.config.Pop3Security, port, kPop3TlsPort) ==
        core::kSecurityNone) {
      core::EventLogError(core::kSeverityError, 0,
                          "The sign-in to mailbox %s is sent only over TLS (Pop3Security)", server);
      return false;
    }
    return core::TokenForVisit(s_.config, core::OAuthLink::kMailbox, user, &bearer_user_, &token_);
  }

  bool Login(const char* user, const char* password) {
    if (!ReadStatus()) return false;
    if (!Positive(reply_)) {
      core::EventLogError(core::kSeverityError, 0, "Failed to open mailbox");
      return false;
    }
    if (security_ == core::kSecurityStartTls) {
      core::SendCommand(Out(), "STLS\r\n");
      if (!ReadStatus()) return false;
      if (!Positive(reply_)) {
        ReportReply("Failed to open mailbox: STLS refused");
        return false;
      }
      plain_quit_ = false;
      // Bytes behind the STLS reply came unsecured and would be read as if
      // they were secured.
      if (Reader().Pending()) {
        core::EventLogError(core::kSeverityError, 0,
                            "Failed to open mailbox: the server sent data before TLS");
        return false;
      }
      if (!StartTls()) return false;
    }
    if (bearer_) {
      Pop3Auth auth{Reader(), reply_, kReplyBytes};
      if (auth.SignIn(bearer_user_, token_, host_, port_)) return true;
      if (auth.refused) core::ForgetAccessToken(s_.config, core::OAuthLink::kMailbox);
      return false;
    }
    core::SendCommand(Out(), "USER %s\r\n", user);
    if (!ReadStatus()) return false;
    if (Positive(reply_)) {
      core::SendCommand(Out(), "PASS %s\r\n", password);
      if (!ReadStatus()) return false;
    }
    if (!Positive(reply_)) {
      // Hidden only for the report, after judging the reply as it came.
      HidePassword(reply_, password);
      ReportReply("Failed to open mailbox");
      return false;
    }
    return true;
  }

  // False when STAT is refused or the mailbox is empty.
  bool HasMessages() {
    core::SendCommand(Out(), "STAT\r\n");
    if (!ReadStatus()) return false;
    if (!Positive(reply_)) {
      ReportReply("Failed to read number of messages");
      return false;
    }
    stat_count_ = StatCount(reply_);
    return stat_count_ != 0;
  }

  // The identifier listing, then the stored identifiers marked against it.
  bool ReadListing() {
    // Room for what STAT announced, within what a listing may hold; more
    // entries than that still grow the listing.
    if (stat_count_ > 0) {
      listing_.Reserve(static_cast<size_t>(
          stat_count_ < core::kListingEntriesMax ? stat_count_ : core::kListingEntriesMax));
    }
    char line[kUidlLineBytes];
    core::SendCommand(Out(), "UIDL\r\n");
    Reader().SetReplyBudget(core::kReplyBytesMax, core::kReplyMsMax);
    Reader().ReadLine(line, sizeof line);
    if (Reader().Exceeded() != core::Budget::kWithin) {
      return ReportBound("Failed to get UIDL", core::kReplyBytesMax, core::kReplyMsMax);
    }
    if (!Positive(line)) {
      ReportReply("Failed to get UIDL on message", line);
      return false;
    }
    // The lines are bounded one by one; the listing as a whole by its
    // number of entries and its time.
    Reader().SetReplyBudget(0, core::kListingMsMax);
    for (;;) {
      if (!Reader().ReadLine(line, sizeof line)) {
        if (Reader().Exceeded() != core::Budget::kWithin) {
          return ReportBound("Failed to read uidl line", 0, core::kListingMsMax);
        }
        core::EventLogError(core::kSeverityError, 0, "Failed to read uidl line");
        return false;
      }
      if (line[0] == '.') break;
      char* space = std::strchr(line, ' ');
      if (space == nullptr) {
        core::EventLogError(core::kSeverityError, 0, "Failed to parse uidl line");
        return false;
      }
      if (listing_.count() >= core::kListingEntriesMax) {
        core::EventLogError(core::kSeverityError, 0,
                            "Failed to read uidl line: the listing has more than %ld entries",
                            static_cast<long>(core::kListingEntriesMax));
        return false;
      }
      *space = '\0';
      if (!listing_.Append(MessageNumber(line), space + 1, std::strlen(space + 1))) {
        core::EventLogError(core::kSeverityError, 0, "Failed to store uidl line: out of memory");
        return false;
      }
    }
    // No seen list yet (or a lost one): a first visit.
    {
      const std::string path = std::string(s_.config.DataDir) + plat::kPathSep + "uidl";
      plat::FileHandle f =
          fs_.Open(path, plat::kRead, plat::Share::ReadWrite, plat::Disposition::OpenExisting);
      first_visit_ = f == plat::kNoFile && plat::LastError() == plat::kErrFileNotFound;
      if (f != plat::kNoFile) fs_.Close(f);
    }
    if (!listing_.MarkAgainstFile(s_.config.DataDir, "uidl")) return false;
    listing_known_ = true;
    return true;
  }

  // A first visit forwards only what arrived within the recent window: the
  // server numbers its messages in the order they arrived, so the Date
  // headers are read newest first (TOP n 0) until one is older than the
  // window, and that one and all before it are recorded as seen unsent.
  // A header that cannot be had leaves nothing saved (the next visit is a
  // first visit again), never the old mail forwarded.
  bool PassOverOldMail() {
    if (!first_visit_ || s_.config.FirstVisitRecent == 0) return true;
    const int64_t now = plat::Now();
    int forwarded = 0, passed = 0, headers = 0;
    bool older_found = false;
    for (int i = listing_.count() - 1; i >= 0; --i) {
      if (!listing_.IsNew(i)) continue;
      bool recent = false;
      if (!older_found && headers < kFirstVisitHeadersMax) {
        ++headers;
        core::SendCommand(Out(), "TOP %d 0\r\n", static_cast<int>(listing_.Number(i)));
        Reader().SetReplyBudget(core::kReplyBytesMax, core::kReplyMsMax);
        const bool whole_line = Reader().ReadLine(reply_, kReplyBytes);
        Fetched got = {false, false};
        std::string text;
        if (Positive(reply_)) {
          Spool spool;
          spool.file = temp_.get();
          const Received how = ReceiveData(spool);
          got.go_on = how == Received::kWhole;
          got.seen = got.go_on && ReadBack(spool, &text);
        }
        if (!got.seen || !got.go_on) {
          if (!Positive(reply_) && whole_line) {
            ReportReply("Failed to read the date of a message on the first visit");
          } else {
            ReportLost("Failed to read the date of a message on the first visit",
                       core::kMessageBytesMax, core::kMessageMsMax);
          }
          listing_known_ = false;
          return false;
        }
        ParsedMessage header;
        std::memset(&header, 0, sizeof header);
        ParseMessage(text, header);
        int64_t date = 0;
        if (ParseMailDate(header.Date, &date)) {
          recent = FirstVisitForwards(s_.config, date, now);
          older_found = !recent;
        }
      }
      if (recent) {
        ++forwarded;
      } else {
        listing_.MarkSeen(i);
        ++passed;
      }
    }
    ReportFirstVisit(s_.config, passed, forwarded);
    return true;
  }

  // Every new message in listing order. A refused one is passed over (one
  // error line for the visit); one that breaks the connection's step ends
  // the fetching, and it and the rest stay unseen.
  void FetchNew() {
    int refused = 0;
    char first_refusal[kReplyBytes] = "";
    int i = 0;
    for (; i < listing_.count(); ++i) {
      if (!listing_.IsNew(i)) continue;
      core::SendCommand(Out(), "TOP %d %d\r\n", static_cast<int>(listing_.Number(i)), kTopLines);
      Reader().SetReplyBudget(core::kReplyBytesMax, core::kReplyMsMax);
      bool whole_line = Reader().ReadLine(reply_, kReplyBytes);
      if (!Positive(reply_)) {
        unseen_.push_back(i);
        if (whole_line) {
          if (refused++ == 0) core::CopyText(first_refusal, reply_);
          continue;
        }
        // A refusal too long for the buffer leaves its rest on the line, and
        // a broken connection answers nothing more: either way the next
        // command would be out of step.
        ++i;
        if (std::strlen(reply_) + 1 == kReplyBytes) {
          ReportReply("Failed to retrieve message");
        } else {
          ReportLost("Failed to retrieve message", core::kReplyBytesMax, core::kReplyMsMax);
        }
        break;
      }
      ++downloaded_;
      core::EventLogLine("%s %d", core::Msg(core::kMsgDownloading), downloaded_);
      Fetched f = FetchOne(listing_.Number(i));
      if (!f.seen) unseen_.push_back(i);
      if (!f.go_on) {
        ++i;
        break;
      }
    }
    // What the visit did not reach is still new.
    for (; i < listing_.count(); ++i) {
      if (listing_.IsNew(i)) unseen_.push_back(i);
    }
    if (refused > 0) {
      core::MakePrintable(first_refusal);
      if (refused == 1) {
        core::EventLogError(core::kSeverityError, 0, "Failed to retrieve message: %s",
                            first_refusal);
      } else {
        core::EventLogError(core::kSeverityError, 0, "Failed to retrieve message: %s (%d messages)",
                            first_refusal, refused);
      }
    }
  }

  // Replaces the identifier file with the listing less what stays unseen.
  // Nothing is saved before the listing is known: the old file then stays.
  void SaveProgress() {
    if (repeats_) repeats_->Save();
    if (!listing_known_) return;
    listing_.Save(s_.config.DataDir, "uidl", unseen_);
  }

  void Quit() {
    if (!sock_.valid()) return;
    if (tls_ != nullptr) {
      core::SendCommand(*tls_, "QUIT\r\n");
      tls_->Shutdown();
      reader_.reset();
      tls_.reset();
    } else if (plain_quit_) {
      core::SendCommand(sock_.get(), "QUIT\r\n");
    }
    sock_.Reset();
  }

 private:
  core::LineReader& Reader() { return *reader_; }
  // Where commands go: the socket, or the TLS session over it.
  plat::Stream& Out() { return reader_->stream(); }

  // Turns the session to TLS with the certificate checked; a refusal is the
  // visit's one error line, and nothing of the login has been sent.
  bool StartTls() {
    plat::TlsOutcome outcome;
    tls_ = plat::Secure().Connect(
        sock_.get(), {host_, s_.config.Pop3CertPin, deadline_, kPop3TimeoutMs}, &outcome);
    if (tls_ == nullptr) {
      core::EventLogError(core::kSeverityError, 0, "Failed to open mailbox: %s",
                          plat::TlsFailureText(outcome).c_str());
      return false;
    }
    reader_->UseStream(tls_.get());
    return true;
  }

  // Reads one status line into reply_. A reply is judged by what arrived,
  // whether or not its line ended; only a reply that overran its bounds
  // ends the visit here.
  bool ReadStatus() {
    Reader().SetReplyBudget(core::kReplyBytesMax, core::kReplyMsMax);
    Reader().ReadLine(reply_, kReplyBytes);
    if (Reader().Exceeded() == core::Budget::kWithin) return true;
    return ReportBound("Failed to read a reply from the server", core::kReplyBytesMax,
                       core::kReplyMsMax);
  }

  // A reply line in an error report, cleaned of what a terminal would obey.
  void ReportReply(const char* what, const char* line = nullptr) {
    char shown[kReplyBytes];
    core::CopyText(shown, line != nullptr ? line : reply_);
    core::MakePrintable(shown);
    core::EventLogError(core::kSeverityError, 0, "%s: %s", what, shown);
  }

  // A bound of the reader (bytes, ms) ran out during what: always false.
  bool ReportBound(const char* what, uint64_t bytes, uint32_t ms) {
    if (Reader().Exceeded() == core::Budget::kSession) {
      core::EventLogError(core::kSeverityError, 0, "%s: the visit took longer than %lu minutes",
                          what, static_cast<unsigned long>(core::kVisitMsMax / kMsPerMinute));
    } else if (Reader().Exceeded() == core::Budget::kTime) {
      core::EventLogError(core::kSeverityError, 0, "%s: the server took longer than %lu minutes",
                          what, static_cast<unsigned long>(ms / kMsPerMinute));
    } else {
      core::EventLogError(core::kSeverityError, 0, "%s: the server sent more than %lu bytes", what,
                          static_cast<unsigned long>(bytes));
    }
    return false;
  }

  // The connection broke off (or a bound of the reader ran out) while
  // reading.
  void ReportLost(const char* what, uint64_t bytes, uint32_t ms) {
    if (Reader().Exceeded() != core::Budget::kWithin) {
      ReportBound(what, bytes, ms);
    } else if (Reader().PeerClosed()) {
      core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                          "Failed to receive data from the server: connection was closed");
    } else {
      core::EventLogError(core::kSeverityError, plat::Net().LastError(),
                          "Failed to receive data from the server");
    }
  }

  // How receiving one message's data ended.
  enum class Received { kWhole, kCut, kFileFailed };

  // The data after a positive TOP line, up to its end mark, through the
  // message window into the (emptied) temporary file.
  Received ReceiveData(Spool& spool) {
    if (!fs_.Seek(temp_.get(), 0) || !fs_.SetEnd(temp_.get())) {
      core::EventLogError(core::kSeverityError, plat::LastError(),
                          "Failed to write message to a file");
      return Received::kFileFailed;
    }
    spool.Begin();
    Reader().SetReplyBudget(core::kMessageBytesMax, core::kMessageMsMax);
    Received how = Received::kWhole;
    for (size_t cut = 0; cut == 0;) {
      int got = Reader().Receive(reply_, static_cast<int>(kReplyBytes));
      if (got <= 0) {
        ReportLost("Failed to receive data from the server", core::kMessageBytesMax,
                   core::kMessageMsMax);
        how = Received::kCut;
        break;
      }
      if (!spool.Append(reply_, static_cast<size_t>(got))) {
        core::EventLogError(core::kSeverityError, plat::LastError(),
                            "Failed to write message to a file");
        return Received::kFileFailed;
      }
      cut = spool.EndMark();
    }
    if (!spool.Finish()) {
      core::EventLogError(core::kSeverityError, plat::LastError(),
                          "Failed to write message to a file");
      return Received::kFileFailed;
    }
    return how;
  }

  // The message window back from the temporary file.
  bool ReadBack(const Spool& spool, std::string* text) {
    text->assign(static_cast<size_t>(spool.kept), '\0');
    size_t have = 0;
    bool read_ok = fs_.Seek(temp_.get(), 0);
    while (read_ok && have < text->size()) {
      uint32_t got = 0;
      const size_t want = std::min<size_t>(text->size() - have, 1u << 20);
      read_ok = fs_.Read(temp_.get(), &(*text)[have], static_cast<uint32_t>(want), &got) && got > 0;
      have += got;
    }
    if (!read_ok) {
      core::EventLogError(core::kSeverityError, plat::LastError(),
                          "Failed to read message from a file");
    }
    return read_ok;
  }

  // The data of one message after its positive TOP line: into the temporary
  // file, read again deeper when its text did not begin within the first
  // lines, back as text, parsed, filtered and composed.
  Fetched FetchOne(int32_t number) {
    Spool spool;
    spool.file = temp_.get();
    Received how = ReceiveData(spool);
    if (how == Received::kFileFailed) return {false, false};
    bool in_step = how == Received::kWhole;
    // A message cut short is still forwarded when its text had arrived
    // whole: it would come out the same however often it was fetched again.
    if (!in_step && !spool.window.TextComplete()) return {false, false};

    if (in_step && !spool.window.SawTextPart() &&
        spool.window.BodyLines() >= static_cast<uint64_t>(kTopLines)) {
      core::SendCommand(Out(), "TOP %d %d\r\n", static_cast<int>(number), kDeepTopLines);
      Reader().SetReplyBudget(core::kReplyBytesMax, core::kReplyMsMax);
      const bool whole_line = Reader().ReadLine(reply_, kReplyBytes);
      if (Positive(reply_)) {
        how = ReceiveData(spool);
        if (how == Received::kFileFailed) return {false, false};
        in_step = how == Received::kWhole;
        if (!in_step && !spool.window.TextComplete()) return {false, false};
      } else if (!whole_line) {
        ReportLost("Failed to retrieve message", core::kReplyBytesMax, core::kReplyMsMax);
        return {false, false};
      }
      // Refused the second time: the message is what the first reading
      // gave.
    }

    std::string text;
    if (!ReadBack(spool, &text)) return {false, false};
    ParsedMessage message;
    std::memset(&message, 0, sizeof message);
    ParseMessage(text, message);
    // A message whose spool files could not be written (the composer has
    // reported why and taken back its parts) is left unseen, so the next
    // visit composes it again instead of losing it. A repeat of a text of
    // the last minutes is counted into that one instead.
    if (!FilterMessage(s_, message)) return {true, in_step};
    if (!repeats_) repeats_.emplace(s_, plat::Now());
    if (repeats_->Collapse(message)) return {true, in_step};
    const bool seen = ComposeSms(s_, message);
    if (seen) repeats_->Note(message, delivery::LastSpooledNames());
    return {seen, in_step};
  }

  core::Settings& s_;
  plat::FileSystem& fs_;
  const uint64_t deadline_;  // of the whole visit
  plat::OwnedFile temp_;
  plat::OwnedSocket sock_;
  std::optional<core::LineReader> reader_;
  std::unique_ptr<plat::TlsStream> tls_;
  std::string host_;
  uint16_t port_ = kPop3Port;
  int32_t security_ = core::kSecurityNone;
  // An OAuth sign-in: the name and access token it logs in with.
  bool bearer_ = false;
  std::string bearer_user_;
  std::string token_;
  // False once the connection is meant for TLS: no plain text goes there.
  bool plain_quit_ = true;
  char reply_[kReplyBytes] = "";
  long stat_count_ = -1;  // the count STAT gave, -1 for none
  SeenListing listing_;
  bool listing_known_ = false;
  bool first_visit_ = false;
  std::optional<RepeatRecord> repeats_;
  std::vector<int> unseen_;  // listing positions of new messages not handled
  int downloaded_ = 0;
};

}  // namespace

bool FetchNewMail(core::Settings& s, const char* user, const char* password, const char* server) {
  plat::TimeOfDay now = plat::CurrentClock().LocalTime();
  core::EventLogLine("%02hu:%02hu:%02hu: %s", now.hour, now.minute, now.second,
                     core::Msg(core::kMsgCheckingMail));
  int downloaded = 0;
  {
    MailboxVisit visit(s);
    if (visit.OpenTempFile() && server != nullptr && server[0] != '\0' &&
        visit.PrepareSignIn(server, user) && visit.Connect(server) && visit.Login(user, password) &&
        visit.HasMessages() && visit.ReadListing() && visit.PassOverOldMail()) {
      visit.FetchNew();
    }
    visit.SaveProgress();
    visit.Quit();
    downloaded = visit.downloaded();
    // Leaving the scope closes (and so deletes) the temporary file and
    // frees the listing before the outcome is logged.
  }
  if (downloaded > 0) {
    core::EventLogLine("%s", core::MsgCount(core::kMsgNewMessages, downloaded).c_str());
  } else {
    core::EventLogLine("%s", core::Msg(core::kMsgNoNewMail));
  }
  return downloaded > 0;
}

}  // namespace intake
