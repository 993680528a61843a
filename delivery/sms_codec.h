// The SMS codec: a UTF-8 text as the user data of SMS-SUBMIT messages
// (3GPP TS 23.038 alphabets, TS 23.040 user data and its header), split into
// the parts of one concatenated message or into separate ones, and the
// TPDU of each part for PDU mode (TS 27.005 AT+CMGS). Pure functions: no
// failure beyond the ones their results name, any input accepted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace delivery {

// Septets of one SMS in the GSM 7-bit default alphabet, and UCS-2 units
// (octets / 2); a part of a concatenated message gives up room for its
// user data header (6 octets: 7 septets, 3 units).
constexpr size_t kSmsSeptets = 160;
constexpr size_t kSmsPartSeptets = 153;
constexpr size_t kSmsUnits = 70;
constexpr size_t kSmsPartUnits = 67;
// An 8-bit concatenation reference numbers at most this many parts.
constexpr size_t kSmsMaxParts = 255;
// An SMS address holds at most 20 digits (10 octets of semi-octets).
constexpr size_t kSmsAddressDigits = 20;
// The escape to the extension table of the GSM alphabet.
constexpr uint8_t kGsmEscape = 0x1b;

// The code points of a text: UTF-8 when the whole text is valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF are not), else each
// byte as windows-1252 (spool files of earlier versions), so no text is
// ever refused. Stops at the first zero.
std::u32string TextCodePoints(const std::string& text);

// The GSM 7-bit codes of one character: 1 (the default alphabet), 2 (Esc
// and its code in the extension table) or 0 when the alphabet lacks it.
int GsmCodes(char32_t c, uint8_t codes[2]);

// True when every character of the UTF-8 text is in the GSM 7-bit default
// alphabet or its extension table, so it goes with data coding 0x00.
bool IsGsm7Text(const std::string& utf8);

// The characters of an SMS text as they go: CR LF and a lone CR become LF,
// and every other control character (tab, Ctrl+Z, Esc, C1 controls) a
// blank, since neither alphabet of an SMS has a use for them.
std::u32string SmsCharacters(const std::string& text);

enum class SmsCoding : uint8_t { Gsm7 = 0x00, Ucs2 = 0x08 };  // the TP-DCS value

// The user data of one SMS: udl as TP-UDL counts it (septets for Gsm7,
// octets for Ucs2), data the TP-UD octets, the header first when has_udh.
struct SmsUserData {
  uint8_t udl = 0;
  bool has_udh = false;
  std::vector<uint8_t> data;
};

struct SmsMessage {
  SmsCoding coding = SmsCoding::Gsm7;
  std::vector<SmsUserData> parts;
  bool cut = false;  // the text needed more than max_parts: the rest is left out
};

// A text as SMS user data: GSM 7-bit when IsGsm7Text, UCS-2 (UTF-16 with
// surrogate pairs for characters past U+FFFF) otherwise. One SMS when it
// fits; else, with concatenate, parts of 153 septets or 67 units carrying
// the 8-bit concatenation header (reference, count, number), and without
// it separate SMS of 160 septets or 70 units. An escape pair or a surrogate
// pair is never split between parts. At most max_parts parts (1 to 255).
SmsMessage EncodeSms(const std::string& utf8, bool concatenate, uint8_t reference,
                     size_t max_parts = kSmsMaxParts);

// The longest beginning of text that EncodeSms sends in at most max_parts
// concatenated parts and that holds at most max_bytes bytes of UTF-8,
// ended at a blank or line break when one lies among its last 20
// characters; as UTF-8.
std::string SmsCutToParts(const std::string& text, size_t max_parts, size_t max_bytes);

// Septets packed into octets, least significant bit first (TS 23.038
// 6.1.2.1.1), after fill_bits zero bits (0 to 6) that align them behind a
// user data header.
std::vector<uint8_t> PackSeptets(const std::vector<uint8_t>& septets, int fill_bits = 0);

// A number (digits with an optional leading "+") as an address field of
// TS 23.040 9.1.2.5: the count of digits, the type (0x91 international for
// a number with "+", 0x81 unknown for one dialled as it stands, national
// prefix and all) and the semi-octets. False for anything else, or more than
// kSmsAddressDigits digits.
bool SmsAddress(const std::string& number, std::vector<uint8_t>* out);

// One SMS-SUBMIT as AT+CMGS takes it in PDU mode: the hexadecimal text of
// the SMS-centre field (centre empty: the length 0, the SIM's own centre)
// and the TPDU, and the TPDU's length in octets for AT+CMGS=<length>. The
// message reference is left to the modem (0); relative validity 24 hours
// (as text mode's AT+CSMP default); report asks for a status report.
struct SubmitPdu {
  std::string hex;
  size_t tpdu_octets = 0;
};
bool BuildSubmitPdu(const std::string& centre, const std::string& number, SmsCoding coding,
                    const SmsUserData& part, bool report, SubmitPdu* out);

// Octets as upper-case hexadecimal digits.
std::string HexOctets(const std::vector<uint8_t>& octets);

}  // namespace delivery
