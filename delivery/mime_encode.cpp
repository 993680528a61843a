// Quoted-printable and encoded words (see mime_encode.h).
#include "delivery/mime_encode.h"

#include <cstdint>

#include "core/base64.h"
#include "core/utf8.h"

namespace delivery {
namespace {

constexpr size_t kMaxQpLine = 76;  // the soft break's "=" included
constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kWordStart[] = "=?UTF-8?B?";
constexpr char kWordEnd[] = "?=";

}  // namespace

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  size_t line = 0;  // characters on the current output line
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      out += '\n';
      line = 0;
      continue;
    }
    if (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    const bool at_line_end = i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r';
    const bool literal =
        (b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !at_line_end);
    const size_t width = literal ? 1 : 3;
    // The soft break "=" takes the last column of a line.
    if (line + width > kMaxQpLine - 1) {
      out += "=\n";
      line = 0;
    }
    if (literal) {
      out += static_cast<char>(b);
    } else {
      out += '=';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    line += width;
  }
  return out;
}

bool LinesFit(std::string_view text) {
  size_t line = 0;
  for (char c : text) {
    line = (c == '\n' || c == '\r') ? 0 : line + 1;
    if (line > kMaxLineBytes) return false;
  }
  return true;
}

std::string EncodedWords(std::string_view utf8) {
  // What the value unfolds to: each run of line breaks and the blanks
  // after it is one space; none at either end.
  std::string value;
  bool after_break = false;
  for (char c : utf8) {
    if (c == '\r' || c == '\n') {
      after_break = true;
      continue;
    }
    if (after_break && (c == ' ' || c == '\t')) continue;
    if (after_break && !value.empty()) value += ' ';
    after_break = false;
    value += c;
  }
  // Three bytes make four base64 characters.
  const size_t room = kMaxEncodedWord - (sizeof kWordStart - 1) - (sizeof kWordEnd - 1);
  const size_t chunk_bytes = room / 4 * 3;
  std::string out;
  size_t at = 0;
  while (at < value.size()) {
    const std::string_view rest = std::string_view(value).substr(at);
    size_t n = core::CharBoundaryAtOrBefore(rest, chunk_bytes);
    if (n == 0) n = rest.size() < chunk_bytes ? rest.size() : chunk_bytes;
    if (!out.empty()) out += "\r\n ";
    out += kWordStart;
    out += core::Base64Encode(std::string(rest.substr(0, n)));
    out += kWordEnd;
    at += n;
  }
  return out;
}

}  // namespace delivery
