// Walks a BODYSTRUCTURE depth first, as the message parser walks MIME:
// within a multipart the first plain text wins, an HTML part is kept in
// case none comes, and parts marked as attachments are passed over. The
// walk is bounded by the parser's own depth, and every field is checked
// for its kind before it is read.
#include "intake/imap_structure.h"

#include <cctype>

#include "intake/parser.h"

namespace intake::imap {

namespace {

// Lower case, without the control characters a server could slip into a
// field to start a header line of its own.
std::string Lower(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// A parameter value as a quoted string of a header field.
std::string Quoted(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

bool IsAttachment(const std::vector<Value>& part) {
  // body-fld-dsp comes after md5 (index 8 for a basic or text part,
  // text parts having their line count at 7).
  for (size_t i = 7; i < part.size(); ++i) {
    const Value& v = part[i];
    if (v.IsList() && !v.items.empty() && v.items[0].Is("attachment")) return true;
  }
  return false;
}

struct Walk {
  TextPart plain;
  TextPart html;
  bool have_plain = false;
  bool have_html = false;

  void Part(const Value& body, const std::string& number, int depth, bool top) {
    if (have_plain || !body.IsList() || body.items.empty() || depth > kMaxDepth) return;
    const std::vector<Value>& f = body.items;
    if (f[0].IsList()) {
      // A multipart: its parts, then its subtype.
      int n = 0;
      for (const Value& child : f) {
        if (!child.IsList()) break;
        ++n;
        std::string sub = number.empty() ? std::to_string(n) : number + "." + std::to_string(n);
        Part(child, sub, depth + 1, false);
      }
      return;
    }
    // type, subtype, params, id, description, encoding, size.
    if (f.size() < 7 || !f[0].HasText() || !f[1].HasText() || !f[5].HasText()) return;
    if (!f[0].Is("text")) return;
    bool is_plain = f[1].Is("plain");
    bool is_html = f[1].Is("html");
    if ((!is_plain && !is_html) || IsAttachment(f)) return;
    if ((is_plain && have_plain) || (is_html && have_html)) return;
    TextPart p;
    p.single = top;
    p.section = top ? "TEXT" : (number.empty() ? "1" : number);
    p.type = "text/" + Lower(f[1].text);
    if (f[2].IsList()) {
      const std::vector<Value>& params = f[2].items;
      for (size_t i = 0; i + 1 < params.size(); i += 2) {
        if (!params[i].HasText() || !params[i + 1].HasText()) continue;
        p.params += "; " + Lower(params[i].text) + "=" + Quoted(params[i + 1].text);
      }
    }
    p.encoding = Lower(f[5].text);
    if (is_plain) {
      plain = p;
      have_plain = true;
    } else {
      html = p;
      have_html = true;
    }
  }
};

// True when line (of a header) starts the named field.
bool FieldStarts(const std::string& line, const char* name) {
  size_t n = std::char_traits<char>::length(name);
  if (line.size() <= n || line[n] != ':') return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) !=
        std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool FindTextPart(const Value& structure, TextPart* out) {
  Walk w;
  w.Part(structure, "", 0, true);
  if (w.have_plain) {
    *out = w.plain;
  } else if (w.have_html) {
    *out = w.html;
  } else {
    return false;
  }
  return true;
}

std::string HeaderForPart(const std::string& header, const TextPart& part) {
  std::string out;
  out.reserve(header.size() + 160);
  bool dropping = false;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t lf = header.find('\n', pos);
    size_t end = lf == std::string::npos ? header.size() : lf + 1;
    std::string line = header.substr(pos, end - pos);
    pos = end;
    std::string bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
    if (bare.empty()) break;  // the empty line that ends the header
    bool continued = line[0] == ' ' || line[0] == '\t';
    if (!continued) {
      dropping =
          FieldStarts(bare, "Content-Type") || FieldStarts(bare, "Content-Transfer-Encoding");
    }
    if (!dropping) out += line;
  }
  if (!out.empty() && out.back() != '\n') out += "\r\n";
  out += "Content-Type: " + part.type + part.params + "\r\n";
  out += "Content-Transfer-Encoding: " + part.encoding + "\r\n\r\n";
  return out;
}

}  // namespace intake::imap
