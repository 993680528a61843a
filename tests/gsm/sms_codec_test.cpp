// The SMS codec against the test's own TS 23.040 decoder: every text is
// encoded, built into SMS-SUBMIT PDUs, decoded again and must read as
// written, in the coding, the number of parts and the headers the standard
// asks for; pairs (escape, surrogates) never split at a part's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/sms_codec.h"
#include "support/pdu_decoder.h"

namespace {

using delivery::SmsCoding;

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Decoded {
  std::vector<testutil::DecodedSubmit> parts;
  std::string text;  // the parts' texts joined
};

// Encodes with the fixed reference 0x5a, builds a PDU per part without a centre or a status
// report, and reads each back from its hex alone. The default of 255 is the largest total a
// one-octet part count can hold.
Decoded Roundtrip(const std::string& text, bool concatenate, size_t max_parts = 255) {
  const delivery::SmsMessage m = delivery::EncodeSms(text, concatenate, 0x5a, max_parts);
  Decoded d;
  for (const delivery::SmsUserData& part : m.parts) {
    delivery::SubmitPdu pdu;
    EXPECT_TRUE(delivery::BuildSubmitPdu("", "+420777123456", m.coding, part, false, &pdu));
    testutil::DecodedSubmit s = testutil::DecodeSubmit(pdu.hex);
    EXPECT_EQ(s.error, "") << pdu.hex;
    EXPECT_EQ(s.tpdu_octets, pdu.tpdu_octets) << "the length AT+CMGS is given";
    // The values of SmsCoding are compared directly with the data coding octet, so they must stay
    // equal to it: 0x00 for GSM 7-bit, 0x08 for UCS-2.
    EXPECT_EQ(s.dcs, static_cast<int>(m.coding));
    d.text += s.text;
    d.parts.push_back(s);
  }
  return d;
}

TEST(SmsCodec, TextsArriveAsWrittenInTheRightCodingAndParts) {
  const std::string czech = "P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148";
  const std::string russian = "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440";
  const std::string emoji = "ok \U0001f600\U0001f44d";
  const std::string zhe = "\u0416";
  // The units leave out the concatenation header. That header takes 6 of the 140 octets, so a
  // joined part holds 153 septets instead of 160, or 67 UTF-16 units instead of 70. An extension
  // character costs two septets: nine of them and eight blanks make 26. An emoji costs two units,
  // so "ok " and two emoji make 7. With 152 letters before the euro sign only one septet is left
  // in the first part, hence 152 and 12; with 151 the pair just fits.
  struct Case {
    const char* name;
    std::string text;
    bool concatenate;
    int dcs;
    std::vector<size_t> units;  // septets or UTF-16 units of each part's text
  } cases[] = {
      {"ASCII", "hello", true, 0x00, {5}},
      {"extension table", "[ ] { } ~ \\ | ^ \u20ac", true, 0x00, {26}},
      {"GSM Latin letters",
       "\u00e4\u00f6\u00fc \u00e9\u00e8\u00e0 \u00f1\u00f8\u00e5 \u00df@$_",
       true,
       0x00,
       {16}},
      {"Czech", czech, true, 0x08, {20}},
      {"Russian", russian, true, 0x08, {11}},
      {"emoji as surrogate pairs", emoji, true, 0x08, {7}},
      {"160 septets: one SMS", Repeat("a", 160), true, 0x00, {160}},
      {"161 septets: two parts", Repeat("a", 161), true, 0x00, {153, 8}},
      {"306 septets: two parts", Repeat("a", 306), true, 0x00, {153, 153}},
      {"307 septets: three parts", Repeat("a", 307), true, 0x00, {153, 153, 1}},
      {"70 units: one SMS", Repeat(zhe, 70), true, 0x08, {70}},
      {"71 units: two parts", Repeat(zhe, 71), true, 0x08, {67, 4}},
      {"134 units: two parts", Repeat(zhe, 134), true, 0x08, {67, 67}},
      {"135 units: three parts", Repeat(zhe, 135), true, 0x08, {67, 67, 1}},
      // Septet 153 would be the escape: the pair moves to the next part.
      {"escape pair on the boundary",
       Repeat("a", 152) + "\u20ac" + Repeat("b", 10),
       true,
       0x00,
       {152, 12}},
      {"escape pair just inside",
       Repeat("a", 151) + "\u20ac" + Repeat("b", 10),
       true,
       0x00,
       {153, 10}},
      {"surrogate pair on the boundary",
       Repeat(zhe, 66) + "\U0001f600" + "xyzvw",
       true,
       0x08,
       {66, 7}},
      {"separate messages", Repeat("a", 161), false, 0x00, {160, 1}},
      {"separate UCS-2 messages", Repeat(zhe, 71), false, 0x08, {70, 1}},
      {"empty text", "", true, 0x00, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d = Roundtrip(c.text, c.concatenate);
    EXPECT_EQ(d.text, c.text);
    // Must stop the test on a mismatch, because the loop below indexes c.units by part.
    ASSERT_EQ(d.parts.size(), c.units.size());
    for (size_t i = 0; i < d.parts.size(); ++i) {
      const testutil::DecodedSubmit& p = d.parts[i];
      EXPECT_EQ(p.dcs, c.dcs);
      EXPECT_EQ(p.text_units, c.units[i]) << "part " << i + 1;
      EXPECT_EQ(p.number, "+420777123456");
      EXPECT_EQ(p.number_type, 0x91);
      EXPECT_EQ(p.centre, "") << "the SIM's own centre";
      // Several parts alone do not call for a header: the "separate" cases give two parts that
      // must each stand as an SMS of their own, with no header and a total of 0.
      const bool joined = c.concatenate && c.units.size() > 1;
      EXPECT_EQ(p.has_udh, joined);
      if (joined) {
        EXPECT_EQ(p.reference, 0x5a);
        EXPECT_EQ(p.total, static_cast<int>(c.units.size()));
        EXPECT_EQ(p.sequence, static_cast<int>(i + 1));
      } else {
        EXPECT_EQ(p.total, 0);
      }
    }
  }
}

TEST(SmsCodec, ControlCharactersOldSpoolFilesAndThePartLimit) {
  // Line breaks as LF; a tab, Ctrl+Z or Esc as a blank.
  EXPECT_EQ(Roundtrip("a\tb\r\nc\rd\x1a\x1b", true).text, "a b\nc\nd  ");
  // Not UTF-8: the windows-1252 text of an earlier version's spool file.
  EXPECT_EQ(Roundtrip("caf\xe9 \x80", true).text, "caf\u00e9 \u20ac");
  // A lead byte without its continuation makes the text invalid UTF-8, so it is read as
  // windows-1252, where 0xC3 is U+00C3.
  EXPECT_EQ(Roundtrip("\xc3", true).text, "\u00c3") << "a cut sequence is no UTF-8";
  // These bytes would be the surrogate U+D800. Read as windows-1252 they are an i with acute, a
  // no-break space and a euro sign; the first is not in the GSM alphabet, so the coding is UCS-2.
  EXPECT_EQ(Roundtrip("\xed\xa0\x80", true).parts[0].dcs, 0x08) << "no surrogate from UTF-8";
  // At most so many parts; the message says it was cut.
  const delivery::SmsMessage m = delivery::EncodeSms(Repeat("a", 500), true, 1, 2);
  // 500 septets would need four parts (three of 153 and one of 41); the limit keeps the first two.
  EXPECT_EQ(m.parts.size(), 2u);
  EXPECT_TRUE(m.cut);
  EXPECT_EQ(Roundtrip(Repeat("a", 500), true, 2).parts[0].total, 2) << "the header counts the sent";
  // 306 septets fill two parts exactly, so reaching the limit is not yet a cut.
  EXPECT_FALSE(delivery::EncodeSms(Repeat("a", 306), true, 1, 2).cut);
}

TEST(SmsCodec, Gsm7TestPackingAndAddresses) {
  // The alphabet is uneven: it has the capital C with cedilla but not the small one, and capital
  // Delta and Omega but no small alpha. The tab and the line break pass because the encoder turns
  // them into a blank and LF.
  struct Gsm {
    std::string text;
    bool gsm;
  } gsm[] = {
      {"plain ASCII @$_!", true},
      {"\u20ac{}[]~\\|^", true},
      {"\u00c7a \u00e9t\u00e9", true},
      {"`backtick`", false},
      {"\u00e7", false},
      {"\u010d", false},
      {"\U0001f600", false},
      {"\u0394\u03a9 Greek", true},
      {"\u03b1 small alpha", false},
      {"line\r\nbreak\ttab", true},
  };
  for (const Gsm& g : gsm) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(delivery::IsGsm7Text(g.text), g.gsm);
  }
  // The classic example of TS 23.038's packing: "hellohello".
  std::vector<uint8_t> septets;
  // The cast is enough here because lower-case letters have the same codes in ASCII and the GSM
  // alphabet. Ten septets are 70 bits, so nine octets; the first is 0x68 with the lowest bit of
  // 0x65 on top, which gives E8.
  for (char c : std::string("hellohello")) septets.push_back(static_cast<uint8_t>(c));
  EXPECT_EQ(delivery::HexOctets(delivery::PackSeptets(septets)), "E8329BFD4697D9EC37");

  // The hex holds the count of digits, not octets, then the type (91 with a plus sign, 81
  // without), then the digits with each pair swapped. An odd count is filled up with F: "12345"
  // gives 05, 81, 21 43 F5. A plus sign alone, a letter or 21 digits are refused.
  struct Address {
    const char* number;
    bool ok;
    const char* hex;
  } addresses[] = {
      {"+420777123456", true, "0C91247077214365"},
      {"0777123456", true, "0A817077214365"},
      {"12345", true, "05812143F5"},
      {"+", false, ""},
      {"12a", false, ""},
      {"123456789012345678901", false, ""},
  };
  for (const Address& a : addresses) {
    SCOPED_TRACE(a.number);
    std::vector<uint8_t> out;
    EXPECT_EQ(delivery::SmsAddress(a.number, &out), a.ok);
    // The octets are compared only for accepted numbers; what a refused one leaves in out is not
    // tested.
    if (a.ok) {
      EXPECT_EQ(delivery::HexOctets(out), a.hex);
    }
  }
  // A centre of the user's own goes into the PDU's centre field.
  delivery::SmsMessage m = delivery::EncodeSms("hi", true, 1);
  delivery::SubmitPdu pdu;
  // The counterpart of Roundtrip's settings: a centre, a national number and a status report
  // request. The recipient has no plus sign, so it must come back unchanged and with type 0x81.
  ASSERT_TRUE(
      delivery::BuildSubmitPdu("+420602909909", "0777123456", m.coding, m.parts[0], true, &pdu));
  const testutil::DecodedSubmit d = testutil::DecodeSubmit(pdu.hex);
  EXPECT_EQ(d.error, "");
  EXPECT_EQ(d.centre, "+420602909909");
  EXPECT_EQ(d.number, "0777123456");
  EXPECT_EQ(d.number_type, 0x81);
  EXPECT_TRUE(d.status_report);
  EXPECT_EQ(d.tpdu_octets, pdu.tpdu_octets);
  // A number holding anything but digits after an optional plus sign must give no PDU at all.
  EXPECT_FALSE(delivery::BuildSubmitPdu("", "12;ATD", m.coding, m.parts[0], false, &pdu));
}

}  // namespace
