// Base64 in both alphabets of RFC 4648, written once for every login and
// token the program handles.
#include "core/base64.h"

#include <cstdint>

namespace core {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(const std::string& data, const char* digits, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16;
    if (i + 1 < data.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8;
    if (i + 2 < data.size()) v |= static_cast<uint8_t>(data[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    if (i + 1 < data.size()) {
      out += digits[(v >> 6) & 63];
    } else if (pad) {
      out += '=';
    }
    if (i + 2 < data.size()) {
      out += digits[v & 63];
    } else if (pad) {
      out += '=';
    }
  }
  return out;
}

int Value(char c, const char* digits) {
  for (int i = 0; i < 64; ++i) {
    if (digits[i] == c) return i;
  }
  return -1;
}

bool Decode(const std::string& text, const char* digits, std::string* out) {
  std::string result;
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    // Padding belongs at the end only.
    if (padding > 0) return false;
    int v = Value(c, digits);
    if (v < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      result += static_cast<char>((bits >> 16) & 0xFF);
      result += static_cast<char>((bits >> 8) & 0xFF);
      result += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // One digit alone carries no whole byte; more than two pad signs, or pad
  // signs that do not complete the last group, are not Base64.
  if (count == 1 || padding > 2 || (padding > 0 && count + padding != 4)) return false;
  if (count == 2) {
    result += static_cast<char>((bits >> 4) & 0xFF);
  } else if (count == 3) {
    result += static_cast<char>((bits >> 10) & 0xFF);
    result += static_cast<char>((bits >> 2) & 0xFF);
  }
  *out = std::move(result);
  return true;
}

}  // namespace

std::string Base64Encode(const std::string& data) {
  return Encode(data, kStandard, true);
}

bool Base64Decode(const std::string& text, std::string* out) {
  return Decode(text, kStandard, out);
}

std::string Base64UrlEncode(const std::string& data) {
  return Encode(data, kUrlSafe, false);
}

bool Base64UrlDecode(const std::string& text, std::string* out) {
  return Decode(text, kUrlSafe, out);
}

}  // namespace core
