// Gateway mail of texts beyond ASCII: declared as UTF-8, quoted-printable
// or 8bit in the body, encoded words in the Subject, and read back by a
// MIME reader to the same text. ASCII texts keep their old form (the
// dialogue tests hold it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/mime_encode.h"
#include "delivery/smtp_sender.h"
#include "intake/mime_header.h"
#include "intake/parser.h"

namespace {

std::string Wire(int type, const std::string& text, bool eight_bit) {
  std::vector<char> out(delivery::SmsMailBytes(text.size()));
  size_t n = delivery::FormatSmsMail(type, "981", "gw.net", "me@host", text.data(), text.size(),
                                     out.data(), out.size(), eight_bit);
  return std::string(out.data(), n);
}

const char kMimeHead[] =
    "To: <981@gw.net>\r\nFrom: <me@host>\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n";

// The mail as a reader gets it: dot-stuffing and the end mark undone.
std::string Received(const std::string& wire) {
  std::string out;
  size_t at = 0;
  while (at < wire.size()) {
    size_t end = wire.find("\r\n", at);
    std::string line = wire.substr(at, end - at);
    at = end + 2;
    if (line == ".") break;
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    out += line + "\r\n";
  }
  return out;
}

TEST(SmtpMimeMail, BodyTextIsDeclaredAndReadsBack) {
  const std::string text = "F:jiri@example.cz\nS:Schůzka\nB:Grüße = 5 €\n.tečka";
  const struct {
    bool eight_bit;
    std::string encoding;
  } cases[] = {{false, "quoted-printable"}, {true, "8bit"}};
  for (const auto& c : cases) {
    const std::string wire = Wire(1, text, c.eight_bit);
    ASSERT_EQ(0u, wire.find(std::string(kMimeHead) + "Content-Transfer-Encoding: " + c.encoding +
                            "\r\n\r\n"))
        << wire;
    for (size_t i = 0; i < wire.size(); ++i) {
      if (!c.eight_bit) {
        ASSERT_LT(static_cast<unsigned char>(wire[i]), 0x80) << i;
      }
    }
    intake::ParsedMessage m{};
    intake::ParseMessage(Received(wire), m);
    std::string body;
    for (const char* p = m.Body; *p != '\0'; ++p) {
      if (*p != '\r') body += *p;
    }
    EXPECT_EQ(text + "\n", body) << c.encoding;
  }
}

TEST(SmtpMimeMail, ALongLineIsQuotedPrintableEvenWith8BitMime) {
  std::string text = "B:";
  for (int i = 0; i < 600; ++i) text += "ž";
  const std::string wire = Wire(1, text, true);
  EXPECT_NE(std::string::npos, wire.find("Content-Transfer-Encoding: quoted-printable"));
  for (size_t at = 0, end; (end = wire.find("\r\n", at)) != std::string::npos; at = end + 2) {
    EXPECT_LE(end - at, 76u);
  }
}

TEST(SmtpMimeMail, SubjectTextIsEncodedWordsThatUnfoldToIt) {
  const std::string text =
      "F:jiri@example.cz\n S:Schůzka zítra v 10:00 u kavárny na náměstí\n "
      "B:Přijď včas, prosím. Ж";
  const std::string wire = Wire(2, text, false);
  ASSERT_EQ(0u, wire.find(std::string(kMimeHead) + "Content-Transfer-Encoding: 7bit\r\nSubject: "
                                                   "=?UTF-8?B?"))
      << wire;
  const size_t start = wire.find("Subject: ") + 9;
  const std::string field = wire.substr(start, wire.rfind("\r\n.\r\n") - start);
  for (size_t at = 0, end; at < field.size(); at = end + 3) {
    end = field.find("\r\n ", at);
    if (end == std::string::npos) end = field.size();
    EXPECT_LE(end - at, delivery::kMaxEncodedWord);
  }
  intake::MailHeader header("Subject: " + field + "\r\n");
  EXPECT_EQ(
      "F:jiri@example.cz S:Schůzka zítra v 10:00 u kavárny na náměstí B:Přijď včas, "
      "prosím. Ж",
      intake::DecodeHeaderText(*header.Find("subject")));
}

TEST(SmtpMimeMail, QuotedPrintableRoundTrips) {
  const std::string texts[] = {"a=b",
                               "trailing blank \nnext",
                               "tab\t",
                               "€€€€€€€€€€€€€€€€€€€€€€€€€€€",
                               std::string(200, 'x'),
                               "=\n=\n",
                               ""};
  for (const std::string& t : texts) {
    std::string qp = delivery::QuotedPrintable(t);
    for (size_t at = 0, end; at <= qp.size(); at = end + 1) {
      end = qp.find('\n', at);
      if (end == std::string::npos) end = qp.size();
      EXPECT_LE(end - at, 76u) << t;
      if (end > at) {
        EXPECT_NE(' ', qp[end - 1]) << t;
      }
    }
    intake::DecodeQuotedPrintable(&qp[0]);
    EXPECT_EQ(t, std::string(qp.c_str())) << t;
  }
}

}  // namespace
