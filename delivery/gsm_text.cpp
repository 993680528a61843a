// An SMS text as text mode writes it after the "> " prompt: one byte per
// character in the character set the modem took, nothing that ends (Ctrl+Z)
// or cancels (Esc) the text. The spool's UTF-8 letters that the GSM
// alphabet holds go as their codes; the others become a look-alike.
#include <string>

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

// A letter outside both sets as the nearest ASCII letters: the Latin
// letters of Central and Western Europe without their marks, and a few
// signs. What is not here becomes "?".
std::string LookAlike(char32_t c) {
  struct Entry {
    char32_t from, to;
    const char* ascii;
  };
  // Ranges of Latin-1 Supplement and Latin Extended-A, letter by letter.
  static const char* const kLatin1[64] = {
      "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
      "D", "N", "O", "O", "O", "O", "O",  "x", "O", "U", "U", "U", "U", "Y", "Th", "ss",
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
      "d", "n", "o", "o", "o", "o", "o",  "/", "o", "u", "u", "u", "u", "y", "th", "y",
  };
  static const char kExtA[] =
      "AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIi??JjKkkLlLlLlLlLlNnNnNnnNnOoOoOo??"
      "RrRrRrSsSsSsSs"
      "TtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
  static const Entry kSigns[] = {
      {0x2018, 0x201b, "'"},   {0x201c, 0x201f, "\""},  {0x2010, 0x2015, "-"},
      {0x2026, 0x2026, "..."}, {0x20ac, 0x20ac, "EUR"}, {0x00a0, 0x00a0, " "},
      {0x00ab, 0x00ab, "\""},  {0x00bb, 0x00bb, "\""},  {0x2022, 0x2022, "*"},
  };
  if (c >= 0xc0 && c <= 0xff) return kLatin1[c - 0xc0];
  if (c >= 0x100 && c < 0x100 + sizeof kExtA - 1) return std::string(1, kExtA[c - 0x100]);
  for (const Entry& e : kSigns) {
    if (c >= e.from && c <= e.to) return e.ascii;
  }
  return "?";
}

}  // namespace

std::string GsmText(const std::string& text, GsmCharset set) {
  std::string out;
  for (char32_t c : SmsCharacters(text)) {
    uint8_t codes[2];
    if (c == U'\n') {
      out += '\n';
    } else if (c < 0x80) {
      const char a = static_cast<char>(c);
      if (set == GsmCharset::Ira) {
        out += a == '`' ? '\'' : a;
      } else if (Replacement(c) != 0) {
        out += Replacement(c);
      } else if (set == GsmCharset::Gsm) {
        GsmCodes(c, codes);
        out += static_cast<char>(codes[0]);
      } else if (a == '@' || a == '$') {
        out += '?';
      } else {
        out += a == '_' ? '-' : a;
      }
    } else if (set == GsmCharset::Gsm && GsmCodes(c, codes) == 1) {
      out += static_cast<char>(codes[0]);
    } else {
      out += LookAlike(c);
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
