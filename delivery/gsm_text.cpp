// An SMS text as text mode writes it after the "> " prompt: one byte per
// character in the character set the modem took, nothing that ends (Ctrl+Z)
// or cancels (Esc) the text. The spool's UTF-8 letters that the GSM
// alphabet holds go as their codes; the others are transliterated
// (core/translit.h).
#include <string>

#include "core/translit.h"
#include "delivery/gsm_sender.h"
#include "delivery/sms_codec.h"

namespace delivery {

namespace {

// Characters that exist in the GSM alphabet only behind its Esc code (which
// text mode cannot write), and "`", which it lacks: the replacement each
// gets.
char Replacement(char32_t c) {
  switch (c) {
    case U'[':
    case U'{':
      return '(';
    case U']':
    case U'}':
      return ')';
    case U'\\':
    case U'|':
      return '/';
    case U'~':
      return '-';
    case U'^':
    case U'`':
      return '\'';
    default:
      return 0;
  }
}

// One ASCII character (no control) as the set writes it.
void AppendAscii(char a, GsmCharset set, std::string* out) {
  uint8_t codes[2];
  if (set == GsmCharset::Ira) {
    *out += a == '`' ? '\'' : a;
  } else if (Replacement(static_cast<unsigned char>(a)) != 0) {
    *out += Replacement(static_cast<unsigned char>(a));
  } else if (set == GsmCharset::Gsm) {
    GsmCodes(static_cast<unsigned char>(a), codes);
    *out += static_cast<char>(codes[0]);
  } else if (a == '@' || a == '$') {
    *out += '?';
  } else {
    *out += a == '_' ? '-' : a;
  }
}

}  // namespace

std::string GsmText(const std::string& text, GsmCharset set) {
  std::string out;
  for (char32_t c : SmsCharacters(text)) {
    uint8_t codes[2];
    if (c == U'\n') {
      out += '\n';
    } else if (c < 0x80) {
      AppendAscii(static_cast<char>(c), set, &out);
    } else if (set == GsmCharset::Gsm && GsmCodes(c, codes) == 1) {
      out += static_cast<char>(codes[0]);
    } else {
      // The letters of neither set as their ASCII spelling.
      const char* ascii = core::AsciiForm(c);
      if (ascii == nullptr) ascii = "?";
      for (const char* p = ascii; *p != '\0'; ++p) {
        if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7f) AppendAscii(*p, set, &out);
      }
    }
  }
  return out;
}

std::string GsmTextBack(const std::string& wire, GsmCharset set) {
  if (set != GsmCharset::Gsm) return wire;
  std::string out;
  for (char c : wire) {
    switch (c) {
      case 0x00:
        out += '@';
        break;
      case 0x02:
        out += '$';
        break;
      case 0x11:
        out += '_';
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace delivery
