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
    {"blanks around a value are cut",
     "X: 1\r\nSubject:  Hi \r\n\r\nb",
     {"", "", "", "Hi", "", "b"}},
    {"a field on the first line counts",
     "Subject: first\r\nTo: a@b\r\n\r\nb",
     {"a@b", "", "", "first", "", "b"}},
    {"names compare without their case",
     "X: 1\r\nsubject: small\r\nTO: big\r\n\r\nb",
     {"big", "", "", "small", "", "b"}},
    {"the first of two fields counts",
     "X: 1\nDate: one\nDate: two\n\nb",
     {"", "", "", "", "one", "b"}},
    {"folded fields are unfolded",
     "X: 1\r\nSubject: a long\r\n\tsubject\r\n  here\r\n\r\nb",
     {"", "", "", "a long subject  here", "", "b"}},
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
    {"a small t in Content-type is the content type",
     "X: 1\r\nContent-type: text/html\r\n\r\n<p>hi</p>",
     {"", "", "", "", "", "hi"}},
    {"the type compares without case",
     "X: 1\r\nContent-Type: TEXT/Plain\r\n\r\nb",
     {"", "", "", "", "", "b"}},
    {"a charset in any case",
     "X: 1\r\nContent-Type: text/plain; CHARSET=ISO-8859-2\r\n\r\n\xBE",
     {"", "", "", "", "", "ž"}},
    {"a quoted charset",
     "X: 1\r\nContent-Type: text/plain; charset=\"koi8-r\"\r\n\r\n\xF0",
     {"", "", "", "", "", "П"}},
    {"an attached message alone is the message",
     "X: 1\r\nFrom: fwd@x\r\nSubject: Fw\r\nContent-Type: message/rfc822\r\n\r\n"
     "From: Orig <orig@y>\r\nSubject: Original\r\nDate: D\r\n\r\nits text",
     {"", "Orig <orig@y>", "orig@y", "Original", "D", "its text"}},
    {"multipart without a boundary gives nothing",
     "X: 1\r\nContent-Type: multipart/mixed\r\n\r\n--b\r\n\r\ntext\r\n",
     {"", "", "", "", "", ""}},
    {"multipart whose delimiter never occurs",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\ntext\r\n",
     {"", "", "", "", "", ""}},
    {"a delimiter counts only at a line's start",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nsee x--b\r\n--b--\r\n",
     {"", "", "", "", "", "see x--b"}},
    {"the closing delimiter ends the walk",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
     "image/png\r\n\r\nh\r\n--b--\r\n--b\r\n\r\nepilogue\r\n",
     {"", "", "", "", "", "[image/png]"}},
    {"an empty text part does not stop the walk",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
     "text/plain\r\n\r\n--b\r\n\r\nsecond\r\n--b--\r\n",
     {"", "", "", "", "", "second"}},
    {"the last part of a cut message runs to the end of the text",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
     "image/gif\r\n\r\nh\r\n--b\r\n\r\ncut off here",
     {"", "", "", "", "", "cut off here"}},
    {"part headers are not the message's",
     "X: 1\r\nSubject: outer\r\nFrom: A <a@x>\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
     "--b\r\nSubject: inner\r\nFrom: plain@y\r\n\r\ntext\r\n--b--\r\n",
     {"", "A <a@x>", "a@x", "outer", "", "text"}},
    {"text after an inline photo",
     "X: 1\r\nContent-Type: multipart/related; boundary=b\r\n\r\n--b\r\nContent-Type: "
     "image/jpeg\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/4AAQ\r\n--b\r\n"
     "Content-Type: text/plain\r\n\r\nafter the photo\r\n--b--\r\n",
     {"", "", "", "", "", "after the photo"}},
    {"a text attachment is an attachment",
     "X: 1\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: "
     "text/plain\r\nContent-Disposition: attachment; filename=notes.txt\r\n\r\nnotes\r\n--b--\r\n",
     {"", "", "", "", "", "[notes.txt]"}},
};

TEST(ParseHeader, Cases) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.name);
    ExpectFields(c.want, Parse(c.message));
  }
}

TEST(ParseHeader, LongValuesAreCutToTheirCharacters) {
  const std::string long_value(300, 'v');
  Fields got = Parse("X: 1\r\nTo: " + long_value + "\r\nFrom: <" + long_value +
                     ">\r\nSubject: " + long_value + "\r\nDate: " + long_value + "\r\n\r\nb");
  EXPECT_EQ(std::string(217, 'v'), got.To);
  EXPECT_EQ("<" + std::string(126, 'v'), got.From);
  EXPECT_EQ(std::string(125, 'v'), got.FromAddress);
  EXPECT_EQ(std::string(127, 'v'), got.Subject);
  EXPECT_EQ(std::string(127, 'v'), got.Date);
  // Characters, not bytes: 127 two-byte letters fit, never half of one.
  std::string czech;
  for (int i = 0; i < 200; ++i) czech += "č";
  got = Parse("X: 1\r\nContent-Type: text/plain; charset=utf-8\r\nSubject: " + czech + "\r\n\r\nb");
  std::string want;
  for (int i = 0; i < 127; ++i) want += "č";
  EXPECT_EQ(want, got.Subject);
}

TEST(ParseHeader, EncodedWordsAreDecoded) {
  const struct {
    const char* subject;
    const char* want;
  } cases[] = {
      {"=?UTF-8?B?U2Noxa96a2E=?=", "Schůzka"},
      {"=?utf-8?q?Sch=C5=AFzka_v_10?=", "Schůzka v 10"},
      {"Re: =?ISO-8859-2?Q?Dobr=FD_den?= all", "Re: Dobrý den all"},
      {"=?UTF-8?B?w4Q=?= =?UTF-8?B?w5Y=?=\r\n =?UTF-8?B?w5w=?=", "ÄÖÜ"},  // joined
      {"=?UTF-8?B?xa?= =?UTF-8?B?mA==?=", "Ř"},  // a character cut between two words
      {"=?koi8-r?B?8NLJ18XU?= =?windows-1251?B?7ODs4A==?=", "Приветмама"},
      {"=?UTF-8*cs?Q?=C4=8Cau?=", "Čau"},  // RFC 2231 language
      {"=?UTF-8?X?abc?= stays", "=?UTF-8?X?abc?= stays"},
      {"=?UTF-8?Q?no end", "=?UTF-8?Q?no end"},
      {"raw UTF-8 \xC5\xA1", "raw UTF-8 š"},
      {"raw latin \xE9t\xE9", "raw latin été"},
      {"=?x-unknown?Q?caf=E9?=", "café"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, Parse(std::string("X: 1\r\nSubject: ") + c.subject + "\r\n\r\nb").Subject)
        << c.subject;
  }
  Fields got = Parse(
      "X: 1\r\nFrom: =?UTF-8?Q?Ji=C5=99=C3=AD_<Nov=C3=A1k>?= <jiri@example.cz>\r\n"
      "To: =?UTF-8?B?UGV0cg==?= <petr@example.net>\r\n\r\nb");
  EXPECT_EQ("Jiří <Novák> <jiri@example.cz>", got.From);
  EXPECT_EQ("jiri@example.cz", got.FromAddress);  // from the field as written
  EXPECT_EQ("Petr <petr@example.net>", got.To);
}

TEST(ParseHeader, ParametersAfterRfc2231) {
  const struct {
    const char* field;
    const char* want;
  } cases[] = {
      {"attachment; filename=\"scan.pdf\"", "[scan.pdf]"},
      {"attachment; filename*=UTF-8''%C5%BD%C3%A1dost.pdf", "[Žádost.pdf]"},
      {"attachment; filename*0=\"long\"; filename*1=\"-name.pdf\"", "[long-name.pdf]"},
      {"attachment; filename*1*=%C3%A1.txt; filename*0*=utf-8'cs'p%C5%99%C3%ADloha_",
       "[příloha_á.txt]"},
      {"attachment; filename=\"=?UTF-8?B?ZmFrdHVyYS5wZGY=?=\"", "[faktura.pdf]"},
      {"attachment; filename=\"a \\\"quoted\\\" name\"", "[a \"quoted\" name]"},
  };
  for (const auto& c : cases) {
    const std::string message =
        std::string(
            "X: 1\r\nContent-Type: multipart/mixed; boundary=\"=_b\"\r\n\r\n"
            "--=_b\r\nContent-Type: application/pdf\r\nContent-Disposition: ") +
        c.field + "\r\n\r\nJVBERi0=\r\n--=_b--\r\n";
    EXPECT_EQ(c.want, Parse(message).Body) << c.field;
  }
}

TEST(ParseHeader, BodyIsCutAt4095Characters) {
  std::string body(5000, 'x');
  EXPECT_EQ(std::string(4095, 'x'), Parse("X: 1\r\n\r\n" + body).Body);
  std::string cyrillic;
  for (int i = 0; i < 5000; ++i) cyrillic += "ж";
  ParsedMessage m;
  std::memset(&m, 0, sizeof m);
  intake::ParseMessage("X: 1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + cyrillic, m);
  EXPECT_EQ(4095u * 2, std::strlen(m.Body));
}

TEST(ParseBody, FindsTheTextAReaderSees) {
  const struct {
    const char* name;
    const char* message;
    const char* body;
  } cases[] = {
      {"plain text of an alternative, wherever it stands",
       "Content-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\nContent-Type: "
       "text/html\r\n\r\n"
       "<p>html</p>\r\n--a\r\nContent-Type: text/plain\r\n\r\nplain\r\n--a--\r\n",
       "plain"},
      {"HTML alone, reduced",
       "Content-Type: text/html; "
       "charset=utf-8\r\n\r\n<html><head><title>T</title><style>p{}</style>"
       "</head><body><p>Hello&nbsp;<b>J&aacute;na</b>,</p><p>see <a href=\"http://x\">the "
       "offer</a> &amp; more&#33;</p><script>var x;</script></body></html>",
       "Hello Jána,\nsee the offer & more!"},
      {"a head left open ends at the body's first element",
       "Content-Type: text/html\r\n\r\n<html><head><meta charset=utf-8><p>Hi <b>you</b></p>",
       "Hi you"},
      {"HTML charset from its meta",
       "Content-Type: text/html\r\n\r\n<meta charset=\"windows-1250\"><p>\x8A"
       "koda</p>",
       "Škoda"},
      {"format=flowed unflowed",
       "Content-Type: text/plain; format=flowed\r\n\r\nThis is \r\none line.\r\n>quoted "
       "\r\n>too\r\n"
       " >stuffed\r\n-- \r\nsig",
       "This is one line.\n> quoted too\n>stuffed\n-- \nsig"},
      {"format=flowed with DelSp",
       "Content-Type: text/plain; format=flowed; delsp=yes\r\n\r\nJapa \r\nnese", "Japanese"},
      {"quoted-printable UTF-8",
       "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
       "quoted-printable\r\n\r\n"
       "Gr=C3=BC=C3=9Fe aus K=C3=B6ln",
       "Grüße aus Köln"},
      {"attachments named when there is no text",
       "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: application/pdf; "
       "name=scan.pdf\r\n\r\nx\r\n--m\r\nContent-Type: image/jpeg\r\nContent-Disposition: "
       "attachment; filename=photo.jpg\r\n\r\ny\r\n--m--\r\n",
       "[scan.pdf] [photo.jpg]"},
      {"a forward with a note of its own keeps the note",
       "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nFYI"
       "\r\n--m\r\nContent-Type: message/rfc822\r\n\r\nFrom: o@y\r\n\r\ninner\r\n--m--\r\n",
       "FYI"},
      {"undeclared 8-bit text", "Subject: s\r\n\r\nM\xFCller", "Müller"},
      {"an invalid UTF-8 byte", "Content-Type: text/plain; charset=utf-8\r\n\r\nok \xFF",
       "ok \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.body, Parse(c.message).Body) << c.name;
  }
}

TEST(ParseBody, ReadsAHeaderPastEightKilobytes) {
  std::string header = "Received: by relay\r\n";
  while (header.size() < 13000) {
    header +=
        "ARC-Seal: i=1; a=rsa-sha256; t=1700000000; cv=none; d=microsoft.com; s=arcselector\r\n";
  }
  const std::string message = header +
                              "Subject: =?utf-8?B?S8OzZA==?=\r\nContent-Type: text/plain; "
                              "charset=utf-8\r\n\r\nYour code is 4711\r\n";
  ParsedMessage m;
  std::memset(&m, 0, sizeof m);
  intake::ParseMessage(message, m);
  EXPECT_STREQ("Kód", m.Subject);
  EXPECT_STREQ("Your code is 4711\r\n", m.Body);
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
