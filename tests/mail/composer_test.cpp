// Filter rules, SMS text layout and the spool files: tables of rule sets and
// messages, slicing into real files in a temporary data directory, name
// collisions and the wrap at 999, a full folder, and a fault sweep through
// the file layer that must never leave a half-written SMS behind.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/text.h"
#include "intake/composer.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/test_util.h"

namespace {

using intake::ForwardFormat;
using intake::ParsedMessage;

// Builds a record as the parser would leave it. FromAddress is the part between the first '<' and
// the next '>', and stays empty when either is missing, which the layout cases use to test the
// fallback to From.
ParsedMessage Message(const char* from, const char* subject, const char* to = "me@example.net",
                      const char* body = "") {
  ParsedMessage m;
  // Clears the record before the copies, so that Format and the fields not set below start at
  // zero.
  std::memset(&m, 0, sizeof m);
  core::CopyText(m.From, from);
  const char* open = std::strchr(from, '<');
  const char* close = open != nullptr ? std::strchr(open, '>') : nullptr;
  if (close != nullptr) {
    // The distance between the brackets is one more than the length of the address, which leaves
    // room for the terminating zero: "<j@x>" gives 4 for three characters.
    core::CopyText(m.FromAddress, static_cast<size_t>(close - open), open + 1);
  }
  core::CopyText(m.Subject, subject);
  core::CopyText(m.To, to);
  core::CopyText(m.Date, "Tue, 3 Mar 1998 10:15:00 +0100");
  core::CopyText(m.Body, body);
  return m;
}

bool SameFormat(const ForwardFormat& a, const ForwardFormat& b) {
  return a.From == b.From && a.Subject == b.Subject && a.Date == b.Date && a.Body == b.Body &&
         a.Split == b.Split;
}

// A rule with fw 1 forwards and one with fw 0 blocks. Type 0 looks in From and Subject, 1 in
// Subject and 2 in To; other types are skipped. With fw_default 1 a match takes the format of the
// settings, with 0 the rule's own flags, which are zero here until the test sets them.
core::FilterRule Rule(int active, int fw, int type, const char* text, int fw_default = 1) {
  core::FilterRule r{};
  r.Active = active;
  r.Fw = fw;
  r.Type = type;
  r.FwDefault = fw_default;
  core::CopyText(r.String, text);
  return r;
}

TEST(FilterMessage, RulesDecideInOrder) {
  const ForwardFormat kDefault{1, 1, 0, 1, 2};
  core::FilterRule own = Rule(1, 1, 1, "report", 0);
  own.FwFrom = 1;
  own.FwBody = 1;
  own.Split = 3;
  const core::FilterRule urgent = Rule(1, 1, 1, "urgent");
  const core::FilterRule block_boss = Rule(1, 0, 0, "boss@example.com");

  const struct {
    const char* name;
    std::vector<core::FilterRule> rules;
    int filter_type;  // FormatFilterType
    ParsedMessage message;
    bool forward;
    ForwardFormat format;
  } cases[] = {
      {"no rules, forward all", {}, 0, Message("a@x", "hi"), true, kDefault},
      {"no rules, forward none", {}, 1, Message("a@x", "hi"), false, kDefault},
      {"first match decides",
       {urgent, block_boss},
       0,
       Message("Boss <boss@example.com>", "Re: URGENT"),
       true,
       kDefault},
      {"second rule blocks",
       {urgent, block_boss},
       0,
       Message("Boss <boss@example.com>", "Re: lunch"),
       false,
       kDefault},
      {"inactive rule skipped", {Rule(0, 0, 0, "")}, 0, Message("a@x", "hi"), true, kDefault},
      {"From rule matches the subject",
       {Rule(1, 0, 0, "lottery")},
       0,
       Message("a@x", "You won the LOTTERY"),
       false,
       kDefault},
      {"From rule reads the whole From",
       {Rule(1, 0, 0, "Novak")},
       0,
       Message("Jana Novak <j@x>", "hi"),
       false,
       kDefault},
      {"Subject rule ignores From",
       {Rule(1, 0, 1, "jana")},
       0,
       Message("jana@x", "hi"),
       true,
       kDefault},
      {"To rule reads To only",
       {Rule(1, 0, 2, "list@")},
       0,
       Message("a@x", "list@ in subject", "me@example.net"),
       true,
       kDefault},
      {"To rule matches",
       {Rule(1, 0, 2, "LIST@")},
       0,
       Message("a@x", "hi", "list@example.org"),
       false,
       kDefault},
      {"empty text matches all", {Rule(1, 0, 1, "")}, 0, Message("a@x", "hi"), false, kDefault},
      {"unknown type skipped",
       {Rule(1, 0, 3, ""), Rule(1, 0, -1, "")},
       0,
       Message("a@x", "hi"),
       true,
       kDefault},
      {"own format",
       {own},
       0,
       Message("a@x", "Monthly report"),
       true,
       ForwardFormat{1, 0, 0, 1, 3}},
      {"forward rule beats forward none", {urgent}, 1, Message("a@x", "urgent"), true, kDefault},
      {"unmatched under forward none", {urgent}, 1, Message("a@x", "later"), false, kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Settings s;
    s.config.FwOptFrom = kDefault.From;
    s.config.FwOptSubj = kDefault.Subject;
    s.config.FwOptDate = kDefault.Date;
    s.config.FwOptBody = kDefault.Body;
    s.config.FwOptSplit = kDefault.Split;
    s.config.FormatFilterType = c.filter_type;
    for (const auto& r : c.rules) ASSERT_GE(s.filters.Append(r), 0);
    ParsedMessage m = c.message;
    m.Format = ForwardFormat{9, 9, 9, 9, 9};
    testutil::LogCapture log;
    EXPECT_EQ(c.forward, intake::FilterMessage(s, m));
    EXPECT_TRUE(SameFormat(c.format, m.Format));
    // A message held back says so in one line; a forwarded one says nothing.
    EXPECT_EQ(log.Lines().size(), c.forward ? 0u : 1u) << log.Joined();
  }
}

TEST(FilterMessage, AMessageHeldBackNamesWhatHeldIt) {
  const struct {
    const char* name;
    std::vector<core::FilterRule> rules;
    int filter_type;
    ParsedMessage message;
    std::vector<std::string> log;
  } cases[] = {
      {"second exception, Subject",
       {Rule(1, 1, 1, "urgent"), Rule(1, 0, 1, "lottery")},
       0,
       Message("a@x", "You won the LOTTERY"),
       {"not forwarded: exception 2, Subject: lottery"}},
      {"From exception",
       {Rule(1, 0, 0, "boss@example.com")},
       0,
       Message("Boss <boss@example.com>", "Re: lunch"),
       {"not forwarded: exception 1, From: boss@example.com"}},
      {"To exception, its text made printable",
       {Rule(1, 0, 2, "list\x1b[2J@")},
       0,
       Message("a@x", "hi", "list\x1b[2J@example.org"),
       {"not forwarded: exception 1, To: list [2J@"}},
      {"the default",
       {Rule(1, 1, 1, "urgent")},
       1,
       Message("a@x", "later"),
       {"not forwarded: by default no message is forwarded"}},
      {"forwarded", {Rule(1, 0, 1, "lottery")}, 0, Message("a@x", "hi"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Settings s;
    s.config.FormatFilterType = c.filter_type;
    for (const auto& r : c.rules) ASSERT_GE(s.filters.Append(r), 0);
    ParsedMessage m = c.message;
    testutil::LogCapture log;
    intake::FilterMessage(s, m);
    EXPECT_EQ(log.Lines(), c.log);
  }
}

core::OperatorInfo Operator(int type, int sms_len) {
  core::OperatorInfo op{};
  core::CopyText(op.Name, "Test");
  core::CopyText(op.Domain, "sms.example.net");
  op.Type = type;
  op.SmsLen = sms_len;
  return op;
}

TEST(ComposeText, LaysOutTheItemsForTheOperator) {
  // From, Subject and Body are on and Date is off. Split plays no part in the layout.
  const ForwardFormat kFsb{1, 1, 0, 1, 1};
  const struct {
    const char* name;
    // Type 2 puts a space after every line break, between items as well as inside the body, so
    // "one\ntwo" becomes "one\n two". Every other value tried here, 0 and 7 included, gives plain
    // line breaks.
    int type;
    ForwardFormat format;
    const char* from;
    const char* subject;
    const char* body;
    std::string want;
  } cases[] = {
      {"body gateway", 1, kFsb, "Jana <jana@x.org>", "Hi", "line one\nline two",
       "F:jana@x.org\nS:Hi\nB:line one\nline two"},
      {"From when there is no address", 1, kFsb, "jana@x.org", "Hi", "b",
       "F:jana@x.org\nS:Hi\nB:b"},
      {"subject gateway", 2, kFsb, "Jana <jana@x.org>", "Hi", "line one\nline two",
       "F:jana@x.org\n S:Hi\n B:line one\n line two"},
      {"other type laid out as body", 7, kFsb, "a@x", "Hi", "one\ntwo", "F:a@x\nS:Hi\nB:one\ntwo"},
      {"no operator selected", 0, kFsb, "a@x", "Hi", "one\ntwo", "F:a@x\nS:Hi\nB:one\ntwo"},
      {"body squeezed", 1, {0, 0, 0, 1, 1}, "a@x", "s", "a\r\n\r\n\r\nb   c\r\n", "B:a\nb c\n"},
      {"squeezed before spaces go in", 2, {0, 0, 0, 1, 1}, "a@x", "s", "a \n\n b", "B:a \n  b"},
      {"header values as parsed",
       1,
       {1, 1, 1, 0, 1},
       "A  B <a@x>",
       "two  spaces",
       "",
       "F:a@x\nS:two  spaces\nD:Tue, 3 Mar 1998 10:15:00 +0100\n"},
      {"date only ends in its separator",
       2,
       {0, 0, 1, 0, 1},
       "a@x",
       "s",
       "b",
       "D:Tue, 3 Mar 1998 10:15:00 +0100\n "},
      {"all off", 1, {0, 0, 0, 0, 1}, "a@x", "s", "b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedMessage m = Message(c.from, c.subject, "me@x", c.body);
    m.Format = c.format;
    // The SMS length does not cut this text; slicing is left to ComposeSms, as the full body in
    // the next test shows with a text far longer than 160.
    EXPECT_EQ(c.want, intake::ComposeText(Operator(c.type, 160), m));
  }
}

// A Body that fills its whole field without a terminating zero is read and
// squeezed inside the field: nothing is written past it into the format
// that follows it in the record.
TEST(ComposeText, FullBodyStaysInsideItsField) {
  ParsedMessage m = Message("a@x", "s");
  // Overwrites the terminating zero as well, so the field holds no end mark at all.
  std::memset(m.Body, 'x', sizeof m.Body);
  m.Format = ForwardFormat{1, 0, 0, 1, 1};
  const std::string text = intake::ComposeText(Operator(1, 160), m);
  const std::string head = "F:a@x\nB:";
  EXPECT_EQ(head, text.substr(0, head.size()));
  // One character of the body is given up for the terminating zero, hence the size of the field
  // less one.
  EXPECT_EQ(head.size() + sizeof m.Body - 1, text.size());
  EXPECT_EQ(std::string::npos, text.find_first_not_of('x', head.size()));
  EXPECT_TRUE(SameFormat(ForwardFormat{1, 0, 0, 1, 1}, m.Format));
}

// The .sms files of a folder with their contents, by name.
std::map<std::string, std::string> SpoolFiles(const testutil::TempDir& dir) {
  // The map is sorted by name, and with three-digit names this is also the order of the numbers,
  // so a test can walk it with a running counter.
  std::map<std::string, std::string> files;
  for (const std::string& name : testutil::ListDir(dir.path())) {
    files[name] = testutil::ReadFile(dir.File(name));
  }
  return files;
}

// The zero padding makes 7 into "007.sms" and keeps the order of names equal to the order of
// numbers.
std::string Name(int n) {
  char buf[16];
  core::FormatText(buf, sizeof buf, "%03d.sms", n);
  return buf;
}

// Gives each test an empty data directory and an operator of 160 bytes per SMS. The spool counter
// lives outside the fixture and outlasts a test, so it is reset before and after; otherwise the
// names expected here would depend on the tests run earlier.
class Spool : public ::testing::Test {
 protected:
  void SetUp() override {
    intake::ResetSpoolCounter(0);
    core::CopyText(s_.config.DataDir, dir_.path().c_str());
    // With this name the operator is taken from CustomOperator, which the tests then change
    // directly.
    core::CopyText(s_.config.OperatorName, "Other");
    s_.config.CustomOperator = Operator(1, 160);
  }
  void TearDown() override { intake::ResetSpoolCounter(0); }

  // A message whose whole SMS text is "B:" and body_size further bytes; the
  // body counts through the digits so that every slice is told apart.
  ParsedMessage BodyMessage(size_t body_size, int split) {
    std::string body;
    for (size_t i = 0; i < body_size; ++i) body += static_cast<char>('0' + i % 10);
    ParsedMessage m = Message("a@x", "s", "me@x", body.c_str());
    m.Format = ForwardFormat{0, 0, 0, 1, split};
    // Kept for the comparison after composing. The next call of BodyMessage replaces it, so a test
    // must compare before it builds another message.
    text_ = "B:" + body;
    return m;
  }
  bool Compose(ParsedMessage m) { return intake::ComposeSms(s_, m); }
  void Occupy(int n, const std::string& content = "waiting SMS") {
    testutil::WriteFile(dir_.File(Name(n)), content);
  }

  testutil::TempDir dir_;
  core::Settings s_;
  std::string text_;
};

// Split is an upper limit: 400 bytes at 160 give 160, 160 and 80 even with split 10, while split 1
// writes the first 160 and drops the rest. A message cut this way still counts as a success, and
// so does split 0, which writes no file.
TEST_F(Spool, SlicesAtSmsLenUpToSplit) {
  const struct {
    size_t text_size;
    int sms_len;
    int split;
    std::vector<size_t> sizes;
  } cases[] = {
      {400, 160, 3, {160, 160, 80}},
      {320, 160, 2, {160, 160}},
      {400, 160, 1, {160}},
      {400, 160, 10, {160, 160, 80}},
      {161, 160, 2, {160, 1}},
      {2, 1, 5, {1, 1}},
      {30, 10, 0, {}},              // Split below 1 writes nothing
      {400, 0, 3, {160, 160, 80}},  // no usable length: the common 160
      {400, -5, 3, {160, 160, 80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.text_size << " bytes at " << c.sms_len << ", split " << c.split);
    // A directory and a counter of its own for each case, so that names start at 000 and files of
    // the previous case are not counted.
    testutil::TempDir dir;
    core::CopyText(s_.config.DataDir, dir.path().c_str());
    s_.config.CustomOperator.SmsLen = c.sms_len;
    intake::ResetSpoolCounter(0);
    testutil::LogCapture log;
    // The "B:" in front takes two of the bytes. The case of text size 2 thus has an empty body,
    // and its two files hold "B" and ":".
    EXPECT_TRUE(Compose(BodyMessage(c.text_size - 2, c.split)));
    std::map<std::string, std::string> files = SpoolFiles(dir);
    ASSERT_EQ(c.sizes.size(), files.size());
    size_t at = 0;
    int n = 0;
    for (const auto& f : files) {
      EXPECT_EQ(Name(n), f.first);
      EXPECT_EQ(text_.substr(at, c.sizes[static_cast<size_t>(n)]), f.second);
      at += f.second.size();
      ++n;
    }
    // The warning belongs to the lengths 0 and -5, where 160 is used instead; in the other cases
    // it must not appear.
    EXPECT_EQ(c.sms_len < 1 && c.split >= 1, log.Contains("Warning, code 0: operator \"Test\""))
        << log.Joined();
  }
}

TEST_F(Spool, FileHoldsTheSubjectGatewayText) {
  s_.config.CustomOperator = Operator(2, 160);
  ParsedMessage m = Message("Jana <jana@x.org>", "Hi", "me@x", "one\r\ntwo");
  m.Format = ForwardFormat{1, 1, 0, 1, 1};
  ASSERT_TRUE(Compose(m));
  EXPECT_EQ("F:jana@x.org\n S:Hi\n B:one\n two", testutil::ReadFile(dir_.File("000.sms")));
}

// An empty text still makes a file, and just one although Split allows three. This differs from
// Split 0, which makes none.
TEST_F(Spool, AllItemsOffGivesOneEmptyFile) {
  ParsedMessage m = Message("a@x", "s", "me@x", "body");
  m.Format = ForwardFormat{0, 0, 0, 0, 3};
  EXPECT_TRUE(Compose(m));
  std::map<std::string, std::string> files = SpoolFiles(dir_);
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ("", files["000.sms"]);
}

TEST_F(Spool, MessagesTakeConsecutiveNames) {
  EXPECT_TRUE(Compose(BodyMessage(10, 1)));
  // 302 bytes with the "B:" need two names, 001 and 002. The third part that the split allows is
  // not used, so the last message gets 003.
  EXPECT_TRUE(Compose(BodyMessage(300, 3)));
  EXPECT_TRUE(Compose(BodyMessage(10, 1)));
  std::vector<std::string> want = {"000.sms", "001.sms", "002.sms", "003.sms"};
  EXPECT_EQ(want, testutil::ListDir(dir_.path()));
}

// Where each message of a run lands, given the files already waiting and
// the counter: names already present are never replaced, and the parts of
// one message always have rising names.
TEST_F(Spool, NamesSkipWaitingFilesAndNeverWrapInsideAMessage) {
  // A body of 400 makes 402 bytes and three parts, one of 300 makes two and one of 10 a single
  // part. From 998 three parts would need a name beyond 999, so the whole message starts again at
  // 000 and leaves 998 and 999 unused; from 997 they just fit.
  const struct {
    const char* name;
    int counter;
    std::vector<int> waiting;
    size_t body_size;  // at 160 bytes per SMS, split 3
    std::vector<int> want;
    int next;  // the counter afterwards
  } cases[] = {
      {"collision skipped", 0, {1}, 400, {0, 2, 3}, 4},
      {"several collisions", 5, {5, 6, 8}, 300, {7, 9}, 10},
      {"single part at 999", 999, {}, 10, {999}, 0},
      {"parts fit up to 999", 997, {}, 400, {997, 998, 999}, 0},
      {"empty folder: restart at 000", 998, {}, 400, {0, 1, 2}, 3},
      {"files waiting above: still in order", 998, {996, 997}, 400, {0, 1, 2}, 3},
      {"files waiting below are passed", 998, {0, 1, 3}, 400, {2, 4, 5}, 6},
      {"999 taken, one part wraps", 999, {999}, 10, {0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    core::CopyText(s_.config.DataDir, dir.path().c_str());
    for (int n : c.waiting) testutil::WriteFile(dir.File(Name(n)), "waiting SMS");
    intake::ResetSpoolCounter(c.counter);
    ASSERT_TRUE(Compose(BodyMessage(c.body_size, 3)));

    std::map<std::string, std::string> files = SpoolFiles(dir);
    for (int n : c.waiting) EXPECT_EQ("waiting SMS", files[Name(n)]) << Name(n);
    std::string joined;
    // Joining the parts in the order of their names must give the text back, as a reader that goes
    // by name would see it. The lookup adds an empty entry for a missing name, so a part stored
    // under another name also makes the count below too high.
    for (int n : c.want) joined += files[Name(n)];
    EXPECT_EQ(text_, joined);
    EXPECT_EQ(c.waiting.size() + c.want.size(), files.size());

    // The counter goes on after the last name used.
    ASSERT_TRUE(Compose(BodyMessage(1, 1)));
    EXPECT_TRUE(testutil::FileExists(dir.File(Name(c.next)))) << Name(c.next);
  }
}

TEST_F(Spool, FullFolderReportsAndKeepsEveryFile) {
  // Each file has its own content, so that a replaced or exchanged file is noticed and not only a
  // missing one.
  for (int n = 0; n < 1000; ++n) Occupy(n, "old " + std::to_string(n));
  testutil::LogCapture log;
  EXPECT_FALSE(Compose(BodyMessage(10, 1)));
  EXPECT_TRUE(log.Contains("Error, code ")) << log.Joined();
  EXPECT_TRUE(log.Contains(dir_.path())) << log.Joined();
  std::map<std::string, std::string> files = SpoolFiles(dir_);
  ASSERT_EQ(1000u, files.size());
  for (int n = 0; n < 1000; ++n) EXPECT_EQ("old " + std::to_string(n), files[Name(n)]);
}

TEST_F(Spool, TooFewFreeNamesReportAndLeaveNoPartBehind) {
  for (int n = 0; n < 1000; ++n) {
    if (n != 500 && n != 700) Occupy(n);
  }
  // Both free names lie below the counter, so they are found only after the search has gone past
  // 999 and on from 000.
  intake::ResetSpoolCounter(900);
  testutil::LogCapture log;
  // 478 bytes and "B:" make exactly 480, three full parts. The third finds no name, and the parts
  // already stored have to be taken back.
  EXPECT_FALSE(Compose(BodyMessage(478, 3)));  // three parts, two names free
  EXPECT_EQ(1u, log.Lines().size()) << log.Joined();
  // The message is composed again at the next visit: a part left now would
  // reach the phone twice.
  EXPECT_FALSE(testutil::FileExists(dir_.File("500.sms")));
  EXPECT_FALSE(testutil::FileExists(dir_.File("700.sms")));
  EXPECT_EQ(998u, testutil::ListDir(dir_.path()).size());
}

TEST_F(Spool, MissingFolderReportsThePath) {
  const std::string missing = dir_.File("missing");
  core::CopyText(s_.config.DataDir, missing.c_str());
  testutil::LogCapture log;
  EXPECT_FALSE(Compose(BodyMessage(10, 1)));
  const std::string path = missing + plat::kPathSep + "000.sms";
  // A single line: an open that fails for a reason other than a taken name must not be repeated
  // for each of the following names.
  ASSERT_EQ(1u, log.Lines().size());
  const std::string line = log.Lines()[0];
  EXPECT_EQ(0u, line.find("Error, code ")) << line;
  EXPECT_NE(std::string::npos, line.find(": Failed to open file " + path)) << line;
}

// The real file layer, failing the Nth call of the operations that write.
class FailingFiles : public plat::FileSystem {
 public:
  explicit FailingFiles(int fail_at) : fail_at_(fail_at) {}
  int calls() const { return calls_; }

  plat::FileHandle Open(const std::string& path, uint32_t access, plat::Share share,
                        plat::Disposition disposition, bool delete_on_close) override {
    if (Fail()) return plat::kNoFile;
    return real_.Open(path, access, share, disposition, delete_on_close);
  }
  bool Read(plat::FileHandle f, void* b, uint32_t size, uint32_t* got) override {
    return real_.Read(f, b, size, got);
  }
  bool Write(plat::FileHandle f, const void* data, uint32_t size) override {
    if (Fail()) {
      // A short write: part of the data reaches the file before the failure.
      real_.Write(f, data, size / 2);
      return false;
    }
    return real_.Write(f, data, size);
  }
  bool Seek(plat::FileHandle f, int64_t position) override { return real_.Seek(f, position); }
  bool SetEnd(plat::FileHandle f) override { return real_.SetEnd(f); }
  bool Size(plat::FileHandle f, int64_t* size) override { return real_.Size(f, size); }
  bool Flush(plat::FileHandle f) override { return !Fail() && real_.Flush(f); }
  bool Close(plat::FileHandle f) override {
    // The file is closed even when a failure is reported. A handle left open could keep the file
    // from being deleted, and the test would then blame the composer for the leftover.
    bool ok = real_.Close(f);
    return !Fail() && ok;
  }
  bool Delete(const std::string& path) override { return real_.Delete(path); }
  bool CreateFolder(const std::string& path) override { return real_.CreateFolder(path); }
  bool Replace(const std::string& from, const std::string& to) override {
    return !Fail() && real_.Replace(from, to);
  }
  bool Find(const std::string& folder, const std::string& extension,
            const std::function<bool(const std::string& name)>& each) override {
    // Counted apart from the other calls, so that a test can require that the folder is never
    // listed.
    ++finds;
    if (Fail()) return false;
    return real_.Find(folder, extension, each);
  }
  int finds = 0;

 private:
  bool Fail() {
    // Compares for equality, so exactly one call fails and the ones after it work again.
    if (++calls_ != fail_at_) return false;
    // The caller finds an error code, as it would after a real failure.
    plat::SetLastError(5);
    return true;
  }
  // Taken directly from the real layer: once this object is installed with SetFiles, forwarded
  // calls must reach the disk and not come back here.
  plat::FileSystem& real_ = plat::RealFiles();
  int fail_at_;
  int calls_ = 0;
};

// Fails each file operation of a three-part message in turn: the result is
// false with one error line and nothing left in the folder, or true with
// every part whole under its name.
TEST_F(Spool, NoFaultLeavesAHalfWrittenFile) {
  bool completed = false;
  // The number of calls need not be known: the sweep ends with the first round in which the
  // failing call is never reached. The limit of 100 only stops a runaway loop, and the check after
  // the loop then reports it.
  for (int fail_at = 1; !completed && fail_at < 100; ++fail_at) {
    SCOPED_TRACE(::testing::Message() << "failing call " << fail_at);
    testutil::TempDir dir;
    core::CopyText(s_.config.DataDir, dir.path().c_str());
    intake::ResetSpoolCounter(0);
    testutil::LogCapture log;
    FailingFiles files(fail_at);
    // 400 bytes with the "B:", so the parts hold 160, 160 and 80.
    ParsedMessage m = BodyMessage(398, 3);
    // Installed around ComposeSms alone, so that the test's own listing and reading neither count
    // as calls nor meet the fault.
    plat::SetFiles(&files);
    bool ok = intake::ComposeSms(s_, m);
    plat::SetFiles(nullptr);
    // With N calls in a clean run, rounds 1 to N each break one of them, and round N + 1 counts
    // only N calls and ends the sweep.
    completed = files.calls() < fail_at;  // nothing failed: the sweep is done

    std::vector<std::string> names = testutil::ListDir(dir.path());
    // A fault may be survived, so either result is accepted, but it has to agree with both the log
    // and the folder.
    if (ok) {
      EXPECT_TRUE(log.Lines().empty()) << log.Joined();
      EXPECT_EQ(3u, names.size());
    } else {
      EXPECT_EQ(1u, log.Lines().size()) << log.Joined();
      EXPECT_TRUE(names.empty()) << "a failed message leaves no part behind";
    }
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(Name(static_cast<int>(i)), names[i]);
      EXPECT_EQ(text_.substr(i * 160, 160), testutil::ReadFile(dir.File(names[i]))) << names[i];
    }
  }
  EXPECT_TRUE(completed);
}

// Spooling a message costs the same whatever waits in the folder: it never
// lists the folder, and once every name is found taken the next messages of
// the visit fail at once instead of trying all of them again.
TEST_F(Spool, CostDoesNotGrowWithTheQueue) {
  struct Case {
    const char* name;
    int waiting;  // files 000 to waiting - 1 are there already
    int counter;
  } cases[] = {
      {"empty folder", 0, 0},
      {"900 files waiting", 900, 900},
  };
  std::vector<int> calls;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    core::CopyText(s_.config.DataDir, dir.path().c_str());
    for (int n = 0; n < c.waiting; ++n) testutil::WriteFile(dir.File(Name(n)), "waiting SMS");
    intake::ResetSpoolCounter(c.counter);
    // No call number is ever -1, so this one only counts.
    FailingFiles files(-1);
    plat::SetFiles(&files);
    bool ok = true;
    // Compose stands before the && so that it runs every time, even after a failure. Twenty
    // messages of two parts take 40 names, 900 to 939 in the second case, so neither case meets a
    // taken name or the end at 999.
    for (int i = 0; i < 20; ++i) ok = Compose(BodyMessage(300, 2)) && ok;
    plat::SetFiles(nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(files.finds, 0);
    calls.push_back(files.calls());
  }
  // The same work must cost the same number of file calls, whether 0 or 900 files are waiting.
  EXPECT_EQ(calls[0], calls[1]);

  // A full folder: the first message searches every name, the rest of the
  // visit does not search again.
  core::CopyText(s_.config.DataDir, dir_.path().c_str());
  for (int n = 0; n < 1000; ++n) Occupy(n);
  testutil::LogCapture log;
  FailingFiles files(-1);
  plat::SetFiles(&files);
  EXPECT_FALSE(Compose(BodyMessage(10, 1)));
  const int first = files.calls();
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(Compose(BodyMessage(10, 1)));
  plat::SetFiles(nullptr);
  // Each of the 1000 names has to be tried at least once before the folder counts as full.
  EXPECT_GE(first, 1000);
  // The 50 messages that follow must not make a single counted file call.
  EXPECT_EQ(files.calls(), first);
  // Each failed message still writes its own error line, 1 for the first and 50 for the rest.
  EXPECT_EQ(log.Lines().size(), 51u);
}

}  // namespace
