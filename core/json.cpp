// A small recursive-descent reader of one JSON object. Each nesting level
// costs one call, bounded by kJsonDepthMax; every read checks the end.
#include "core/json.h"

#include <cerrno>
#include <cstdlib>

namespace core {

namespace {

class Reader {
 public:
  explicit Reader(const std::string& text, size_t at = 0) : s_(text), i_(at) {}

  bool Object(JsonObject* out, int depth) {
    Blanks();
    if (depth > kJsonDepthMax || !Take('{')) return false;
    Blanks();
    if (Take('}')) return true;
    for (;;) {
      Blanks();
      std::string name;
      if (!String(&name)) return false;
      Blanks();
      if (!Take(':')) return false;
      Blanks();
      JsonMember member;
      if (!Value(out != nullptr ? &member : nullptr, depth)) return false;
      if (out != nullptr) (*out)[name] = std::move(member);
      Blanks();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool StringAt(std::string* out, size_t* at) {
    if (!String(out)) return false;
    *at = i_;
    return true;
  }

  bool AtEnd() {
    Blanks();
    return i_ == s_.size();
  }

 private:
  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  bool Word(const char* word) {
    size_t start = i_;
    for (const char* p = word; *p != '\0'; ++p) {
      if (!Take(*p)) {
        i_ = start;
        return false;
      }
    }
    return true;
  }

  void Blanks() {
    while (i_ < s_.size() &&
           (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) {
      ++i_;
    }
  }

  bool Value(JsonMember* out, int depth) {
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '"') {
      std::string text;
      if (!String(&text)) return false;
      if (out != nullptr) *out = {JsonKind::kString, std::move(text)};
      return true;
    }
    if (c == '{') {
      if (!Object(nullptr, depth + 1)) return false;
      if (out != nullptr) *out = {JsonKind::kNested, ""};
      return true;
    }
    if (c == '[') {
      if (!Array(depth + 1)) return false;
      if (out != nullptr) *out = {JsonKind::kNested, ""};
      return true;
    }
    for (const char* literal : {"true", "false"}) {
      if (Word(literal)) {
        if (out != nullptr) *out = {JsonKind::kBool, literal};
        return true;
      }
    }
    if (Word("null")) {
      if (out != nullptr) *out = {JsonKind::kNull, ""};
      return true;
    }
    return Number(out);
  }

  bool Array(int depth) {
    if (depth > kJsonDepthMax || !Take('[')) return false;
    Blanks();
    if (Take(']')) return true;
    for (;;) {
      Blanks();
      if (!Value(nullptr, depth)) return false;
      Blanks();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  bool Digits() {
    size_t start = i_;
    while (i_ < s_.size() && Digit(s_[i_])) ++i_;
    return i_ > start;
  }

  bool Number(JsonMember* out) {
    size_t start = i_;
    Take('-');
    if (Take('0')) {
      // No leading zeros.
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    if (out != nullptr) *out = {JsonKind::kNumber, s_.substr(start, i_ - start)};
    return true;
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool Hex4(uint32_t* v) {
    if (s_.size() - i_ < 4) return false;
    *v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = Hex(s_[i_++]);
      if (h < 0) return false;
      *v = (*v << 4) | static_cast<uint32_t>(h);
    }
    return true;
  }

  static void Utf8(uint32_t cp, std::string* out) {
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

  bool String(std::string* out) {
    if (!Take('"')) return false;
    for (;;) {
      if (i_ >= s_.size()) return false;
      char c = s_[i_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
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
          uint32_t cp = 0;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          Utf8(cp, out);
          break;
        }
        default:
          return false;
      }
    }
  }

  const std::string& s_;
  size_t i_;
};

}  // namespace

bool ReadJsonString(const std::string& text, size_t* at, std::string* out) {
  out->clear();
  if (*at >= text.size() || text.size() > kJsonTextMax) return false;
  Reader reader(text, *at);
  return reader.StringAt(out, at);
}

bool ParseJsonObject(const std::string& text, JsonObject* out) {
  if (text.size() > kJsonTextMax) return false;
  JsonObject result;
  Reader r(text);
  if (!r.Object(&result, 0) || !r.AtEnd()) return false;
  *out = std::move(result);
  return true;
}

std::string JsonString(const JsonObject& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->second.kind != JsonKind::kString) return "";
  return it->second.text;
}

bool JsonInteger(const JsonObject& object, const char* name, int64_t* value) {
  auto it = object.find(name);
  if (it == object.end()) return false;
  const JsonMember& m = it->second;
  if (m.kind != JsonKind::kNumber && m.kind != JsonKind::kString) return false;
  const std::string& t = m.text;
  if (t.empty() || t.size() > 19) return false;
  size_t start = t[0] == '-' ? 1 : 0;
  if (start == t.size()) return false;
  for (size_t k = start; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') return false;
  }
  errno = 0;
  long long v = std::strtoll(t.c_str(), nullptr, 10);
  if (errno != 0) return false;
  *value = v;
  return true;
}

}  // namespace core
