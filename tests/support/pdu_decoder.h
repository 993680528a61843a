// A decoder of SMS-SUBMIT PDUs for the tests, written from 3GPP TS 23.040
// (9.2.2.2, 9.2.3, 9.1.2.5) and TS 23.038 on its own, so that the
// program's encoder is checked against the standard and not against itself:
// SMS-centre field, first octet, address, coding, validity, user data
// header and the user data in GSM 7-bit (with the extension table) or UCS-2
// (with surrogate pairs), back to UTF-8. Every fault of form is a message in
// error, never a crash.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

struct DecodedSubmit {
  std::string error;   // empty when the PDU is well formed
  std::string centre;  // the SMS-centre address ("+..." or digits), "" for the SIM's
  bool status_report = false;
  bool has_udh = false;
  int validity_format = 0;  // TP-VPF
  std::string number;       // destination, "+" for the international type
  int number_type = 0;      // the type-of-address octet
  int dcs = 0;
  int udl = 0;
  // The concatenation element of the header (8-bit or 16-bit reference);
  // total 0 when there is none.
  int reference = -1, total = 0, sequence = 0;
  std::string text;        // the user data as UTF-8
  size_t tpdu_octets = 0;  // the octets after the SMS-centre field
  size_t text_units = 0;   // septets or UTF-16 units of the text
};

// hex: the digits as written after AT+CMGS's prompt.
DecodedSubmit DecodeSubmit(const std::string& hex);

// A UTF-8 text from its code points, for the expectations.
std::string Utf8(const std::u32string& s);

}  // namespace testutil
