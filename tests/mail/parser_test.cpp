// Message parser: whole messages from tests/data/mail compared with their
// expected fields, small header cases as tables, and the two decoders.
// A mismatch names the case and the field that differs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "intake/parser.h"
#include "support/test_util.h"

namespace {

using intake::ParsedMessage;

constexpr size_t kHandOver = 8191;  // what the mailbox visit hands over at most

struct Fields {
  std::string To, From, FromAddress, Subject, Date, Body;
};

// Parses text as the mailbox visit does: in a cleared 8192-byte buffer, cut
// at 8191 bytes.
Fields Parse(const std::string& text) {
  std::vector<char> buffer(kHandOver + 1, '\0');
  std::memcpy(buffer.data(), text.data(), text.size() < kHandOver ? text.size() : kHandOver);
  ParsedMessage m;
  std::memset(&m, 0, sizeof m);
  intake::ParseMessage(buffer.data(), m, 0);
  return Fields{m.To, m.From, m.FromAddress, m.Subject, m.Date, m.Body};
}

std::string DataPath(const std::string& name) {
  return testutil::HostPath(std::string(TELLURIO_SOURCE_DIR) + "/tests/data/mail/" + name);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

// The expected-value files write bytes as C escapes: \r \n \t \\ \xHH.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'r')
      out += '\r';
    else if (c == 'n')
      out += '\n';
    else if (c == 't')
      out += '\t';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else
      out += c;
  }
  return out;
}

// "Key: value" lines; a missing key expects an empty field, and repeated
// "Body:" lines are joined.
Fields ReadExpected(const std::string& path) {
  Fields f;
  std::string text = testutil::ReadFile(path);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    std::string value = Unescape(line.substr(colon + 2));
    if (key == "To")
      f.To = value;
    else if (key == "From")
      f.From = value;
    else if (key == "FromAddress")
      f.FromAddress = value;
    else if (key == "Subject")
      f.Subject = value;
    else if (key == "Date")
      f.Date = value;
    else if (key == "Body")
      f.Body += value;
    else
      ADD_FAILURE() << path << ": unknown key " << key;
  }
  return f;
}

void ExpectFields(const Fields& want, const Fields& got) {
  EXPECT_EQ(want.To, got.To);
  EXPECT_EQ(want.From, got.From);
  EXPECT_EQ(want.FromAddress, got.FromAddress);
  EXPECT_EQ(want.Subject, got.Subject);
  EXPECT_EQ(want.Date, got.Date);
  EXPECT_EQ(want.Body, got.Body);
}

class MessageFile : public ::testing::TestWithParam<const char*> {};

TEST_P(MessageFile, GivesExpectedFields) {
  const std::string name = GetParam();
  std::string message = testutil::ReadFile(DataPath(name + ".eml"));
  ASSERT_FALSE(message.empty()) << DataPath(name + ".eml");
  Fields want = ReadExpected(DataPath(name + ".want"));
  ASSERT_FALSE(want.To.empty()) << "no expectations in " << name << ".want";
  ExpectFields(want, Parse(message));
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageFile,
                         ::testing::Values("single_part", "quoted_printable", "base64",
                                           "alternative_html_first", "nested_mixed", "html_only",
                                           "folded_subject", "depth_14", "depth_15", "long_plain",
                                           "long_base64", "base64_cut"));

struct HeaderCase {
  const char* name;
  const char* message;
  Fields want;
};

const HeaderCase kHeaderCases[] = {
    {"one space after the colon", "X: 1\r\nSubject: Hi\r\n\r\nb", {"", "", "", "Hi", "", "b"}},
    {"no space after the colon", "X: 1\r\nSubject:Hi\r\n\r\nb", {"", "", "", "Hi", "", "b"}},
    {"two spaces keep one", "X: 1\r\nSubject:  Hi\r\n\r\nb", {"", "", "", " Hi", "", "b"}},
    {"a field on the first line is not found",
     "Subject: first\r\nTo: a@b\r\n\r\nb",
     {"a@b", "", "", "", "", "b"}},
    {"names compare with their case",
     "X: 1\r\nsubject: small\r\nTO: big\r\n\r\nb",
     {"", "", "", "", "", "b"}},
    {"the first of two fields counts",
     "X: 1\nDate: one\nDate: two\n\nb",
     {"", "", "", "", "one", "b"}},
    {"From without brackets",
     "X: 1\r\nFrom: jana@example.org\r\n\r\nb",
     {"", "jana@example.org", "", "", "", "b"}},
    {"From with an open bracket only",
     "X: 1\r\nFrom: Jana <jana@example.org\r\n\r\nb",
     {"", "Jana <jana@example.org", "", "", "", "b"}},
    {"the first bracket pair is the address",
     "X: 1\r\nFrom: a <b> <c>\r\n\r\nb",
     {"", "a <b> <c>", "b", "", "", "b"}},
    {"a header without a body", "X: 1\r\nSubject: only\r\n", {"", "", "", "only", "", ""}},
    {"a small t in Content-type is not the content type",
     "X: 1\r\nContent-type: text/html\r\n\r\n<p>hi</p>",
     {"", "", "", "", "", "<p>hi</p>"}},
    {"the type compares without case",
     "X: 1\r\nContent-Type: TEXT/Plain\r\n\r\nb",
     {"", "", "", "", "", "b"}},
    {"an unquoted charset ends at a blank",
     "X: 1\r\nContent-Type: text/plain; charset=iso-8859-2 x\r\n\r\n\xBE\r\n",
     {"", "", "", "", "", "z  "}},
    {"an attached message gives nothing",
     "X: 1\r\nContent-Type: message/rfc822\r\n\r\nb",
     {"", "", "", "", "", ""}},
    {"multipart without a boundary gives nothing",
     "X: 1\r\nContent-Type: multipart/mixed\r\n\r\n--b\r\n\r\ntext\r\n",
     {"", "", "", "", "", ""}},
    {"multipart whose delimiter never occurs",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\ntext\r\n",
     {"", "", "", "", "", ""}},
    {"the closing delimiter ends the walk",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
     "text/html\r\n\r\n"
     "h\r\n--b--\r\n--b\r\n\r\nepilogue\r\n",
     {"", "", "", "", "", ""}},
    {"an empty text part does not stop the walk",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
     "text/plain\r\n\r\n"
     "--b\r\n\r\nsecond\r\n--b--\r\n",
     {"", "", "", "", "", "second\r\n"}},
    {"the last part of a cut message runs to the end of the text",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
     "text/html\r\n\r\n"
     "h\r\n--b\r\n\r\ncut off here",
     {"", "", "", "", "", "cut off here"}},
    {"a part header replaces the outer field",
     "X: 1\r\nSubject: outer\r\nFrom: A <a@x>\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
     "--b\r\nSubject: inner\r\nFrom: plain@y\r\n\r\ntext\r\n--b--\r\n",
     {"", "plain@y", "", "inner", "", "text\r\n"}},
};

TEST(ParseHeader, Cases) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.name);
    ExpectFields(c.want, Parse(c.message));
  }
}

TEST(ParseHeader, LongValuesAreCutToTheirFields) {
  const std::string long_value(300, 'v');
  Fields got = Parse("X: 1\r\nTo: " + long_value + "\r\nFrom: <" + long_value +
                     ">\r\nSubject: " + long_value + "\r\nDate: " + long_value + "\r\n\r\nb");
  EXPECT_EQ(std::string(217, 'v'), got.To);
  EXPECT_EQ("<" + std::string(126, 'v'), got.From);
  EXPECT_EQ("", got.FromAddress);  // the cut took the closing bracket
  EXPECT_EQ(std::string(127, 'v'), got.Subject);
  EXPECT_EQ(std::string(127, 'v'), got.Date);
  // The longest address that fits: From of 127 characters, 125 inside.
  got = Parse("X: 1\r\nFrom: <" + std::string(125, 'a') + ">\r\n\r\nb");
  EXPECT_EQ(std::string(125, 'a'), got.FromAddress);
}

TEST(ParseHeader, LongBoundaryAndCharsetAreCut) {
  // A boundary longer than 253 characters is cut, so the delimiter the
  // parser looks for is the first 253 characters: a part still matches.
  const std::string boundary(300, 'q');
  std::string message = "X: 1\r\nContent-Type: multipart/mixed; boundary=" + boundary +
                        "\r\n\r\n--" + boundary + "\r\n\r\npart\r\n--" + boundary + "--\r\n";
  EXPECT_EQ("part\r\n", Parse(message).Body);
  // A charset of 64 characters cut to 63 no longer names a table.
  std::string charset = "iso-8859-2" + std::string(54, 'x');
  EXPECT_EQ(
      "\xBE\r\n",
      Parse("X: 1\r\nContent-Type: text/plain; charset=" + charset + "\r\n\r\n\xBE\r\n").Body);
}

TEST(ParseHeader, BodyIsCutAt4095Characters) {
  std::string body(5000, 'x');
  EXPECT_EQ(std::string(4095, 'x'), Parse("X: 1\r\n\r\n" + body).Body);
}

TEST(ParseMessage, StopsAtTheDepthLimit) {
  char text[] = "X: 1\r\n\r\nbody";
  ParsedMessage m;
  std::memset(&m, 0, sizeof m);
  intake::ParseMessage(text, m, intake::kMaxDepth - 1);
  EXPECT_STREQ("body", m.Body);
  char again[] = "X: 1\r\nSubject: s\r\n\r\nbody";
  std::memset(&m, 0, sizeof m);
  intake::ParseMessage(again, m, intake::kMaxDepth);
  EXPECT_STREQ("", m.Body);
  EXPECT_STREQ("", m.Subject);
}

struct DecodeCase {
  const char* in;
  std::string out;
};

TEST(DecodeQuotedPrintable, Cases) {
  const DecodeCase cases[] = {
      {"caf=E9", std::string("caf\xE9")},
      {"caf=e9", std::string("caf\xE9")},
      {"=3D41", "=41"},
      {"joined=\r\nline", "joinedline"},
      {"joined=\nline", "joinedline"},
      {"a=\r\n=\r\nb", "ab"},
      {"=4", "=4"},      // shorter than three characters
      {"ab=4", "ab=4"},  // a cut escape at the end stops decoding
      {"ab=", "ab="},
      {"=41=4", "A=4"},
      {"=\r", "=\r"},
      {"x=\rend", "x=\rend"},  // a lone CR is no line break and no escape
      {"1=ZZ2", "1=ZZ2"},      // not an escape: the "=" stays
      {"no escapes", "no escapes"},
      {"", ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buffer = c.in;
    intake::DecodeQuotedPrintable(&buffer[0]);
    EXPECT_EQ(c.out, std::string(buffer.c_str()));
  }
}

TEST(DecodeBase64, Cases) {
  const DecodeCase cases[] = {
      {"SGVsbG8=", "Hello"},
      {"SGVsbG8h", "Hello!"},          // whole groups, no end marker
      {"SGVs\r\nbG8h\r\n", "Hello!"},  // line breaks are skipped
      {"S G\tV\vs\fbG8h", "Hello!"},   // as is every other white space
      {"SGVsbG",
       "Hel"
       "l"},                 // two values give one byte
      {"SGVsbG8", "Hello"},  // three give two
      {"SGVsb", "Hel"},      // one gives none
      {"SGVs=bG8h", "Hel"},  // "=" ends the data
      {"SGVs*bG8h", "Hel"},  // so does any byte outside the alphabet
      {"SGVs\xC3\xA9"
       "bG8h",
       "Hel"},  // a byte above 127 included
      {"+/+/", "\xFB\xFF\xBF"},
      {"", ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buffer = c.in;
    intake::DecodeBase64(&buffer[0]);
    EXPECT_EQ(c.out, std::string(buffer.c_str()));
  }
}

}  // namespace
