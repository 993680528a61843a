// JSON strings out, one value in, and the URL escapes of forms and queries.
#include "core/json_text.h"

#include "core/json.h"
#include "core/utf8.h"

#include <cstdint>
#include <cstdio>

namespace core {

namespace {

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

std::string JsonQuote(const std::string& utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  size_t at = 0;
  while (at < utf8.size()) {
    const uint32_t cp = NextCodePoint(utf8, &at);
    if (cp == kReplacementChar) {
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
      std::snprintf(esc, sizeof esc, "\\u%04lx", static_cast<unsigned long>(cp));
      out += esc;
    } else {
      AppendUtf8(out, cp);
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
    if (!ReadJsonString(json, &i, &text)) return false;
    size_t j = i;
    while (j < json.size() && IsBlank(json[j])) ++j;
    if (j >= json.size() || json[j] != ':' || text != name) continue;
    ++j;
    while (j < json.size() && IsBlank(json[j])) ++j;
    if (j >= json.size()) return false;
    if (json[j] == '"') return ReadJsonString(json, &j, value);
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
