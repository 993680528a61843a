// The message parser: header fields by fixed markers, the first plain-text
// part of a MIME tree, and the quoted-printable and base64 decoders.
// Works in place inside the caller's zero-terminated text and the fixed
// fields of ParsedMessage; nothing here fails, bad input only yields less.
#include "intake/parser.h"

#include <cstring>

#include "core/text.h"

namespace intake {
namespace {

// Per-level values and their largest texts.
constexpr size_t kMaxContentType = 63;
constexpr size_t kMaxEncoding = 63;
constexpr size_t kMaxCharset = 63;
constexpr size_t kMaxBoundary = 253;
constexpr size_t kMaxBody = sizeof(ParsedMessage::Body) - 1;  // 4095

// What one parsing level learns from its own header.
struct LevelInfo {
  char content_type[kMaxContentType + 1] = {};
  char encoding[kMaxEncoding + 1] = {};
  char charset[kMaxCharset + 1] = {};
  bool has_boundary = false;
  char delimiter[2 + kMaxBoundary + 1] = {};  // "--" + boundary
};

bool IsOneOf(char c, const char* stops) {
  return c == '\0' || std::strchr(stops, c) != nullptr;
}

// Copies src up to (not including) the first byte of stops or its end, at
// most max bytes, and terminates. The field always ends up terminated.
void CopyUntil(char* dst, size_t max, const char* src, const char* stops) {
  size_t n = 0;
  while (n < max && !IsOneOf(src[n], stops)) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
}

// The value of a header field found by its "\nName:" marker: it starts after
// the colon (one space skipped) and ends at the line's end. nullptr when the
// marker is absent.
const char* FieldValue(const char* header, const char* marker) {
  const char* at = std::strstr(header, marker);
  if (at == nullptr) return nullptr;
  at += std::strlen(marker);
  if (*at == ' ') ++at;
  return at;
}

void TakeField(const char* header, const char* marker, char* dst, size_t size) {
  const char* value = FieldValue(header, marker);
  if (value != nullptr) CopyUntil(dst, size - 1, value, "\r\n");
}

// A Content-Type parameter ("charset=", "boundary=") anywhere after from.
bool TakeParameter(const char* from, const char* name, char* dst, size_t max) {
  const char* at = std::strstr(from, name);
  if (at == nullptr) return false;
  at += std::strlen(name);
  if (*at == '"') {
    CopyUntil(dst, max, at + 1, " \";\t\r\n");
  } else {
    CopyUntil(dst, max, at, " ;\t\r\n");
  }
  return true;
}

// FromAddress follows From: the text inside its first "<...>" pair, or empty
// so that it never names an address the current From does not hold.
void TakeFromAddress(ParsedMessage& m) {
  m.FromAddress[0] = '\0';
  const char* open = std::strchr(m.From, '<');
  if (open == nullptr) return;
  const char* close = std::strchr(open + 1, '>');
  if (close == nullptr) return;
  size_t n = static_cast<size_t>(close - open - 1);
  if (n > sizeof(m.FromAddress) - 1) n = sizeof(m.FromAddress) - 1;
  std::memcpy(m.FromAddress, open + 1, n);
  m.FromAddress[n] = '\0';
}

void ReadHeader(const char* header, ParsedMessage& m, LevelInfo& level) {
  TakeField(header, "\nTo:", m.To, sizeof(m.To));
  if (FieldValue(header, "\nFrom:") != nullptr) {
    TakeField(header, "\nFrom:", m.From, sizeof(m.From));
    TakeFromAddress(m);
  }
  TakeField(header, "\nSubject:", m.Subject, sizeof(m.Subject));
  TakeField(header, "\nDate:", m.Date, sizeof(m.Date));
  TakeField(header, "\nContent-Transfer-Encoding:", level.encoding, sizeof(level.encoding));

  static const char kTypeMarker[] = "\nContent-Type:";
  const char* type = FieldValue(header, kTypeMarker);
  if (type == nullptr) return;
  CopyUntil(level.content_type, kMaxContentType, type, " ;\t\r\n");
  // The parameters may stand on continuation lines, so they are searched in
  // the whole rest of the header, from the marker on.
  const char* params = std::strstr(header, kTypeMarker) + sizeof(kTypeMarker) - 1;
  TakeParameter(params, "charset=", level.charset, kMaxCharset);
  char boundary[kMaxBoundary + 1];
  if (TakeParameter(params, "boundary=", boundary, kMaxBoundary)) {
    level.has_boundary = true;
    core::FormatText(level.delimiter, sizeof(level.delimiter), "--%s", boundary);
  }
}

void KeepTextPart(const char* body, ParsedMessage& m, const LevelInfo& level) {
  CopyUntil(m.Body, kMaxBody, body, "");
  if (core::EqualNoCase(level.encoding, "quoted-printable")) DecodeQuotedPrintable(m.Body);
  if (core::EqualNoCase(level.encoding, "base64")) DecodeBase64(m.Body);
  FoldCharset(m.Body, level.charset);
}

void WalkParts(char* body, ParsedMessage& m, const LevelInfo& level, int depth) {
  const size_t delimiter_len = std::strlen(level.delimiter);
  char* current = std::strstr(body, level.delimiter);
  while (current != nullptr) {
    char* next = std::strstr(current + 1, level.delimiter);
    // The part is parsed as a text of its own, ended at the next delimiter;
    // the byte is put back so the next delimiter is found intact.
    char saved = '\0';
    if (next != nullptr) {
      saved = *next;
      *next = '\0';
    }
    ParseMessage(current, m, depth + 1);
    if (next != nullptr) *next = saved;

    if (m.Body[0] != '\0' || next == nullptr) return;
    if (next[delimiter_len] == '-' && next[delimiter_len + 1] == '-') return;
    current = next;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsBase64Space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

void ParseMessage(char* text, ParsedMessage& message, int depth) {
  if (depth >= kMaxDepth) return;

  char* body = nullptr;
  char* end = std::strstr(text, "\r\n\r\n");
  if (end != nullptr) {
    body = end + 4;
  } else if ((end = std::strstr(text, "\n\n")) != nullptr) {
    body = end + 2;
  }
  if (end != nullptr) *end = '\0';

  LevelInfo level;
  ReadHeader(text, message, level);
  if (body == nullptr) return;

  if (level.content_type[0] == '\0' || core::EqualNoCase(level.content_type, "text/plain")) {
    KeepTextPart(body, message, level);
  } else if (core::StartsWithNoCase(level.content_type, "multipart/")) {
    if (level.has_boundary) WalkParts(body, message, level, depth);
  }
  // Any other type (HTML, attachments, attached messages) gives nothing.
}

void DecodeQuotedPrintable(char* text) {
  if (std::strlen(text) < 3) return;
  char* out = text;
  const char* in = text;
  while (*in != '\0') {
    if (*in != '=') {
      *out++ = *in++;
      continue;
    }
    if (in[1] == '\n') {  // soft line break, LF only
      in += 2;
      continue;
    }
    if (in[1] == '\r' && in[2] == '\n') {  // soft line break, CRLF
      in += 3;
      continue;
    }
    if (in[1] == '\0' || in[2] == '\0') break;
    int high = HexValue(in[1]);
    int low = HexValue(in[2]);
    if (high < 0 || low < 0) {
      // Not an escape: the "=" is kept as written rather than turned into
      // a byte made up from non-hex characters.
      *out++ = *in++;
      continue;
    }
    *out++ = static_cast<char>(high * 16 + low);
    in += 3;
  }
  // A stop at a cut escape keeps the unread rest as it stands.
  if (out != in) std::memmove(out, in, std::strlen(in) + 1);
}

void DecodeBase64(char* text) {
  char* out = text;
  const char* in = text;
  unsigned bits = 0;
  int values = 0;
  for (; *in != '\0'; ++in) {
    if (IsBase64Space(*in)) continue;
    int v = Base64Value(static_cast<unsigned char>(*in));
    if (v < 0) break;  // "=" or any byte outside the alphabet ends the data
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++values == 4) {
      *out++ = static_cast<char>((bits >> 16) & 0xFF);
      *out++ = static_cast<char>((bits >> 8) & 0xFF);
      *out++ = static_cast<char>(bits & 0xFF);
      bits = 0;
      values = 0;
    }
  }
  // A short last group gives the whole bytes its bits complete.
  if (values == 2) {
    *out++ = static_cast<char>((bits >> 4) & 0xFF);
  } else if (values == 3) {
    *out++ = static_cast<char>((bits >> 10) & 0xFF);
    *out++ = static_cast<char>((bits >> 2) & 0xFF);
  }
  *out = '\0';
}

}  // namespace intake
