// One visit to the POP3 mailbox: greeting, USER/PASS, STAT, UIDL, one TOP per
// message not seen before, QUIT. The identifier file is replaced only after
// every new message was fetched; any failure ends the visit with one error
// line, and the visit always closes what it opened and logs its outcome last.
#include "intake/pop3_session.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "intake/composer.h"
#include "core/line_reader.h"
#include "intake/message.h"
#include "intake/parser.h"
#include "intake/uidl_store.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/tls.h"

namespace intake {

using core::LineReader;
using core::SendCommand;

namespace {

constexpr int kSeverityError = 1;
constexpr size_t kReplyBytes = 8192;
constexpr size_t kUidlLineBytes = 128;
constexpr int kTopLines = 400;
// The parser sees at most this much of a message: the reply buffer less its
// terminating zero.
constexpr size_t kMessageChars = kReplyBytes - 1;
// Longest end mark, "\r\n.\r\n".
constexpr size_t kTailBytes = 5;

bool Positive(const char* reply) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return reply[0] == '+' && lower(reply[1]) == 'o' && lower(reply[2]) == 'k';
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

// Undoes the server's byte-stuffing in place: a line that begins with "."
// loses that first ".".
void Unstuff(char* text) {
  char* out = text;
  bool line_start = true;
  for (const char* in = text; *in != '\0'; ++in) {
    if (line_start && *in == '.') {
      line_start = false;
      continue;
    }
    line_start = (*in == '\n');
    *out++ = *in;
  }
  *out = '\0';
}

// Some servers repeat a refused command in their reply; the password must
// not reach the log with it.
void HidePassword(char* reply, const char* password) {
  size_t n = password != nullptr ? std::strlen(password) : 0;
  if (n == 0) return;
  for (char* p = std::strstr(reply, password); p != nullptr; p = std::strstr(p + n, password))
    std::memset(p, '*', n);
}

// One message's data after its TOP status line, up to the end mark. Only the
// part the parser will see is written to the temporary file, so a server that
// streams without end cannot fill the disk; the end mark is looked for in the
// last bytes of everything received, which is the end of the file as a whole
// message would have it.
struct Spool {
  plat::FileHandle file;
  uint64_t total = 0;       // bytes of message data received
  char tail[kTailBytes]{};  // the last bytes before and of the data
  size_t tail_len = 0;

  void Begin() {
    total = 0;
    // The status line ended with a line feed, so a message without any
    // line ("+OK\r\n.\r\n") ends at once instead of waiting for more.
    std::memcpy(tail, "\r\n", 2);
    tail_len = 2;
  }

  bool Append(const char* data, size_t n) {
    if (total < kMessageChars + kTailBytes) {
      size_t keep = static_cast<size_t>(kMessageChars + kTailBytes - total);
      if (keep > n) keep = n;
      if (!plat::Files().Write(file, data, static_cast<uint32_t>(keep))) return false;
    }
    total += n;
    for (size_t i = n > kTailBytes ? n - kTailBytes : 0; i < n; ++i) {
      if (tail_len == kTailBytes) {
        std::memmove(tail, tail + 1, kTailBytes - 1);
        --tail_len;
      }
      tail[tail_len++] = data[i];
    }
    return true;
  }

  // The number of bytes to cut when the data is complete, else 0.
  size_t EndMark() const {
    if (tail_len >= 5 && std::memcmp(tail + tail_len - 5, "\r\n.\r\n", 5) == 0) return 3;
    if (tail_len >= 3 && std::memcmp(tail + tail_len - 3, "\n.\n", 3) == 0) return 2;
    return 0;
  }
};

// Drops the records at the given listing positions (in rising order), so
// that the stored list does not name them and they count as new next time.
void ForgetRecords(UidlList& list, const std::vector<int>& positions) {
  if (positions.empty()) return;
  int kept = 0;
  size_t next = 0;
  for (int i = 0; i < list.count; ++i) {
    if (next < positions.size() && positions[next] == i) {
      ++next;
      continue;
    }
    if (kept != i) list.records[kept] = list.records[i];
    ++kept;
  }
  list.count = kept;
}

// Turns the session to TLS with the certificate checked; a refusal is the
// visit's one error line, and nothing of the login has been sent.
bool SecureSession(plat::Socket sock, const std::string& host, const char* pin,
                   std::unique_ptr<plat::TlsStream>* tls) {
  plat::TlsOutcome outcome;
  *tls = plat::Secure().Connect(sock, {host, pin}, &outcome);
  if (*tls != nullptr) return true;
  core::EventLogError(kSeverityError, 0, "Failed to open mailbox: %s",
                      plat::TlsFailureText(outcome).c_str());
  return false;
}

}  // namespace

bool FetchNewMail(core::Settings& s, const char* user, const char* password, const char* server) {
  plat::TimeOfDay now = plat::CurrentClock().LocalTime();
  core::EventLogLine("%02hu:%02hu:%02hu: %s", now.hour, now.minute, now.second,
                     "checking for new mail ...");

  plat::FileSystem& fs = plat::Files();
  plat::Sockets& net = plat::Net();
  int downloaded = 0;
  UidlList listed;
  UidlList stored;
  plat::Socket sock = plat::kNoSocket;
  std::unique_ptr<plat::TlsStream> tls;
  // False once the connection is meant for TLS: no plain text goes there.
  bool plain_quit = true;
  char buffer[kReplyBytes];

  const std::string temp_path = std::string(s.config.DataDir) + plat::kPathSep + "recv.tmp";
  plat::FileHandle temp = fs.Open(temp_path, plat::kReadWrite, plat::Share::None,
                                  plat::Disposition::CreateAlways, true);

  // Each step either succeeds or reports and leaves the loop; the end step
  // after it runs in every case.
  do {
    if (temp == plat::kNoFile) {
      core::EventLogError(kSeverityError, plat::LastError(), "Failed to create file %s",
                          temp_path.c_str());
      break;
    }
    if (server == nullptr || server[0] == '\0') break;

    sock = net.Create();
    if (sock == plat::kNoSocket) {
      core::EventLogError(kSeverityError, net.LastError(), "Failed to create socket");
      break;
    }
    std::string host;
    uint16_t port = kPop3Port;
    plat::SplitHostPort(server, kPop3Port, &host, &port);
    uint32_t address = 0;
    if (!net.Resolve(host, &address)) {
      core::EventLogError(kSeverityError, net.LastError(), "Failed to call gethostbyname()");
      break;
    }
    if (!net.Connect(sock, address, port)) {
      core::EventLogError(kSeverityError, net.LastError(), "%s %s", "Failed to connect to", server);
      break;
    }
    net.SetTimeouts(sock, kPop3TimeoutMs, kPop3TimeoutMs);

    const int32_t security = core::EffectiveSecurity(s.config.Pop3Security, port, kPop3TlsPort);
    LineReader reader(sock);
    if (security == core::kSecurityImplicit) {
      plain_quit = false;
      if (!SecureSession(sock, host, s.config.Pop3CertPin, &tls)) break;
      reader.UseStream(tls.get());
    }
    // A reply is judged by what arrived, whether or not its line ended.
    reader.ReadLine(buffer, kReplyBytes);
    if (!Positive(buffer)) {
      core::EventLogError(kSeverityError, 0, "Failed to open mailbox");
      break;
    }
    if (security == core::kSecurityStartTls) {
      SendCommand(reader.stream(), "STLS\r\n");
      reader.ReadLine(buffer, kReplyBytes);
      if (!Positive(buffer)) {
        core::EventLogError(kSeverityError, 0, "Failed to open mailbox: STLS refused: %s", buffer);
        break;
      }
      plain_quit = false;
      // Bytes behind the STLS reply came unsecured and would be read as if
      // they were secured.
      if (reader.Pending()) {
        core::EventLogError(kSeverityError, 0,
                            "Failed to open mailbox: the server sent data before TLS");
        break;
      }
      if (!SecureSession(sock, host, s.config.Pop3CertPin, &tls)) break;
      reader.UseStream(tls.get());
    }
    plat::Stream& out = reader.stream();
    SendCommand(out, "USER %s\r\n", user);
    reader.ReadLine(buffer, kReplyBytes);
    if (Positive(buffer)) {
      SendCommand(out, "PASS %s\r\n", password);
      reader.ReadLine(buffer, kReplyBytes);
    }
    if (!Positive(buffer)) {
      // Hidden only for the report, after judging the reply as it came.
      HidePassword(buffer, password);
      core::EventLogError(kSeverityError, 0, "Failed to open mailbox: %s", buffer);
      break;
    }
    SendCommand(out, "STAT\r\n");
    reader.ReadLine(buffer, kReplyBytes);
    if (!Positive(buffer)) {
      core::EventLogError(kSeverityError, 0, "Failed to read number of messages: %s", buffer);
      break;
    }
    if (StatCount(buffer) == 0) break;

    // The identifier listing.
    if (!UidlListCreate(listed)) break;
    char line[kUidlLineBytes];
    SendCommand(out, "UIDL\r\n");
    reader.ReadLine(line, sizeof line);
    if (!Positive(line)) {
      core::EventLogError(kSeverityError, 0, "Failed to get UIDL on message: %s", line);
      break;
    }
    bool listing_ok = false;
    for (;;) {
      if (!reader.ReadLine(line, sizeof line)) {
        core::EventLogError(kSeverityError, 0, "Failed to read uidl line");
        break;
      }
      if (line[0] == '.') {
        listing_ok = true;
        break;
      }
      char* space = std::strchr(line, ' ');
      if (space == nullptr) {
        core::EventLogError(kSeverityError, 0, "Failed to parse uidl line");
        break;
      }
      *space = '\0';
      UidlRecord record;
      std::memset(&record, 0, sizeof record);
      record.Number = MessageNumber(line);
      std::strncpy(record.Id, space + 1, sizeof record.Id);
      if (!UidlListAppend(listed, record)) break;
    }
    if (!listing_ok) break;

    if (!UidlListLoad(stored, s.config.DataDir, "uidl")) break;
    UidlListMarkNew(stored, listed);

    bool all_fetched = true;
    std::vector<int> unspooled;  // listing positions of messages not spooled
    Spool spool{temp};
    for (int i = 0; i < listed.count && all_fetched; ++i) {
      const UidlRecord& record = listed.records[i];
      if (!record.New) continue;
      all_fetched = false;
      SendCommand(out, "TOP %d %d\r\n", static_cast<int>(record.Number), kTopLines);
      reader.ReadLine(buffer, kReplyBytes);
      if (!Positive(buffer)) {
        core::EventLogError(kSeverityError, 0, "Failed to retrieve message: %s", buffer);
        break;
      }
      ++downloaded;
      core::EventLogLine("%s %d", "downloading message", downloaded);

      if (!fs.Seek(temp, 0) || !fs.SetEnd(temp)) {
        core::EventLogError(kSeverityError, plat::LastError(), "Failed to write message to a file");
        break;
      }
      spool.Begin();
      size_t cut = 0;
      bool received = true;
      while (cut == 0) {
        int got = reader.Receive(buffer, static_cast<int>(kReplyBytes));
        if (got < 0) {
          core::EventLogError(kSeverityError, net.LastError(),
                              "Failed to receive data from the server");
          received = false;
          break;
        }
        if (got == 0) {
          core::EventLogError(kSeverityError, net.LastError(),
                              "Failed to receive data from the server: connection was closed");
          received = false;
          break;
        }
        if (!spool.Append(buffer, static_cast<size_t>(got))) {
          core::EventLogError(kSeverityError, plat::LastError(),
                              "Failed to write message to a file");
          received = false;
          break;
        }
        cut = spool.EndMark();
      }
      if (!received) break;

      // The message without its end mark, at most what the buffer holds.
      uint64_t length = spool.total - cut;
      size_t want = length < kMessageChars ? static_cast<size_t>(length) : kMessageChars;
      size_t have = 0;
      bool read_ok = fs.Seek(temp, 0);
      while (read_ok && have < want) {
        uint32_t got = 0;
        read_ok = fs.Read(temp, buffer + have, static_cast<uint32_t>(want - have), &got) && got > 0;
        have += got;
      }
      if (!read_ok) {
        core::EventLogError(kSeverityError, plat::LastError(),
                            "Failed to read message from a file");
        break;
      }
      buffer[have] = '\0';
      Unstuff(buffer);

      ParsedMessage message;
      std::memset(&message, 0, sizeof message);
      ParseMessage(buffer, message, 0);
      // A message whose spool files could not be written (the composer has
      // reported why and taken back its parts) is left unseen, so the next
      // visit composes it again instead of losing it; the others count as
      // seen as usual.
      if (FilterMessage(s, message) && !ComposeSms(s, message)) {
        unspooled.push_back(i);
      }
      all_fetched = true;
    }
    if (!all_fetched) break;

    ForgetRecords(listed, unspooled);
    UidlListSave(listed, s.config.DataDir, "uidl");
  } while (false);

  if (sock != plat::kNoSocket) {
    if (tls != nullptr) {
      SendCommand(*tls, "QUIT\r\n");
      tls->Shutdown();
      tls.reset();
    } else if (plain_quit) {
      SendCommand(sock, "QUIT\r\n");
    }
    net.Close(sock);
  }
  if (temp != plat::kNoFile) fs.Close(temp);
  UidlListFree(listed);
  UidlListFree(stored);
  if (downloaded > 0) {
    core::EventLogLine("new messages: %d", downloaded);
  } else {
    core::EventLogLine("no new mail");
  }
  return downloaded > 0;
}

}  // namespace intake
