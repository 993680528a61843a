// The SMS codec: the GSM 7-bit default alphabet and its extension table
// (TS 23.038 6.2.1), UCS-2 with surrogate pairs, the concatenation header
// (TS 23.040 9.2.3.24.1) and the SMS-SUBMIT TPDU (TS 23.040 9.2.2.2).
#include "delivery/sms_codec.h"

#include "core/utf8.h"

namespace delivery {

namespace {

// The default alphabet, code by code. Code 0x1b is the escape.
constexpr char32_t kGsmBasic[128] = {
    U'@',      U'\u00a3', U'$',      U'\u00a5', U'\u00e8', U'\u00e9', U'\u00f9', U'\u00ec',
    U'\u00f2', U'\u00c7', U'\n',     U'\u00d8', U'\u00f8', U'\r',     U'\u00c5', U'\u00e5',
    U'\u0394', U'_',      U'\u03a6', U'\u0393', U'\u039b', U'\u03a9', U'\u03a0', U'\u03a8',
    U'\u03a3', U'\u0398', U'\u039e', 0,         U'\u00c6', U'\u00e6', U'\u00df', U'\u00c9',
    U' ',      U'!',      U'"',      U'#',      U'\u00a4', U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'\u00a1', U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'\u00c4', U'\u00d6', U'\u00d1', U'\u00dc', U'\u00a7',
    U'\u00bf', U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'\u00e4', U'\u00f6', U'\u00f1', U'\u00fc', U'\u00e0',
};

// The extension table's characters (behind the escape).
struct Extension {
  char32_t c;
  uint8_t code;
};
constexpr Extension kGsmExtension[] = {
    {U'\f', 0x0a}, {U'^', 0x14}, {U'{', 0x28}, {U'}', 0x29}, {U'\\', 0x2f},
    {U'[', 0x3c},  {U'~', 0x3d}, {U']', 0x3e}, {U'|', 0x40}, {U'\u20ac', 0x65},
};

void AppendUtf16(char32_t c, std::vector<uint16_t>* units) {
  if (c >= 0x10000) {
    const char32_t v = c - 0x10000;
    units->push_back(static_cast<uint16_t>(0xd800 + (v >> 10)));
    units->push_back(static_cast<uint16_t>(0xdc00 + (v & 0x3ff)));
  } else {
    units->push_back(static_cast<uint16_t>(c));
  }
}

// Where the next part ends: at most room units from from, one earlier when
// the cut would fall between the two halves of a pair.
size_t PartEnd(size_t from, size_t total, size_t room, const std::vector<bool>& pair_start) {
  size_t end = from + room;
  if (end >= total) return total;
  if (pair_start[end - 1]) --end;
  return end;
}

// The concatenation header: length 5, element 0x00 (8-bit reference) of 3.
void AppendHeader(std::vector<uint8_t>* data, uint8_t reference, size_t count, size_t number) {
  const uint8_t header[] = {
      0x05, 0x00, 0x03, reference, static_cast<uint8_t>(count), static_cast<uint8_t>(number)};
  data->insert(data->end(), header, header + sizeof header);
}

std::string Utf8Text(const std::u32string& chars) {
  std::string out;
  for (char32_t c : chars) core::AppendUtf8(out, c);
  return out;
}

}  // namespace

std::u32string TextCodePoints(const std::string& text) {
  const std::string in = text.substr(0, text.find('\0'));
  const std::string utf8 = core::IsValidUtf8(in) ? in : core::Cp1252ToUtf8(in);
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) out += core::NextCodePoint(utf8, &at);
  return out;
}

int GsmCodes(char32_t c, uint8_t codes[2]) {
  if (c == 0) return 0;
  for (uint8_t code = 0; code < 128; ++code) {
    if (kGsmBasic[code] == c) {
      codes[0] = code;
      return 1;
    }
  }
  for (const Extension& e : kGsmExtension) {
    if (e.c == c) {
      codes[0] = kGsmEscape;
      codes[1] = e.code;
      return 2;
    }
  }
  return 0;
}

bool IsGsm7Text(const std::string& utf8) {
  uint8_t codes[2];
  for (char32_t c : SmsCharacters(utf8)) {
    if (GsmCodes(c, codes) == 0) return false;
  }
  return true;
}

std::u32string SmsCharacters(const std::string& text) {
  const std::u32string in = TextCodePoints(text);
  std::u32string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if (c == U'\r') {
      if (i + 1 < in.size() && in[i + 1] == U'\n') continue;
      out += U'\n';
    } else if (c == U'\n') {
      out += c;
    } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      out += U' ';
    } else {
      out += c;
    }
  }
  return out;
}

SmsMessage EncodeSms(const std::string& utf8, bool concatenate, uint8_t reference,
                     size_t max_parts) {
  if (max_parts < 1) max_parts = 1;
  if (max_parts > kSmsMaxParts) max_parts = kSmsMaxParts;
  const std::u32string chars = SmsCharacters(utf8);
  SmsMessage m;
  // Units of the coding (septets or UTF-16 units), and where a pair begins.
  std::vector<uint8_t> septets;
  std::vector<uint16_t> units;
  std::vector<bool> pair_start;
  bool gsm = true;
  uint8_t codes[2];
  for (char32_t c : chars) {
    const int n = GsmCodes(c, codes);
    if (n == 0) {
      gsm = false;
      break;
    }
    septets.insert(septets.end(), codes, codes + n);
    pair_start.push_back(n == 2);
    if (n == 2) pair_start.push_back(false);
  }
  if (!gsm) {
    m.coding = SmsCoding::Ucs2;
    pair_start.clear();
    for (char32_t c : chars) {
      AppendUtf16(c, &units);
      pair_start.push_back(c >= 0x10000);
      if (c >= 0x10000) pair_start.push_back(false);
    }
  }
  const size_t total = gsm ? septets.size() : units.size();
  const size_t single = gsm ? kSmsSeptets : kSmsUnits;
  const bool with_udh = total > single && concatenate;
  const size_t room = with_udh ? (gsm ? kSmsPartSeptets : kSmsPartUnits) : single;

  // The ends of the parts first: the header names their count.
  std::vector<size_t> ends;
  size_t from = 0;
  do {
    const size_t end = PartEnd(from, total, room, pair_start);
    ends.push_back(end);
    from = end;
  } while (from < total && ends.size() < max_parts);
  m.cut = from < total;

  from = 0;
  for (size_t p = 0; p < ends.size(); ++p) {
    SmsUserData part;
    part.has_udh = with_udh;
    if (with_udh) AppendHeader(&part.data, reference, ends.size(), p + 1);
    if (gsm) {
      const std::vector<uint8_t> piece(septets.begin() + static_cast<std::ptrdiff_t>(from),
                                       septets.begin() + static_cast<std::ptrdiff_t>(ends[p]));
      // Behind the 6-octet header one fill bit puts the septets on a septet
      // boundary: the header counts as 7 septets.
      const std::vector<uint8_t> packed = PackSeptets(piece, with_udh ? 1 : 0);
      part.data.insert(part.data.end(), packed.begin(), packed.end());
      part.udl = static_cast<uint8_t>(piece.size() + (with_udh ? 7 : 0));
    } else {
      for (size_t k = from; k < ends[p]; ++k) {
        part.data.push_back(static_cast<uint8_t>(units[k] >> 8));
        part.data.push_back(static_cast<uint8_t>(units[k] & 0xff));
      }
      part.udl = static_cast<uint8_t>(part.data.size());
    }
    m.parts.push_back(part);
    from = ends[p];
  }
  return m;
}

std::string SmsCutToParts(const std::string& text, size_t max_parts, size_t max_bytes) {
  const std::u32string chars = TextCodePoints(text);
  const auto fits = [&](size_t n) {
    const std::string prefix = Utf8Text(chars.substr(0, n));
    return prefix.size() <= max_bytes && !EncodeSms(prefix, true, 0, max_parts).cut;
  };
  // More characters never take fewer parts: the longest that fits.
  size_t lo = 0, hi = chars.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo + 1) / 2;
    if (fits(mid)) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  size_t end = lo;
  if (end < chars.size()) {
    constexpr size_t kWordReach = 20;
    for (size_t k = end; k > 0 && end - k < kWordReach; --k) {
      if (chars[k - 1] == U' ' || chars[k - 1] == U'\n') {
        end = k;
        break;
      }
    }
  }
  return Utf8Text(chars.substr(0, end));
}

std::vector<uint8_t> PackSeptets(const std::vector<uint8_t>& septets, int fill_bits) {
  const size_t bits = static_cast<size_t>(fill_bits) + septets.size() * 7;
  std::vector<uint8_t> out((bits + 7) / 8, 0);
  size_t at = static_cast<size_t>(fill_bits);
  for (uint8_t s : septets) {
    const unsigned v = s & 0x7fu;
    out[at / 8] = static_cast<uint8_t>(out[at / 8] | (v << (at % 8)));
    if (at % 8 > 1) out[at / 8 + 1] = static_cast<uint8_t>(out[at / 8 + 1] | (v >> (8 - at % 8)));
    at += 7;
  }
  return out;
}

bool SmsAddress(const std::string& number, std::vector<uint8_t>* out) {
  out->clear();
  const bool international = !number.empty() && number[0] == '+';
  const std::string digits = international ? number.substr(1) : number;
  if (digits.empty() || digits.size() > kSmsAddressDigits) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  out->push_back(static_cast<uint8_t>(digits.size()));
  out->push_back(international ? 0x91 : 0x81);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const unsigned low = static_cast<unsigned>(digits[i] - '0');
    const unsigned high = i + 1 < digits.size() ? static_cast<unsigned>(digits[i + 1] - '0') : 0xf;
    out->push_back(static_cast<uint8_t>(low | (high << 4)));
  }
  return true;
}

bool BuildSubmitPdu(const std::string& centre, const std::string& number, SmsCoding coding,
                    const SmsUserData& part, bool report, SubmitPdu* out) {
  std::vector<uint8_t> smsc;
  if (centre.empty()) {
    smsc.push_back(0x00);
  } else {
    std::vector<uint8_t> address;
    if (!SmsAddress(centre, &address)) return false;
    // The centre's length counts octets (the type and the semi-octets).
    smsc.push_back(static_cast<uint8_t>(address.size() - 1));
    smsc.insert(smsc.end(), address.begin() + 1, address.end());
  }
  std::vector<uint8_t> tpdu;
  // SMS-SUBMIT, relative validity period, status report and header flags.
  uint8_t first = 0x01 | 0x10;
  if (report) first |= 0x20;
  if (part.has_udh) first |= 0x40;
  tpdu.push_back(first);
  tpdu.push_back(0x00);  // TP-MR: the modem numbers it
  std::vector<uint8_t> address;
  if (!SmsAddress(number, &address)) return false;
  tpdu.insert(tpdu.end(), address.begin(), address.end());
  tpdu.push_back(0x00);  // TP-PID: plain SMS
  tpdu.push_back(static_cast<uint8_t>(coding));
  tpdu.push_back(0xa7);  // TP-VP: 24 hours
  tpdu.push_back(part.udl);
  tpdu.insert(tpdu.end(), part.data.begin(), part.data.end());
  out->tpdu_octets = tpdu.size();
  out->hex = HexOctets(smsc) + HexOctets(tpdu);
  return true;
}

std::string HexOctets(const std::vector<uint8_t>& octets) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(octets.size() * 2);
  for (uint8_t b : octets) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

}  // namespace delivery
