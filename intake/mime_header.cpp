// Header fields: unfolding, encoded words and MIME parameters (see
// mime_header.h). Every loop moves forward through a bounded text.
#include "intake/mime_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/text_charset.h"
#include "intake/parser.h"
#include "platform/ascii.h"

namespace intake {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (plat::AsciiLower(a[i]) != plat::AsciiLower(b[i])) return false;
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = plat::AsciiLower(c);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// B encoding is base64; padding ends it.
std::string DecodeB(std::string_view text) {
  std::string bytes(text);
  DecodeBase64(&bytes[0]);
  bytes.resize(std::strlen(bytes.c_str()));
  return bytes;
}

std::string DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=' && i + 2 < text.size() && plat::AsciiHexValue(text[i + 1]) >= 0 &&
               plat::AsciiHexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(plat::AsciiHexValue(text[i + 1]) * 16 +
                               plat::AsciiHexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One encoded word at text[at]: its charset (without an RFC 2231 language),
// its decoded bytes and its length. False when none starts there.
bool ReadEncodedWord(std::string_view text, size_t at, std::string* charset, std::string* bytes,
                     size_t* length) {
  if (text.compare(at, 2, "=?") != 0) return false;
  const size_t q1 = text.find('?', at + 2);
  if (q1 == std::string_view::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') return false;
  const char encoding = plat::AsciiLower(text[q1 + 1]);
  if (encoding != 'b' && encoding != 'q') return false;
  const size_t end = text.find("?=", q1 + 3);
  if (end == std::string_view::npos) return false;
  std::string_view name = text.substr(at + 2, q1 - at - 2);
  std::string_view data = text.substr(q1 + 3, end - q1 - 3);
  // An encoded word holds no blanks; one that seems to is not a word.
  if (name.empty() || data.find_first_of(" \t\r\n") != std::string_view::npos) return false;
  const size_t star = name.find('*');
  if (star != std::string_view::npos) name = name.substr(0, star);
  *charset = std::string(name);
  *bytes = encoding == 'b' ? DecodeB(data) : DecodeQ(data);
  *length = end + 2 - at;
  return true;
}

// RFC 2231 %xx decoding.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && plat::AsciiHexValue(s[i + 1]) >= 0 &&
        plat::AsciiHexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(plat::AsciiHexValue(s[i + 1]) * 16 + plat::AsciiHexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A token or quoted string at s[*at]; *at moves past it.
std::string ReadParameterValue(std::string_view s, size_t* at) {
  std::string out;
  size_t i = *at;
  if (i < s.size() && s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      out += s[i];
    }
    if (i < s.size()) ++i;  // the closing quote
  } else {
    while (i < s.size() && s[i] != ';') out += s[i++];
    out = std::string(Trim(out));
  }
  *at = i;
  return out;
}

// One piece of an RFC 2231 parameter.
struct Piece {
  std::string name;  // without the "*n" and "*"
  int index;         // -1 for a parameter without continuation
  bool extended;     // "*" at its end: charset'lang'%xx
  std::string text;
};

}  // namespace

MailHeader::MailHeader(std::string_view block) {
  size_t at = 0;
  while (at < block.size()) {
    size_t end = block.find('\n', at);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (IsBlank(line.front())) {
      // A continuation line: unfolding removes only the line break.
      if (!fields_.empty()) fields_.back().value.append(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a field (an mbox "From " line)
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    fields_.push_back(Field{std::string(name), std::string(line.substr(colon + 1))});
  }
  for (Field& f : fields_) f.value = std::string(Trim(f.value));
}

const std::string* MailHeader::Find(std::string_view name) const {
  for (const Field& f : fields_) {
    if (SameNoCase(f.name, name)) return &f.value;
  }
  return nullptr;
}

EntityText SplitEntity(std::string_view text) {
  EntityText e;
  // An entity that begins with an empty line has no header at all.
  if (text.compare(0, 2, "\r\n") == 0 || text.compare(0, 1, "\n") == 0) {
    e.body = text.substr(text[0] == '\r' ? 2 : 1);
    e.has_body = true;
    return e;
  }
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    size_t next = at + 1;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') {
      e.header = text.substr(0, at + 1);
      e.body = text.substr(next + 1);
      e.has_body = true;
      return e;
    }
    if (next >= text.size()) break;
  }
  e.header = text;
  return e;
}

std::string DecodeHeaderText(std::string_view value) {
  std::string out;
  std::string pending_charset;  // encoded bytes not yet converted
  std::string pending;
  auto flush = [&]() {
    if (!pending.empty()) out += core::TextToUtf8(pending_charset, pending);
    pending.clear();
  };
  size_t plain_from = 0;
  bool after_word = false;
  size_t at = 0;
  while (at < value.size()) {
    std::string charset;
    std::string bytes;
    size_t length = 0;
    if (value[at] == '=' && ReadEncodedWord(value, at, &charset, &bytes, &length)) {
      std::string_view between = value.substr(plain_from, at - plain_from);
      const bool only_blanks = between.find_first_not_of(" \t\r\n") == std::string_view::npos;
      if (!(after_word && only_blanks)) {
        flush();
        out += core::UndeclaredToUtf8(between);
      }
      // Words of one charset are joined before converting: a writer may
      // have cut a character between two of them.
      if (!SameNoCase(charset, pending_charset)) flush();
      pending_charset = charset;
      pending += bytes;
      at += length;
      plain_from = at;
      after_word = true;
      continue;
    }
    ++at;
  }
  flush();
  out += core::UndeclaredToUtf8(value.substr(plain_from));
  return out;
}

std::string WithoutNames(std::string_view value) {
  std::string out(value);
  for (size_t at = 0; at < out.size();) {
    std::string charset;
    std::string bytes;
    size_t length = 0;
    if (out[at] == '"') {
      size_t end = at + 1;
      while (end < out.size() && out[end] != '"') end += out[end] == '\\' ? 2 : 1;
      end = end < out.size() ? end + 1 : out.size();
      for (size_t i = at; i < end; ++i) out[i] = ' ';
      at = end;
    } else if (out[at] == '=' && ReadEncodedWord(out, at, &charset, &bytes, &length)) {
      for (size_t i = at; i < at + length; ++i) out[i] = ' ';
      at += length;
    } else {
      ++at;
    }
  }
  return out;
}

const std::string* MimeValue::Get(std::string_view name) const {
  for (const Parameter& p : parameters) {
    if (p.name == name) return &p.text;
  }
  return nullptr;
}

MimeValue ParseMimeValue(std::string_view field) {
  MimeValue v;
  size_t at = field.find(';');
  v.value = Lower(Trim(field.substr(0, at)));
  // A comment or stray blank inside the value ("text/plain (x)") ends it.
  const size_t blank = v.value.find_first_of(" \t(");
  if (blank != std::string::npos) v.value.resize(blank);
  std::vector<Piece> pieces;
  while (at != std::string_view::npos && at < field.size()) {
    ++at;  // past ';'
    while (at < field.size() && (IsBlank(field[at]) || field[at] == '\r' || field[at] == '\n')) {
      ++at;
    }
    const size_t eq = field.find('=', at);
    const size_t semi = field.find(';', at);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      at = semi;
      continue;
    }
    std::string name = Lower(Trim(field.substr(at, eq - at)));
    at = eq + 1;
    while (at < field.size() && IsBlank(field[at])) ++at;
    std::string text = ReadParameterValue(field, &at);
    at = field.find(';', at);
    Piece p{name, -1, false, text};
    if (!p.name.empty() && p.name.back() == '*') {
      p.extended = true;
      p.name.pop_back();
    }
    const size_t star = p.name.find('*');
    if (star != std::string::npos) {
      p.index = std::atoi(p.name.c_str() + star + 1);
      if (p.index < 0 || p.index > 999) continue;
      p.name.resize(star);
    }
    if (!p.name.empty()) pieces.push_back(std::move(p));
  }
  // Joins the pieces of each name in index order; the charset of an
  // extended value stands in its first piece.
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    return a.name != b.name ? a.name < b.name : a.index < b.index;
  });
  for (size_t i = 0; i < pieces.size();) {
    size_t j = i;
    std::string charset;
    std::string bytes;
    bool any_extended = false;
    for (; j < pieces.size() && pieces[j].name == pieces[i].name; ++j) {
      const Piece& p = pieces[j];
      std::string_view text = p.text;
      if (p.extended) {
        any_extended = true;
        if (j == i) {
          const size_t q1 = text.find('\'');
          const size_t q2 = q1 == std::string_view::npos ? q1 : text.find('\'', q1 + 1);
          if (q2 != std::string_view::npos) {
            charset = std::string(text.substr(0, q1));
            text = text.substr(q2 + 1);
          }
        }
        bytes += PercentDecode(text);
      } else {
        bytes += text;
      }
    }
    // A value written twice keeps its first writing; one that is not RFC
    // 2231 may still hold encoded words (as Outlook writes file names).
    if (v.Get(pieces[i].name) == nullptr) {
      std::string text = any_extended ? core::TextToUtf8(charset, bytes) : bytes;
      if (!any_extended && pieces[i].name != "boundary") text = DecodeHeaderText(text);
      v.parameters.push_back(MimeValue::Parameter{pieces[i].name, std::move(text)});
    }
    i = j;
  }
  return v;
}

}  // namespace intake
