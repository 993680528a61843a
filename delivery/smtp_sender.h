// Delivery through the operator's e-mail-to-SMS gateway: one SMTP
// connection per run, one mail per spool file. A file leaves the queue only
// after a 2xx reply to its end of data; a 5xx there moves it to "failed",
// anything else keeps it and ends the run. Every failure is an error line.
#pragma once
#include <cstddef>
#include <string>

#include "core/config.h"
#include "core/line_reader.h"
#include "delivery/spool.h"

namespace delivery {

constexpr int kSmtpPort = 25;
constexpr int kSmtpTlsPort = 465;
constexpr unsigned kSmtpTimeoutMs = 420000;
constexpr size_t kSmtpReplyBytes = 10000;
// The recipient's local part is held in 32 bytes.
constexpr size_t kLocalPartChars = 31;
// MAIL FROM and the From field when Email is empty.
extern const char kBuiltInSender[];  // "tellurio@localhost.localdomain"
// Room for one mail as it goes on the wire: header, a spool file whose every
// byte may double (CRLF, dot-stuffing, folding) and the end-of-data line.
constexpr size_t kSmtpDataBytes = 2 * kSpoolFileBytes + 1024;

// Sends every waiting spool file of s.config.DataDir to the phone number at
// the current operator's domain through server ("host" or "host:port").
// Always true; reports through the event log only.
bool SmtpSendSpool(core::Settings& s, const char* server);

// The server SmtpSendSpool is given: SmtpServer, or when that is empty the
// host of Pop3Server without its ":port" suffix (the mailbox's port).
std::string GatewayServer(const core::Config& c);

// Reads one complete reply, which may span several lines ("250-..." lines
// up to a "250 ..." or bare "250" one), into buffer (zero-terminated, at
// most size - 1 bytes). False when the connection fails or ends first, the
// reply does not fit, or it has not ended within core::kReplyMsMax.
bool ReadSmtpReply(core::LineReader& reader, char* buffer, size_t size);

// The recipient's local part: nr without prefix when nr begins with it
// (letters compared without regard to case); false when it has more than
// kLocalPartChars characters.
bool RecipientLocalPart(const char* nr, const char* prefix, char (&out)[kLocalPartChars + 1]);

// Operator placement types: the SMS text as the mail body, or as its
// Subject field. Any other type counts as the body one.
constexpr int kTextInBody = 1;
constexpr int kTextInSubject = 2;

// Builds what follows the DATA command for one SMS: the header for the
// operator's placement type (kTextInSubject: text as the Subject field,
// folded; any other: text as the body), the text with every line ending in
// CRLF and dot-stuffed, and the end-of-data line. A text beyond ASCII (it
// is UTF-8) is declared: MIME-Version, Content-Type text/plain with
// charset UTF-8 and a Content-Transfer-Encoding, 8bit when the server
// offered 8BITMIME (eight_bit) and no line is too long, else
// quoted-printable; as the Subject it is RFC 2047 encoded words. An ASCII
// text goes exactly as written. Returns the length, or 0 when out is too
// small.
size_t FormatSmsMail(int type, const char* local_part, const char* domain, const char* sender,
                     const char* text, size_t size, char* out, size_t out_size,
                     bool eight_bit = false);

// Room FormatSmsMail needs for a text of size bytes, whatever its bytes.
constexpr size_t SmsMailBytes(size_t size) {
  return 4 * size + 2048;
}

}  // namespace delivery
