// The message parser: the header fields by name, the MIME tree walked for
// the text a reader would see, transfer encodings undone and every text
// turned into UTF-8 by its charset. Works on the caller's bounded text and
// the fixed fields of ParsedMessage; nothing here fails, bad input only
// yields less. Recursion is bounded by kMaxDepth.
#include "intake/parser.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/text_charset.h"
#include "core/utf8.h"
#include "intake/html_text.h"
#include "intake/mime_header.h"
#include "platform/ascii.h"

namespace intake {
namespace {

// The most parts of one multipart looked at.
constexpr size_t kMaxParts = 100;

// What a text part is worth in a multipart/alternative: plain text first.
enum class Kind { kNone, kHtml, kPlain };

struct Fields {
  std::string to, from, from_address, subject, date;
};

// What walking an entity found.
struct Found {
  std::string text;
  Kind kind = Kind::kNone;
  std::vector<std::string> names;  // attachments
  bool has_forward = false;
  Fields forward;            // the header of the first attached message
  std::string forward_text;  // and its text (or its attachments' names)
};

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

bool Blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string_view TrimBlank(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = plat::AsciiLower(c);
  return out;
}

// A header value on one line: control characters become blanks.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

// Copies at most chars characters of text into a field of size bytes,
// never cutting a character, and terminates it.
void CopyChars(char* dst, size_t size, std::string_view text, size_t chars) {
  size_t n = core::PrefixBytes(text, chars);
  if (n > size - 1) n = core::CharBoundaryAtOrBefore(text, size - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// The address inside the first "<...>" pair, or "" without one. Brackets
// inside encoded words and quoted names are a name's, not the address.
std::string AngleAddress(std::string_view field) {
  const std::string masked = WithoutNames(field);
  std::string_view from = masked;
  const size_t open = from.find('<');
  if (open == std::string_view::npos) return {};
  const size_t close = from.find('>', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(from.substr(open + 1, close - open - 1));
}

Fields ReadFields(const MailHeader& h) {
  Fields f;
  if (const std::string* v = h.Find("To")) f.to = OneLine(DecodeHeaderText(*v));
  if (const std::string* v = h.Find("From")) {
    f.from = OneLine(DecodeHeaderText(*v));
    // Taken from the field as written: a decoded name may hold brackets.
    f.from_address = OneLine(core::UndeclaredToUtf8(AngleAddress(*v)));
  }
  if (const std::string* v = h.Find("Subject")) f.subject = OneLine(DecodeHeaderText(*v));
  if (const std::string* v = h.Find("Date")) f.date = OneLine(core::UndeclaredToUtf8(*v));
  return f;
}

// The parts of a multipart body: the text between its delimiter lines
// ("--" boundary at a line's start, then only blanks), the line breaks
// around each delimiter belonging to it. A body cut before its closing
// delimiter ends its last part at the end of the text.
std::vector<std::string_view> SplitParts(std::string_view body, std::string_view boundary) {
  std::vector<std::string_view> parts;
  const std::string delimiter = "--" + std::string(boundary);
  size_t part_start = std::string_view::npos;
  size_t line = 0;
  while (line < body.size()) {
    const size_t eol = body.find('\n', line);
    const size_t next = eol == std::string_view::npos ? body.size() : eol + 1;
    std::string_view l = body.substr(line, next - line);
    if (l.compare(0, delimiter.size(), delimiter) == 0) {
      std::string_view rest = l.substr(delimiter.size());
      const bool closing = rest.compare(0, 2, "--") == 0;
      if (closing) rest.remove_prefix(2);
      if (Blank(rest)) {
        if (part_start != std::string_view::npos) {
          size_t end = line;
          if (end > part_start && body[end - 1] == '\n') --end;
          if (end > part_start && body[end - 1] == '\r') --end;
          parts.push_back(body.substr(part_start, end - part_start));
        }
        if (closing || parts.size() >= kMaxParts) return parts;
        part_start = next;
      }
    }
    line = next;
  }
  if (part_start != std::string_view::npos) parts.push_back(body.substr(part_start));
  return parts;
}

std::string UndoTransferEncoding(std::string_view body, const std::string& encoding) {
  std::string bytes(body);
  if (encoding == "quoted-printable") {
    DecodeQuotedPrintable(&bytes[0]);
    bytes.resize(std::strlen(bytes.c_str()));
  } else if (encoding == "base64") {
    DecodeBase64(&bytes[0]);
    bytes.resize(std::strlen(bytes.c_str()));
  }
  return bytes;
}

std::string NamesText(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < kMaxNamedAttachments; ++i) {
    if (!out.empty()) out += ' ';
    out += "[" + OneLine(names[i]) + "]";
  }
  return out;
}

void ParseEntity(std::string_view text, int depth, Found* f);

// Takes what a part found into what its multipart found so far.
void Merge(Found&& part, Found* f) {
  if (f->kind == Kind::kNone && part.kind != Kind::kNone) {
    f->text = std::move(part.text);
    f->kind = part.kind;
  }
  for (std::string& n : part.names) f->names.push_back(std::move(n));
  if (!f->has_forward && part.has_forward) {
    f->has_forward = true;
    f->forward = std::move(part.forward);
    f->forward_text = std::move(part.forward_text);
  }
}

void ParseBody(const MailHeader& h, std::string_view body, int depth, Found* f) {
  const std::string* type_field = h.Find("Content-Type");
  MimeValue type = ParseMimeValue(type_field != nullptr ? *type_field : "");
  // RFC 2045: a missing or unreadable type is plain text.
  if (type.value.find('/') == std::string::npos) type.value = "text/plain";
  const std::string* disposition_field = h.Find("Content-Disposition");
  const MimeValue disposition =
      ParseMimeValue(disposition_field != nullptr ? *disposition_field : "");
  std::string name;
  if (const std::string* n = disposition.Get("filename")) name = *n;
  if (name.empty()) {
    if (const std::string* n = type.Get("name")) name = *n;
  }
  const std::string* encoding_field = h.Find("Content-Transfer-Encoding");
  const std::string encoding =
      encoding_field != nullptr ? Lower(TrimBlank(*encoding_field)) : std::string();

  if (type.value.compare(0, 10, "multipart/") == 0) {
    const std::string* boundary = type.Get("boundary");
    if (boundary == nullptr || boundary->empty()) return;
    const bool alternative = type.value == "multipart/alternative";
    for (std::string_view part : SplitParts(body, *boundary)) {
      Found sub;
      ParseEntity(part, depth + 1, &sub);
      // Of alternatives the best text counts, plain before HTML; of other
      // multiparts the first text, and every attachment.
      if (alternative && sub.kind > f->kind) f->kind = Kind::kNone;
      Merge(std::move(sub), f);
    }
    return;
  }
  if (type.value == "message/rfc822" || type.value == "message/global") {
    if (depth + 1 >= kMaxDepth) return;
    const std::string message = UndoTransferEncoding(body, encoding);
    EntityText inner = SplitEntity(message);
    MailHeader inner_header(inner.header);
    Found sub;
    if (inner.has_body) ParseBody(inner_header, inner.body, depth + 1, &sub);
    if (!f->has_forward) {
      f->has_forward = true;
      f->forward = ReadFields(inner_header);
      f->forward_text = sub.kind != Kind::kNone ? sub.text : NamesText(sub.names);
    }
    return;
  }
  const bool attachment = disposition.value == "attachment" && !name.empty();
  const bool plain = type.value == "text/plain";
  const bool html = type.value == "text/html";
  if ((plain || html) && !attachment) {
    const std::string bytes = UndoTransferEncoding(body, encoding);
    std::string charset;
    if (const std::string* c = type.Get("charset")) charset = *c;
    if (html && charset.empty()) charset = HtmlMetaCharset(bytes);
    std::string text = core::TextToUtf8(charset, bytes);
    if (html) {
      text = HtmlToText(text);
    } else if (const std::string* format = type.Get("format")) {
      if (Lower(*format) == "flowed") {
        const std::string* delsp = type.Get("delsp");
        text = Unflow(text, delsp != nullptr && Lower(*delsp) == "yes");
      }
    }
    if (!Blank(text)) {
      f->text = std::move(text);
      f->kind = html ? Kind::kHtml : Kind::kPlain;
    }
    return;
  }
  f->names.push_back(name.empty() ? type.value : name);
}

void ParseEntity(std::string_view text, int depth, Found* f) {
  if (depth >= kMaxDepth) return;
  // A part that ends with its header (an attachment whose body the message
  // window passed over) still names what it is.
  EntityText e = SplitEntity(text);
  MailHeader h(e.header);
  ParseBody(h, e.body, depth, f);
}

void ParseTop(std::string_view text, ParsedMessage& m, int depth) {
  if (depth >= kMaxDepth) return;
  EntityText e = SplitEntity(text);
  MailHeader h(e.header);
  Fields fields = ReadFields(h);
  std::string body;
  if (e.has_body) {
    Found f;
    ParseBody(h, e.body, depth, &f);
    // The text as its part holds it (line breaks at its end too): the
    // composer squeezes it.
    body = f.text;
    // A message that only carries another one (forwarded as an
    // attachment) is that message: its sender, subject, date and text.
    if (Blank(body) && f.has_forward) {
      if (!f.forward.from.empty()) {
        fields.from = f.forward.from;
        fields.from_address = f.forward.from_address;
      }
      if (!f.forward.subject.empty()) fields.subject = f.forward.subject;
      if (!f.forward.date.empty()) fields.date = f.forward.date;
      body = f.forward_text;
    }
    if (Blank(body)) body = NamesText(f.names);
  }
  CopyChars(m.To, sizeof m.To, fields.to, kToChars);
  CopyChars(m.From, sizeof m.From, fields.from, kFromChars);
  CopyChars(m.FromAddress, sizeof m.FromAddress, fields.from_address, kFromAddressChars);
  CopyChars(m.Subject, sizeof m.Subject, fields.subject, kSubjectChars);
  CopyChars(m.Date, sizeof m.Date, fields.date, kDateChars);
  CopyChars(m.Body, sizeof m.Body, body, kBodyChars);
}

}  // namespace

void ParseMessage(std::string_view text, ParsedMessage& message) {
  ParseTop(text, message, 0);
}

void ParseMessage(char* text, ParsedMessage& message, int depth) {
  ParseTop(text, message, depth);
}

std::string Unflow(std::string_view text, bool delete_space) {
  std::string out;
  int open_depth = -1;  // quote depth of a flowed line waiting for its next
  size_t at = 0;
  while (at <= text.size()) {
    size_t eol = text.find('\n', at);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(at, eol - at);
    const bool last = eol == text.size();
    at = eol + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    int depth = 0;
    while (!line.empty() && line.front() == '>') {
      ++depth;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);  // stuffing
    const bool signature = line == "-- ";
    const bool flowed = !signature && !line.empty() && line.back() == ' ';
    if (open_depth != depth) {
      if (open_depth >= 0) out += '\n';
      if (!out.empty() && open_depth < 0) out += '\n';
      for (int i = 0; i < depth; ++i) out += '>';
      if (depth > 0) out += ' ';
    }
    if (flowed && delete_space) line.remove_suffix(1);
    out += line;
    open_depth = flowed ? depth : -1;
    if (last) break;
  }
  return out;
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
    int high = plat::AsciiHexValue(in[1]);
    int low = plat::AsciiHexValue(in[2]);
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
