// HTML reduction (see html_text.h). White space is collapsed as a browser
// does; line breaks come only from the elements that make blocks.
#include "intake/html_text.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/utf8.h"
#include "platform/ascii.h"

namespace intake {
namespace {

// How far into a document its <meta> charset is looked for.
constexpr size_t kMetaWindow = 4096;

struct Entity {
  const char* name;
  uint32_t code_point;
};

// The entities mail writes: the markup ones, HTML's Latin-1 set and the
// typographic ones.
const Entity kEntities[] = {
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},
    {"apos", '\''},     {"nbsp", 0xA0},     {"iexcl", 0xA1},    {"cent", 0xA2},
    {"pound", 0xA3},    {"curren", 0xA4},   {"yen", 0xA5},      {"brvbar", 0xA6},
    {"sect", 0xA7},     {"uml", 0xA8},      {"copy", 0xA9},     {"ordf", 0xAA},
    {"laquo", 0xAB},    {"not", 0xAC},      {"shy", 0xAD},      {"reg", 0xAE},
    {"macr", 0xAF},     {"deg", 0xB0},      {"plusmn", 0xB1},   {"sup2", 0xB2},
    {"sup3", 0xB3},     {"acute", 0xB4},    {"micro", 0xB5},    {"para", 0xB6},
    {"middot", 0xB7},   {"cedil", 0xB8},    {"sup1", 0xB9},     {"ordm", 0xBA},
    {"raquo", 0xBB},    {"frac14", 0xBC},   {"frac12", 0xBD},   {"frac34", 0xBE},
    {"iquest", 0xBF},   {"Agrave", 0xC0},   {"Aacute", 0xC1},   {"Acirc", 0xC2},
    {"Atilde", 0xC3},   {"Auml", 0xC4},     {"Aring", 0xC5},    {"AElig", 0xC6},
    {"Ccedil", 0xC7},   {"Egrave", 0xC8},   {"Eacute", 0xC9},   {"Ecirc", 0xCA},
    {"Euml", 0xCB},     {"Igrave", 0xCC},   {"Iacute", 0xCD},   {"Icirc", 0xCE},
    {"Iuml", 0xCF},     {"ETH", 0xD0},      {"Ntilde", 0xD1},   {"Ograve", 0xD2},
    {"Oacute", 0xD3},   {"Ocirc", 0xD4},    {"Otilde", 0xD5},   {"Ouml", 0xD6},
    {"times", 0xD7},    {"Oslash", 0xD8},   {"Ugrave", 0xD9},   {"Uacute", 0xDA},
    {"Ucirc", 0xDB},    {"Uuml", 0xDC},     {"Yacute", 0xDD},   {"THORN", 0xDE},
    {"szlig", 0xDF},    {"agrave", 0xE0},   {"aacute", 0xE1},   {"acirc", 0xE2},
    {"atilde", 0xE3},   {"auml", 0xE4},     {"aring", 0xE5},    {"aelig", 0xE6},
    {"ccedil", 0xE7},   {"egrave", 0xE8},   {"eacute", 0xE9},   {"ecirc", 0xEA},
    {"euml", 0xEB},     {"igrave", 0xEC},   {"iacute", 0xED},   {"icirc", 0xEE},
    {"iuml", 0xEF},     {"eth", 0xF0},      {"ntilde", 0xF1},   {"ograve", 0xF2},
    {"oacute", 0xF3},   {"ocirc", 0xF4},    {"otilde", 0xF5},   {"ouml", 0xF6},
    {"divide", 0xF7},   {"oslash", 0xF8},   {"ugrave", 0xF9},   {"uacute", 0xFA},
    {"ucirc", 0xFB},    {"uuml", 0xFC},     {"yacute", 0xFD},   {"thorn", 0xFE},
    {"yuml", 0xFF},     {"OElig", 0x152},   {"oelig", 0x153},   {"Scaron", 0x160},
    {"scaron", 0x161},  {"Yuml", 0x178},    {"fnof", 0x192},    {"circ", 0x2C6},
    {"tilde", 0x2DC},   {"ensp", 0x2002},   {"emsp", 0x2003},   {"thinsp", 0x2009},
    {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},
    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},
    {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},   {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032},  {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"euro", 0x20AC},   {"trade", 0x2122},  {"larr", 0x2190},   {"rarr", 0x2192},
    {"minus", 0x2212},  {"hearts", 0x2665}, {"check", 0x2713},
};

// Elements whose content is never shown.
const char* const kHidden[] = {"head", "style", "script", "title", "template", "noscript"};
// Elements that begin and end a block, and so a line.
const char* const kBlocks[] = {
    "p",      "div",     "br",         "tr",         "li",      "h1",      "h2",      "h3",
    "h4",     "h5",      "h6",         "table",      "ul",      "ol",      "dl",      "dt",
    "dd",     "hr",      "blockquote", "pre",        "section", "article", "header",  "footer",
    "center", "address", "form",       "tbody",      "thead",   "tfoot",   "caption", "main",
    "nav",    "aside",   "figure",     "figcaption", "body",
};

// Elements of a body's text that never stand in a head.
const char* const kInline[] = {"a",   "b",      "i",  "u",  "span", "font",
                               "img", "strong", "em", "td", "th"};

bool NameIs(const std::string& name, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (name == list[i]) return true;
  }
  return false;
}

// Invisible characters that only hold layouts apart (preheader padding).
bool Invisible(uint32_t cp) {
  return cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 || cp == 0xFEFF ||
         cp == 0x034F || cp == 0xAD;
}

class Reducer {
 public:
  void Text(uint32_t cp) {
    if (Invisible(cp)) return;
    if (cp == ' ' || cp == '\t' || cp == '\r' || cp == '\n' || cp == '\f' || cp == 0xA0) {
      if (pre_ && (cp == '\n')) {
        Break();
        return;
      }
      space_ = !out_.empty() && out_.back() != '\n';
      return;
    }
    if (space_) out_ += ' ';
    space_ = false;
    core::AppendUtf8(out_, cp);
  }
  void Break() {
    space_ = false;
    while (!out_.empty() && out_.back() == ' ') out_.pop_back();
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }
  void SetPre(bool pre) { pre_ = pre; }
  std::string Finish() {
    Break();
    while (!out_.empty() && out_.back() == '\n') out_.pop_back();
    return out_;
  }

 private:
  std::string out_;
  bool space_ = false;
  bool pre_ = false;
};

// The entity at html[*at] ('&'); *at moves past it. 0 when none is there
// (the '&' is then text).
uint32_t ReadEntity(std::string_view html, size_t* at) {
  size_t i = *at + 1;
  if (i < html.size() && html[i] == '#') {
    ++i;
    const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
    if (hex) ++i;
    uint32_t value = 0;
    size_t digits = 0;
    while (i < html.size() && digits < 8) {
      const char c = html[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      ++i;
      ++digits;
    }
    if (digits == 0) return 0;
    if (i < html.size() && html[i] == ';') ++i;
    *at = i;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return core::kReplacementChar;
    }
    return value;
  }
  size_t end = i;
  while (end < html.size() && end - i < 10 &&
         ((html[end] >= 'a' && html[end] <= 'z') || (html[end] >= 'A' && html[end] <= 'Z') ||
          (html[end] >= '0' && html[end] <= '9'))) {
    ++end;
  }
  const std::string_view name = html.substr(i, end - i);
  for (const Entity& e : kEntities) {
    if (name == e.name) {
      *at = end < html.size() && html[end] == ';' ? end + 1 : end;
      return e.code_point;
    }
  }
  return 0;
}

// The tag at html[at] ('<'): its name in small letters, whether it closes,
// and where it ends (past its '>'). Quoted attribute values may hold '>'.
struct Tag {
  std::string name;
  bool closing = false;
  size_t end = 0;
};

Tag ReadTag(std::string_view html, size_t at) {
  Tag t;
  size_t i = at + 1;
  if (i < html.size() && html[i] == '/') {
    t.closing = true;
    ++i;
  }
  while (i < html.size() && t.name.size() < 16 &&
         ((html[i] >= 'a' && html[i] <= 'z') || (html[i] >= 'A' && html[i] <= 'Z') ||
          (html[i] >= '0' && html[i] <= '9') || html[i] == ':')) {
    t.name += plat::AsciiLower(html[i++]);
  }
  char quote = 0;
  for (; i < html.size(); ++i) {
    const char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  t.end = i < html.size() ? i + 1 : html.size();
  return t;
}

// Where the content of a hidden element ends: past its closing tag, or at
// the end of the text (an unclosed <style> hides the rest; an unclosed
// <head> ends where <body> begins).
size_t SkipHidden(std::string_view html, size_t from, const std::string& name) {
  for (size_t i = html.find('<', from); i != std::string_view::npos; i = html.find('<', i + 1)) {
    Tag t = ReadTag(html, i);
    if (t.closing && t.name == name) return t.end;
    // A head left open ends where the body does, or at the first element
    // that only a body holds.
    if (name == "head" && !t.closing &&
        (t.name == "body" || NameIs(t.name, kBlocks, sizeof kBlocks / sizeof kBlocks[0]) ||
         NameIs(t.name, kInline, sizeof kInline / sizeof kInline[0]))) {
      return i;
    }
    if (name != "script" && name != "style" && i + 3 < html.size() &&
        html.compare(i, 4, "<!--") == 0) {
      const size_t close = html.find("-->", i + 4);
      if (close == std::string_view::npos) return html.size();
      i = close;
    }
  }
  return html.size();
}

}  // namespace

std::string HtmlToText(std::string_view html) {
  Reducer r;
  size_t at = 0;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '<') {
      if (html.compare(at, 4, "<!--") == 0) {
        const size_t close = html.find("-->", at + 4);
        at = close == std::string_view::npos ? html.size() : close + 3;
        continue;
      }
      const bool markup = at + 1 < html.size() &&
                          (std::isalpha(static_cast<unsigned char>(html[at + 1])) ||
                           html[at + 1] == '/' || html[at + 1] == '!' || html[at + 1] == '?');
      if (!markup) {
        r.Text('<');
        ++at;
        continue;
      }
      Tag t = ReadTag(html, at);
      at = t.end;
      if (!t.closing && NameIs(t.name, kHidden, sizeof kHidden / sizeof kHidden[0])) {
        at = SkipHidden(html, at, t.name);
        continue;
      }
      if (t.name == "pre") r.SetPre(!t.closing);
      if (NameIs(t.name, kBlocks, sizeof kBlocks / sizeof kBlocks[0])) {
        r.Break();
      } else if (t.name == "td" || t.name == "th") {
        r.Text(' ');
      }
      continue;
    }
    if (c == '&') {
      size_t next = at;
      const uint32_t cp = ReadEntity(html, &next);
      if (cp != 0) {
        r.Text(cp);
        at = next;
        continue;
      }
    }
    r.Text(core::NextCodePoint(html, &at));
  }
  return r.Finish();
}

std::string HtmlMetaCharset(std::string_view html) {
  std::string head(html.substr(0, kMetaWindow));
  for (char& c : head) c = plat::AsciiLower(c);
  for (size_t meta = head.find("<meta"); meta != std::string::npos;
       meta = head.find("<meta", meta + 5)) {
    const size_t end = head.find('>', meta);
    if (end == std::string::npos) break;
    const size_t cs = head.find("charset=", meta);
    if (cs == std::string::npos || cs > end) continue;
    size_t i = cs + 8;
    while (i < end && (head[i] == '"' || head[i] == '\'' || head[i] == ' ')) ++i;
    size_t j = i;
    while (j < end && head[j] != '"' && head[j] != '\'' && head[j] != ';' && head[j] != ' ' &&
           head[j] != '/') {
      ++j;
    }
    if (j > i) return head.substr(i, j - i);
  }
  return std::string();
}

}  // namespace intake
