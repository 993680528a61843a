// The test's own SMS-SUBMIT decoder, from TS 23.040 and TS 23.038.
#include "support/pdu_decoder.h"

#include "core/utf8.h"

namespace testutil {

namespace {

// TS 23.038 6.2.1, row by row as the standard's table reads (0x1b, the
// escape, stands as a blank here and is handled before the lookup).
const char32_t kDefault[] =
    U"@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5"
    U"\u0394_\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e \u00c6\u00e6\u00df\u00c9"
    U" !\"#\u00a4%&'()*+,-./0123456789:;<=>?"
    U"\u00a1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00c4\u00d6\u00d1\u00dc\u00a7"
    U"\u00bfabcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00f1\u00fc\u00e0";
static_assert(sizeof kDefault / sizeof kDefault[0] == 129, "128 codes");

// TS 23.038 6.2.1.1: the extension table's assigned codes.
char32_t Extended(int code) {
  switch (code) {
    case 0x0a:
      return U'\f';
    case 0x14:
      return U'^';
    case 0x28:
      return U'{';
    case 0x29:
      return U'}';
    case 0x2f:
      return U'\\';
    case 0x3c:
      return U'[';
    case 0x3d:
      return U'~';
    case 0x3e:
      return U']';
    case 0x40:
      return U'|';
    case 0x65:
      return U'\u20ac';
    default:
      return 0;  // unassigned: the standard says show the default character
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

class Reader {
 public:
  explicit Reader(std::vector<uint8_t> o) : o_(std::move(o)) {}
  bool Take(size_t n, std::vector<uint8_t>* out) {
    if (at_ + n > o_.size()) return false;
    out->assign(o_.begin() + static_cast<long>(at_), o_.begin() + static_cast<long>(at_ + n));
    at_ += n;
    return true;
  }
  bool Byte(int* b) {
    if (at_ >= o_.size()) return false;
    *b = o_[at_++];
    return true;
  }
  size_t at() const { return at_; }
  size_t left() const { return o_.size() - at_; }

 private:
  std::vector<uint8_t> o_;
  size_t at_ = 0;
};

// Semi-octets, low nibble first, 0xF the filler of an odd count.
std::string Digits(const std::vector<uint8_t>& octets, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const int nibble = (i % 2 == 0) ? (octets[i / 2] & 0x0f) : (octets[i / 2] >> 4);
    out += nibble <= 9 ? static_cast<char>('0' + nibble) : '?';
  }
  return out;
}

}  // namespace

std::string Utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) core::AppendUtf8(out, c);
  return out;
}

DecodedSubmit DecodeSubmit(const std::string& hex) {
  DecodedSubmit d;
  if (hex.size() % 2 != 0) {
    d.error = "odd number of hex digits";
    return d;
  }
  std::vector<uint8_t> octets;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = Hex(hex[i]), lo = Hex(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      d.error = "not a hex digit";
      return d;
    }
    octets.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  Reader r(octets);
  int smsc_len = 0;
  std::vector<uint8_t> buf;
  if (!r.Byte(&smsc_len) || !r.Take(static_cast<size_t>(smsc_len), &buf)) {
    d.error = "short SMS-centre field";
    return d;
  }
  if (smsc_len > 0) {
    const int type = buf[0];
    const std::vector<uint8_t> semi(buf.begin() + 1, buf.end());
    std::string digits = Digits(semi, static_cast<int>(semi.size()) * 2);
    if (!digits.empty() && (semi.back() >> 4) == 0xf) digits.pop_back();
    d.centre = (type == 0x91 ? "+" : "") + digits;
  }
  d.tpdu_octets = r.left();
  int first = 0, mr = 0, da_len = 0, toa = 0, pid = 0;
  if (!r.Byte(&first) || !r.Byte(&mr) || !r.Byte(&da_len) || !r.Byte(&toa)) {
    d.error = "short header";
    return d;
  }
  if ((first & 0x03) != 0x01) {
    d.error = "not an SMS-SUBMIT";
    return d;
  }
  d.validity_format = (first >> 3) & 0x03;
  d.status_report = (first & 0x20) != 0;
  d.has_udh = (first & 0x40) != 0;
  if (da_len > 20 || !r.Take(static_cast<size_t>((da_len + 1) / 2), &buf)) {
    d.error = "bad destination address";
    return d;
  }
  d.number_type = toa;
  d.number = ((toa & 0x70) == 0x10 ? "+" : "") + Digits(buf, da_len);
  if (!r.Byte(&pid) || !r.Byte(&d.dcs)) {
    d.error = "short header";
    return d;
  }
  // TP-VPF: 0 none, 2 relative (one octet), 1 and 3 seven octets.
  const size_t vp = d.validity_format == 0 ? 0 : d.validity_format == 2 ? 1 : 7;
  if (!r.Take(vp, &buf) || !r.Byte(&d.udl)) {
    d.error = "short header";
    return d;
  }
  const bool seven_bit = (d.dcs & 0x0c) == 0x00;
  const bool ucs2 = (d.dcs & 0x0c) == 0x08;
  if (!seven_bit && !ucs2) {
    d.error = "unexpected data coding";
    return d;
  }
  const size_t ud_octets = seven_bit ? (static_cast<size_t>(d.udl) * 7 + 7) / 8 : d.udl;
  std::vector<uint8_t> ud;
  if (!r.Take(ud_octets, &ud) || r.left() != 0) {
    d.error = "user data length does not match the PDU";
    return d;
  }
  size_t header_octets = 0;
  if (d.has_udh) {
    if (ud.empty() || ud[0] + 1u > ud.size()) {
      d.error = "bad user data header";
      return d;
    }
    header_octets = ud[0] + 1u;
    for (size_t i = 1; i + 1 < header_octets;) {
      const int iei = ud[i], len = ud[i + 1];
      if (i + 2 + static_cast<size_t>(len) > header_octets) {
        d.error = "header element runs past the header";
        return d;
      }
      if (iei == 0x00 && len == 3) {
        d.reference = ud[i + 2];
        d.total = ud[i + 3];
        d.sequence = ud[i + 4];
      } else if (iei == 0x08 && len == 4) {
        d.reference = ud[i + 2] * 256 + ud[i + 3];
        d.total = ud[i + 4];
        d.sequence = ud[i + 5];
      }
      i += 2 + static_cast<size_t>(len);
    }
  }
  std::u32string text;
  if (seven_bit) {
    // The header and its fill bits take whole septets at the start.
    const size_t skip = (header_octets * 8 + 6) / 7;
    std::vector<int> septets;
    for (size_t s = 0; s < static_cast<size_t>(d.udl); ++s) {
      const size_t bit = s * 7;
      int v = ud[bit / 8] >> (bit % 8);
      if (bit % 8 > 1 && bit / 8 + 1 < ud.size()) v |= ud[bit / 8 + 1] << (8 - bit % 8);
      if (s >= skip) septets.push_back(v & 0x7f);
    }
    d.text_units = septets.size();
    for (size_t s = 0; s < septets.size(); ++s) {
      if (septets[s] == 0x1b) {
        if (s + 1 == septets.size()) {
          d.error = "escape at the end of a part";
          return d;
        }
        const char32_t e = Extended(septets[++s]);
        text += e != 0 ? e : kDefault[septets[s]];
      } else {
        text += kDefault[septets[s]];
      }
    }
  } else {
    if ((ud.size() - header_octets) % 2 != 0) {
      d.error = "odd UCS-2 octets";
      return d;
    }
    for (size_t i = header_octets; i + 1 < ud.size(); i += 2) {
      const char32_t u = static_cast<char32_t>(ud[i] << 8 | ud[i + 1]);
      ++d.text_units;
      if (u >= 0xd800 && u <= 0xdbff) {
        if (i + 3 >= ud.size()) {
          d.error = "surrogate pair split";
          return d;
        }
        const char32_t low = static_cast<char32_t>(ud[i + 2] << 8 | ud[i + 3]);
        if (low < 0xdc00 || low > 0xdfff) {
          d.error = "lone high surrogate";
          return d;
        }
        text += 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
        i += 2;
        ++d.text_units;
      } else if (u >= 0xdc00 && u <= 0xdfff) {
        d.error = "lone low surrogate";
        return d;
      } else {
        text += u;
      }
    }
  }
  d.text = Utf8(text);
  return d;
}

}  // namespace testutil
