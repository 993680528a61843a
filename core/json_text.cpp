// JSON strings out, one value in, and the URL escapes of forms and queries.
#include "core/json_text.h"

#include <cstdint>
#include <cstdio>

namespace core {

namespace {

// The code point of the UTF-8 sequence at text[*at], advancing *at; -1 (and
// one byte) for a byte that does not start a valid, shortest sequence.
long NextCodePoint(const std::string& text, size_t* at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const size_t i = *at;
  const unsigned char c = b(i);
  if (c < 0x80) {
    *at = i + 1;
    return c;
  }
  size_t length;
  long cp;
  long lowest;
  if ((c & 0xE0) == 0xC0) {
    length = 2, cp = c & 0x1F, lowest = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, cp = c & 0x0F, lowest = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, cp = c & 0x07, lowest = 0x10000;
  } else {
    *at = i + 1;
    return -1;
  }
  if (i + length > text.size()) {
    *at = i + 1;
    return -1;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      *at = i + 1;
      return -1;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    *at = i + 1;
    return -1;
  }
  *at = i + length;
  return cp;
}

void AppendUtf8(std::string* out, long cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at json[at]; -1 when they are not.
long Hex4(const std::string& json, size_t at) {
  if (at + 4 > json.size()) return -1;
  long v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int h = HexValue(json[at + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Reads the string whose opening quote is at json[*at]; *at ends past its
// closing quote. False when it breaks off or holds a bad escape.
bool ReadString(const std::string& json, size_t* at, std::string* out) {
  out->clear();
  size_t i = *at + 1;
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      *at = i + 1;
      return true;
    }
    if (c != '\\') {
      *out += c;
      ++i;
      continue;
    }
    if (i + 1 >= json.size()) return false;
    const char e = json[i + 1];
    i += 2;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        *out += e;
        break;
      case 'b':
        *out += '\b';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      case 't':
        *out += '\t';
        break;
      case 'u': {
        long cp = Hex4(json, i);
        if (cp < 0) return false;
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= json.size() && json[i] == '\\' &&
            json[i + 1] == 'u') {
          const long low = Hex4(json, i + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone half
        AppendUtf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Escape(const std::string& text, bool form) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && form) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  size_t at = 0;
  while (at < utf8.size()) {
    const long cp = NextCodePoint(utf8, &at);
    if (cp < 0) {
      out += "\\ufffd";
    } else if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04lx", cp);
      out += esc;
    } else {
      AppendUtf8(&out, cp);
    }
  }
  out += '"';
  return out;
}

bool JsonField(const std::string& json, const std::string& name, std::string* value) {
  // One pass over the tokens: a string followed by a colon is a member's
  // name; the value after the wanted name is read in place.
  size_t i = 0;
  std::string text;
  while (i < json.size()) {
    const char c = json[i];
    if (c != '"') {
      ++i;
      continue;
    }
    if (!ReadString(json, &i, &text)) return false;
    size_t j = i;
    while (j < json.size() && IsBlank(json[j])) ++j;
    if (j >= json.size() || json[j] != ':' || text != name) continue;
    ++j;
    while (j < json.size() && IsBlank(json[j])) ++j;
    if (j >= json.size()) return false;
    if (json[j] == '"') return ReadString(json, &j, value);
    if (json[j] == '{' || json[j] == '[') return false;
    size_t end = j;
    while (end < json.size() && json[end] != ',' && json[end] != '}' && json[end] != ']' &&
           !IsBlank(json[end])) {
      ++end;
    }
    *value = json.substr(j, end - j);
    return !value->empty();
  }
  return false;
}

std::string FormEscape(const std::string& text) {
  return Escape(text, true);
}

std::string QueryEscape(const std::string& text) {
  return Escape(text, false);
}

}  // namespace core
