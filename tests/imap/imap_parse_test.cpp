// The IMAP response grammar, the choice of the text part from a
// BODYSTRUCTURE, the header the parser then gets, and the folder state file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/imap_response.h"
#include "intake/imap_state.h"
#include "intake/imap_structure.h"
#include "support/test_util.h"

namespace {

using intake::imap::ParseResponse;
using intake::imap::Response;
using intake::imap::Value;

// Parses bytes that must be valid. A function that returns a value cannot use ASSERT, so after a
// failure the caller still gets the response, perhaps half filled.
Response Parse(const std::string& bytes) {
  Response r;
  std::string error;
  EXPECT_TRUE(ParseResponse(bytes, &r, &error)) << bytes << ": " << error;
  return r;
}

TEST(ImapResponse, StatusDataAndContinuation) {
  Response r = Parse("T7 OK [UIDVALIDITY 3857529045] UIDs valid");
  EXPECT_EQ(r.kind, Response::kTagged);
  EXPECT_EQ(r.tag, "T7");
  EXPECT_TRUE(r.Ok());
  // The bracketed code is split into values: the name first, then its argument.
  ASSERT_EQ(r.code.size(), 2u);
  uint32_t v = 0;
  EXPECT_TRUE(r.code[1].Number(&v));
  // Above 2147483647, so a signed 32-bit number could not hold it.
  EXPECT_EQ(v, 3857529045u);
  EXPECT_EQ(r.text, "UIDs valid");

  r = Parse("* 23 exists");
  EXPECT_EQ(r.kind, Response::kUntagged);
  // Sent in lower case and stored in upper case, so callers compare with one spelling.
  EXPECT_EQ(r.word, "EXISTS");
  EXPECT_TRUE(r.has_number);
  EXPECT_EQ(r.number, 23u);

  r = Parse("+ idling");
  EXPECT_EQ(r.kind, Response::kContinuation);

  // A status text may hold what the value grammar would refuse.
  r = Parse("* OK [ALERT] unbalanced ( and \" quote");
  EXPECT_EQ(r.text, "unbalanced ( and \" quote");
  r = Parse("* BYE");
  // A status without any text after it is valid too.
  EXPECT_EQ(r.word, "BYE");
}

TEST(ImapResponse, FetchWithLiteralQuotedAndSections) {
  // The literal's 23 bytes are the header line (19 with its line end), the empty line (2) and two
  // spaces. Those spaces are data and not separators, so the next item follows the literal
  // directly, and a parser that trimmed or miscounted would lose its place.
  Response r = Parse(
      "* 4 FETCH (UID 17 INTERNALDATE \" 3-Jan-2027 04:15:20 +0000\" "
      "BODY[HEADER.FIELDS (MESSAGE-ID)] {23}\r\nMessage-ID: <a@b>\r\n\r\n  "
      "BODY[1.2]<0> \"q\\\"uoted\\\\\" FLAGS (\\Seen $Junk))");
  EXPECT_EQ(r.word, "FETCH");
  ASSERT_NE(intake::imap::FetchItem(r, "UID"), nullptr);
  EXPECT_EQ(intake::imap::FetchItem(r, "UID")->text, "17");
  // Looked up in lower case although sent in upper case: item names match regardless of case, the
  // section included.
  EXPECT_EQ(intake::imap::FetchItem(r, "body[header.fields (message-id)]")->text,
            "Message-ID: <a@b>\r\n\r\n  ");
  // The "<0>" is not part of the name to look up, and the backslash escapes of the quoted string
  // are undone.
  EXPECT_EQ(intake::imap::FetchItem(r, "BODY[1.2]")->text, "q\"uoted\\");
  const Value* flags = intake::imap::FetchItem(r, "FLAGS");
  ASSERT_NE(flags, nullptr);
  ASSERT_TRUE(flags->IsList());
  EXPECT_EQ(flags->items[0].text, "\\Seen");
  int64_t seconds = 0;
  EXPECT_TRUE(
      intake::imap::ParseInternalDate(intake::imap::FetchItem(r, "INTERNALDATE")->text, &seconds));
  // The time is 04:15:20 UTC; the day has one digit and a leading space, which the date parser
  // must accept.
  EXPECT_EQ(seconds, 1798949720);
  // An item the server did not send gives null, so callers must check before they read it.
  EXPECT_EQ(intake::imap::FetchItem(r, "RFC822"), nullptr);
}

TEST(ImapResponse, BrokenResponsesAreErrors) {
  std::string deep = "* 1 FETCH (BODYSTRUCTURE ";
  // 200 lists opened and none closed. Each is valid as a beginning, so only a limit on the depth
  // can stop the parser before the end of the text.
  for (int i = 0; i < 200; ++i) deep += "(";
  const char* cases[] = {
      "",
      "*",
      "T1 EXISTS",                           // tagged, not a status
      "* 1 FETCH (UID 5",                    // list not closed
      "* 1 FETCH (UID 5))",                  // closed twice
      "* 1 FETCH (X \"no end)",              // quoted string not closed
      "* 1 FETCH (X {5}\r\nabc)",            // literal shorter than announced
      "* 1 FETCH (X {5x}\r\nabcde)",         // length not a number
      "* 99999999999 EXISTS",                // number past 32 bits
      "* 1 FETCH (BODY[HEADER {3}\r\nabc)",  // section not closed
  };
  for (const char* c : cases) {
    Response r;
    std::string error;
    EXPECT_FALSE(ParseResponse(c, &r, &error)) << c;
    // A refusal without words would leave the caller nothing to log.
    EXPECT_FALSE(error.empty()) << c;
  }
  Response r;
  std::string error;
  EXPECT_FALSE(ParseResponse(deep, &r, &error));
  // The text also lacks its closing brackets, so the exact message shows that the depth limit
  // ended the parse first.
  EXPECT_EQ(error, "lists are nested too deeply");
}

// BODYSTRUCTURE texts as Dovecot sends them, and the part chosen.
TEST(ImapStructure, TheFirstPlainTextThatIsNoAttachment) {
  // One structure and the part expected from it. The section is the path to the part: "TEXT" when
  // the message has no parts, otherwise the position at each level, so "1.2" is the second part
  // inside the first. Where found is false the remaining fields are not compared.
  struct Case {
    const char* structure;
    bool found;
    const char* section;
    const char* type;
    const char* encoding;
    const char* params;
  } cases[] = {
      {"(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 12 1 NIL NIL NIL NIL)", true,
       "TEXT", "text/plain", "7bit", "; charset=\"utf-8\""},
      // mixed: the text, then a 10 MB attachment
      {"((\"text\" \"plain\" (\"charset\" \"iso-8859-2\") NIL NIL \"quoted-printable\" 30 2 NIL "
       "NIL NIL NIL)(\"application\" \"pdf\" (\"name\" \"a.pdf\") NIL NIL \"base64\" 10485760 "
       "NIL (\"attachment\" (\"filename\" \"a.pdf\")) NIL NIL) \"mixed\" (\"boundary\" \"b\") "
       "NIL NIL NIL)",
       true, "1", "text/plain", "quoted-printable", "; charset=\"iso-8859-2\""},
      // alternative inside mixed, HTML first: the plain part 1.2 wins
      {"(((\"text\" \"html\" NIL NIL NIL \"base64\" 100 2 NIL NIL NIL NIL)(\"text\" \"plain\" "
       "NIL NIL NIL \"base64\" 50 1 NIL NIL NIL NIL) \"alternative\")(\"image\" \"png\" NIL NIL "
       "NIL \"base64\" 4000 NIL NIL NIL NIL) \"mixed\")",
       true, "1.2", "text/plain", "base64", ""},
      // only HTML
      {"((\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"8bit\" 10 1 NIL NIL NIL "
       "NIL)(\"image\" \"gif\" NIL NIL NIL \"base64\" 5 NIL NIL NIL NIL) \"related\")",
       true, "1", "text/html", "8bit", "; charset=\"utf-8\""},
      // a text file sent as an attachment is no body
      {"((\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1 NIL (\"attachment\" NIL) NIL NIL)"
       "(\"text\" \"html\" NIL NIL NIL \"7bit\" 5 1 NIL NIL NIL NIL) \"mixed\")",
       true, "2", "text/html", "7bit", ""},
      // nothing readable, and nonsense
      {"(\"image\" \"png\" NIL NIL NIL \"base64\" 5 NIL NIL NIL NIL)", false, "", "", "", ""},
      {"(\"text\" \"plain\")", false, "", "", "", ""},
      {"((\"text\") \"mixed\")", false, "", "", "", ""},
      {"(NIL NIL NIL NIL NIL NIL NIL)", false, "", "", "", ""},
      {"()", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.structure);
    // The structure is wrapped in a FETCH response so that it passes through the real parser. Even
    // the nonsense cases must parse: they are refused by the choice of the part and not by the
    // grammar.
    Response r = Parse(std::string("* 1 FETCH (BODYSTRUCTURE ") + c.structure + ")");
    const Value* s = intake::imap::FetchItem(r, "BODYSTRUCTURE");
    ASSERT_NE(s, nullptr);
    intake::imap::TextPart part;
    // The structure comes from the server, so one with too few fields or NIL in place of text must
    // give false.
    ASSERT_EQ(intake::imap::FindTextPart(*s, &part), c.found);
    if (!c.found) continue;
    EXPECT_EQ(part.section, c.section);
    EXPECT_EQ(part.type, c.type);
    EXPECT_EQ(part.encoding, c.encoding);
    EXPECT_EQ(part.params, c.params);
  }
}

TEST(ImapStructure, HeaderForPartReplacesTheContentFields) {
  intake::imap::TextPart part;
  part.section = "1";
  part.type = "text/plain";
  // Begins with "; " so that it can be appended to the type as it is; without parameters it is
  // empty.
  part.params = "; charset=\"utf-8\"";
  part.encoding = "base64";
  const std::string header =
      "From: Ann <ann@example.org>\r\n"
      "Content-Type: multipart/mixed;\r\n"
      "\tboundary=\"xyz\"\r\n"
      "Subject: Hello\r\n"
      "content-transfer-encoding: 7bit\r\n"
      "\r\n";
  // The old content fields go whatever their case. The folded boundary line has to go with its
  // field, as it would otherwise continue the From line above it. The new fields come last, just
  // before the empty line that ends the header.
  EXPECT_EQ(intake::imap::HeaderForPart(header, part),
            "From: Ann <ann@example.org>\r\n"
            "Subject: Hello\r\n"
            "Content-Type: text/plain; charset=\"utf-8\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n");
}

TEST(ImapState, RoundTripAndAnotherMailbox) {
  testutil::TempDir dir;
  intake::imap::FolderState st;
  st.server = "mail.example.org:993";
  st.user = "ann";
  st.folder = "INBOX";
  st.uidvalidity = 42;
  st.next_uid = 1001;
  // Both UIDs lie below next_uid, so the list is what brings them up again: a visit that looked
  // only from 1001 on would pass them by.
  st.retry = {7, 999};
  st.newest_date = 1798949720;
  st.newest_ids = {"<a@b>", "<c@d>"};
  ASSERT_TRUE(intake::imap::SaveFolderState(dir.path(), st));
  std::string problem;
  // Server, user and folder are passed in because the state counts only for the mailbox it was
  // saved for.
  intake::imap::FolderState back =
      intake::imap::LoadFolderState(dir.path(), st.server, "ann", "INBOX", &problem);
  // Stays empty when the file was read without trouble; a caller can tell a broken file from a
  // missing one by it.
  EXPECT_TRUE(problem.empty());
  EXPECT_EQ(back.uidvalidity, 42u);
  EXPECT_EQ(back.next_uid, 1001u);
  EXPECT_EQ(back.retry, (std::vector<uint32_t>{7, 999}));
  EXPECT_EQ(back.newest_date, 1798949720);
  EXPECT_EQ(back.newest_ids, st.newest_ids);
  // Another folder (or user, or server) was never read.
  EXPECT_FALSE(
      intake::imap::LoadFolderState(dir.path(), st.server, "ann", "Work", &problem).Known());
  EXPECT_FALSE(
      intake::imap::LoadFolderState(dir.path(), "other:993", "ann", "INBOX", &problem).Known());
  // A file that is not a state file is named, and read as never seen.
  testutil::WriteFile(dir.File(intake::imap::kStateFileName), "garbage\n");
  EXPECT_FALSE(
      intake::imap::LoadFolderState(dir.path(), st.server, "ann", "INBOX", &problem).Known());
  EXPECT_FALSE(problem.empty());
}

TEST(ImapState, InternalDates) {
  struct {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {
      {"17-Jul-1996 02:44:25 -0700", true, 837596665},
      {" 1-Jan-1970 00:00:00 +0000", true, 0},
      {"29-Feb-2024 23:59:59 +0100", true, 1709247599},
      {"17-Foo-1996 02:44:25 -0700", false, 0},
      {"17-Jul-1996 02:44:25", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    // Starts at -1 so that the 1970 case, whose right answer is 0, shows that the value was really
    // written.
    int64_t s = -1;
    // The zone is subtracted: 02:44:25 -0700 is 09:44:25 UTC, and 23:59:59 +0100 on 29 February is
    // 22:59:59 UTC. An unknown month, a missing zone and an empty text are refused.
    EXPECT_EQ(intake::imap::ParseInternalDate(c.text, &s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s, c.seconds) << c.text;
    }
  }
}

}  // namespace
