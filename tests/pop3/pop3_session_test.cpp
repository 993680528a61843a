// Mailbox visits against the scripted server: one table of dialogues with
// the exact commands the client must send, the log lines it must write and
// the identifier file and SMS files it must leave; then the failures a
// dialogue cannot show (sockets, files, the clock) one by one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/event_log.h"
#include "intake/composer.h"
#include "intake/message_window.h"
#include "intake/pop3_session.h"
#include "pop3_fixtures.h"
#include "support/script_server.h"
#include "support/test_util.h"

namespace {

using pop3test::IdFile;
using pop3test::StoredId;
using testutil::Expect;
using testutil::Script;
using testutil::ScriptServer;
using testutil::ScriptStep;
using testutil::Send;

// The time in it is the one FixedClock reports, so this first line is the same in every run. Tests
// that compare a whole log put it in front of the lines they expect.
const char kStart[] = "09:05:07: checking for new mail ...";
const char kUser[] = "bob";
// Login and kLogin spell out this password and the user name as literals, so a change here must be
// made there as well. Check also searches each captured log line for this text.
const char kPassword[] = "s3cret-Pw";

// A message as the server sends it after its TOP status line.
std::string Message(const std::string& subject, const std::string& body) {
  // Closes the body with a line end and then the end mark: Message("two", "second") ends in
  // "second\r\n.\r\n". Nothing is dot-stuffed here, so a body line that begins with a dot has to
  // be passed already doubled, and a body line of a single dot would end the message early.
  return "From: Ann <ann@example.org>\r\nSubject: " + subject + "\r\n\r\n" + body + "\r\n.\r\n";
}

// The server speaks first, hence a Send for the greeting; each later step pairs a command with its
// answer. The ok text goes into all three positive replies, so Login("+ok") runs the whole login
// with a lower-case status.
Script Login(const std::string& ok = "+OK") {
  return {Send(ok + " POP3 ready\r\n"), Expect("USER bob", ok + "\r\n"),
          Expect("PASS s3cret-Pw", ok + " logged in\r\n")};
}

// The first script is taken by value and extended, so shared ones such as kQuit or a case's common
// steps stay as they are. Nested calls join login, middle part and QUIT into one script for a
// single connection.
Script Then(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The client closes right after QUIT, so nothing is answered.
const Script kQuit = {Expect("QUIT", "")};
// What the server has received once both login commands were sent. Cases refused at the greeting
// or at USER cannot use it and spell out their shorter wire text.
const std::string kLogin = "USER bob\r\nPASS s3cret-Pw\r\n";

// The SMS files of a folder, in name order, as texts.
std::vector<std::string> SmsFiles(const testutil::TempDir& dir) {
  // A test can index the result only because the order is that of the names, which follow the
  // spool counter: an SMS spooled later comes later in the list.
  std::vector<std::string> out;
  for (const auto& name : testutil::ListDir(dir.path())) {
    // The length test comes first because size() - 4 would wrap round for a shorter name and make
    // substr throw. It also passes over a file called just ".sms".
    if (name.size() > 4 && name.substr(name.size() - 4) == ".sms")
      out.push_back(testutil::ReadFile(dir.File(name)));
  }
  return out;
}

// wire and failures are filled in only when the visit had a server and was its last one. Otherwise
// they stay empty, and a test must ask the server itself, as those with several visits do.
struct Outcome {
  bool result = false;
  std::vector<std::string> log;
  std::string wire;
  std::vector<std::string> failures;
};

// One visit of the mailbox behind server (or of the server text given).
// With last false the server has further connections to serve, so it is not
// waited for.
Outcome Visit(core::Settings& s, ScriptServer* server, const std::string& server_text = "",
              bool last = true, uint64_t tick_step = 0, int still = 0) {
  uint32_t err = 0;
  plat::Net().Startup(&err);
  pop3test::ClockScope clock(tick_step, still);
  testutil::LogCapture log;
  Outcome o;
  const std::string address = server ? server->Address() : server_text;
  o.result = intake::FetchNewMail(s, kUser, kPassword, address.c_str());
  o.log = log.Lines();
  if (server && last) {
    server->Wait();
    o.wire = server->Received(server->Accepted() ? server->Accepted() - 1 : 0);
    o.failures = server->Failures();
  }
  return o;
}

// One row of the table, played by Check. An absent optional and an empty list differ: stored
// absent means no file before the visit, while ids absent means the file must be byte for byte as
// before, or still missing. An ids list without entries demands that the old records are gone.
struct Dialogue {
  const char* name;
  Script script;
  std::optional<std::vector<std::string>> stored;  // the "uidl" file before; none: no file
  bool result;
  // Check compares this with everything the server received on the connection, login included, so
  // rows begin it with kLogin or with the commands sent up to the refusal.
  std::string wire;              // after USER and PASS unless it starts with "USER" or is short
  std::vector<std::string> log;  // after the start line
  std::optional<std::vector<StoredId>> ids;  // the "uidl" file after; none: as it was
  std::vector<std::string> sms;
};

// A one-message visit whose message arrives in two pieces, the second one
// the last tail bytes of the end mark.
Script SplitEnd(size_t tail) {
  const std::string reply = "+OK\r\n" + Message("split", "end");
  return Then(
      Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n.\r\n"),
                     Expect("TOP 1 400", reply).Chunks({reply.size() - tail, tail}).Gap(50)}),
      kQuit);
}

// Wine's recv mostly answers a reset with 0, as for an orderly end, and
// now and then with the reset error, depending on when the reset arrives
// (Windows and Linux report the reset as an error).
#if defined(_WIN32)
const char kResetLine[] = "Error, code *: Failed to receive data from the server*";
#else
const char kResetLine[] = "Error, code *: Failed to receive data from the server";
#endif

// GoogleTest finds this by argument-dependent lookup and prints the case name for a failed
// parameter instead of its raw bytes. It therefore has to stay in the namespace of Dialogue.
void PrintTo(const Dialogue& d, std::ostream* os) {
  *os << d.name;
}

// Rows are plain aggregates, filled in the order of the fields: name, script, stored, result,
// wire, log, ids, sms. The second row is also taken by its index in
// DeliveryKnobsDoNotChangeTheOutcome, so a new row must not go in before it. Names must still
// differ after CaseName has replaced their punctuation.
std::vector<Dialogue> Dialogues() {
  // The two sides of the line limit. "1 " and 125 characters make 127, which is refused as
  // unreadable; "1 " and 124 make 126, which is accepted. The identifier accepted is then stored
  // as its first 64 characters, and a stored identifier of those 64 is recognised as the same
  // message.
  const std::string id125(125, 'u'), id124(124, 'v');
  // Shared by the first three rows, which differ in what is stored beforehand: with "a" only TOP 2
  // is sent, with no file both messages are fetched, and with "b" and "a" neither is.
  const Script two = {Expect("STAT", "+OK 2 320\r\n"),
                      Expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n")};
  // In ids the flag is 1 for a message first seen at this visit and 0 for one known before; the
  // number is the one in the server's listing, so stored "b", "a" come back as a = 1, b = 2. In
  // the log "downloading message" counts fetches instead: TOP 2 as the first fetch is message 1.
  // "new messages" leaves out refused messages but includes one whose transfer broke off, hence 2
  // where only one was stored.
  return {
      {"one new of two",
       Then(Then(Login(), two),
            Then({Expect("TOP 2 400", "+OK\r\n" + Message("two", "second"))}, kQuit)),
       std::vector<std::string>{"a"},
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 2 400\r\nQUIT\r\n",
       {"downloading message 1", "new messages: 1"},
       std::vector<StoredId>{{0, 1, "a"}, {1, 2, "b"}},
       {"S:two\nB:second\n"}},
      {"first visit fetches all",
       Then(Then(Login(), two), Then({Expect("TOP 1 400", "+OK\r\n" + Message("one", "first")),
                                      Expect("TOP 2 400", "+OK\r\n" + Message("two", "second"))},
                                     kQuit)),
       std::nullopt,
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nTOP 2 400\r\nQUIT\r\n",
       {"downloading message 1", "downloading message 2", "new messages: 2"},
       std::vector<StoredId>{{1, 1, "a"}, {1, 2, "b"}},
       {"S:one\nB:first\n", "S:two\nB:second\n"}},
      {"nothing new rewrites the file",
       Then(Then(Login(), two), kQuit),
       std::vector<std::string>{"b", "a"},
       false,
       kLogin + "STAT\r\nUIDL\r\nQUIT\r\n",
       {"no new mail"},
       std::vector<StoredId>{{0, 1, "a"}, {0, 2, "b"}},
       {}},
      {"identifiers that left the server are dropped",
       Then(Then(Login(), {Expect("STAT", "+OK 1 100\r\n"), Expect("UIDL", "+OK\r\n3 c\r\n.\r\n")}),
            kQuit),
       std::vector<std::string>{"a", "b", "c"},
       false,
       kLogin + "STAT\r\nUIDL\r\nQUIT\r\n",
       {"no new mail"},
       std::vector<StoredId>{{0, 3, "c"}},
       {}},
      {"lower-case status",
       Then(
           Then(Login("+ok"), {Expect("STAT", "+oK 1 9\r\n"), Expect("UIDL", "+Ok\r\n1 a\r\n.\r\n"),
                               Expect("TOP 1 400", "+ok\r\n" + Message("hi", "there"))}),
           kQuit),
       std::nullopt,
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nQUIT\r\n",
       {"downloading message 1", "new messages: 1"},
       std::vector<StoredId>{{1, 1, "a"}},
       {"S:hi\nB:there\n"}},
      {"greeting refused",
       Then({Send("-ERR busy\r\n")}, kQuit),
       std::vector<std::string>{"a"},
       false,
       "QUIT\r\n",
       {"Error, code 0: Failed to open mailbox", "no new mail"},
       std::nullopt,
       {}},
      {"no greeting at all",
       {testutil::Close()},
       std::vector<std::string>{"a"},
       false,
       "QUIT\r\n",
       {"Error, code 0: Failed to open mailbox", "no new mail"},
       std::nullopt,
       {}},
      {"user refused: no password sent",
       Then({Send("+OK\r\n"), Expect("USER bob", "-ERR no such user\r\n")}, kQuit),
       std::nullopt,
       false,
       "USER bob\r\nQUIT\r\n",
       {"Error, code 0: Failed to open mailbox: -ERR no such user", "no new mail"},
       std::nullopt,
       {}},
      {"password refused",
       Then({Send("+OK\r\n"), Expect("USER bob", "+OK\r\n"),
             Expect("PASS s3cret-Pw", "-ERR [AUTH] wrong\r\n")},
            kQuit),
       std::nullopt,
       false,
       kLogin + "QUIT\r\n",
       {"Error, code 0: Failed to open mailbox: -ERR [AUTH] wrong", "no new mail"},
       std::nullopt,
       {}},
      // Some servers repeat the command they refuse; the log keeps the
      // reply but never the password.
      {"password echoed in the refusal",
       Then({Send("+OK\r\n"), Expect("USER bob", "+OK\r\n"),
             Expect("PASS s3cret-Pw", "-ERR bad command \"PASS s3cret-Pw\" (s3cret-Pw)\r\n")},
            kQuit),
       std::nullopt,
       false,
       kLogin + "QUIT\r\n",
       {"Error, code 0: Failed to open mailbox: -ERR bad command \"PASS *********\" (*********)",
        "no new mail"},
       std::nullopt,
       {}},
      {"stat refused",
       Then(Then(Login(), {Expect("STAT", "-ERR locked\r\n")}), kQuit),
       std::vector<std::string>{"a"},
       false,
       kLogin + "STAT\r\nQUIT\r\n",
       {"Error, code 0: Failed to read number of messages: -ERR locked", "no new mail"},
       std::nullopt,
       {}},
      {"empty mailbox ends before the listing",
       Then(Then(Login(), {Expect("STAT", "+OK 0 0\r\n")}), kQuit),
       std::vector<std::string>{"a"},
       false,
       kLogin + "STAT\r\nQUIT\r\n",
       {"no new mail"},
       std::nullopt,
       {}},
      {"stat without a count goes on to the listing",
       Then(Then(Login(), {Expect("STAT", "+OK\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n.\r\n")}),
            kQuit),
       std::vector<std::string>{"a"},
       false,
       kLogin + "STAT\r\nUIDL\r\nQUIT\r\n",
       {"no new mail"},
       std::vector<StoredId>{{0, 1, "a"}},
       {}},
      {"empty listing saves an empty file",
       Then(Then(Login(), {Expect("STAT", "+OK 3 0\r\n"), Expect("UIDL", "+OK\r\n.\r\n")}), kQuit),
       std::vector<std::string>{"a"},
       false,
       kLogin + "STAT\r\nUIDL\r\nQUIT\r\n",
       {"no new mail"},
       std::vector<StoredId>{},
       {}},
      {"uidl refused",
       Then(
           Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "-ERR not supported\r\n")}),
           kQuit),
       std::vector<std::string>{"a"},
       false,
       kLogin + "STAT\r\nUIDL\r\nQUIT\r\n",
       {"Error, code 0: Failed to get UIDL on message: -ERR not supported", "no new mail"},
       std::nullopt,
       {}},
      {"listing line without a space",
       Then(Then(Login(),
                 {Expect("STAT", "+OK 2 1\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n2\r\n.\r\n")}),
            kQuit),
       std::vector<std::string>{"x"},
       false,
       kLogin + "STAT\r\nUIDL\r\nQUIT\r\n",
       {"Error, code 0: Failed to parse uidl line", "no new mail"},
       std::nullopt,
       {}},
      {"listing line longer than the line buffer",
       Then(Then(Login(), {Expect("STAT", "+OK 1 1\r\n"),
                           Expect("UIDL", "+OK\r\n1 " + id125 + "\r\n.\r\n")}),
            kQuit),
       std::vector<std::string>{"x"},
       false,
       kLogin + "STAT\r\nUIDL\r\nQUIT\r\n",
       {"Error, code 0: Failed to read uidl line", "no new mail"},
       std::nullopt,
       {}},
      {"listing line that just fits, identifier cut to 64",
       Then(Then(Login(), {Expect("STAT", "+OK 1 1\r\n"),
                           Expect("UIDL", "+OK\r\n1 " + id124 + "\r\n.\r\n")}),
            kQuit),
       std::vector<std::string>{id124.substr(0, 64)},
       false,
       kLogin + "STAT\r\nUIDL\r\nQUIT\r\n",
       {"no new mail"},
       std::vector<StoredId>{{0, 1, id124.substr(0, 64)}},
       {}},
      {"listing cut off",
       Then(Login(),
            {Expect("STAT", "+OK 2 1\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n2 b").CloseAfterReply()}),
       std::vector<std::string>{"x"},
       false,
       kLogin + "STAT\r\nUIDL\r\nQUIT\r\n",
       {"Error, code 0: Failed to read uidl line", "no new mail"},
       std::nullopt,
       {}},
      // The end mark cut after its "." and before it: found either way.
      {"end mark split after its dot",
       SplitEnd(2),
       std::nullopt,
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nQUIT\r\n",
       {"downloading message 1", "new messages: 1"},
       std::vector<StoredId>{{1, 1, "a"}},
       {"S:split\nB:end\n"}},
      {"end mark split before its dot",
       SplitEnd(3),
       std::nullopt,
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nQUIT\r\n",
       {"downloading message 1", "new messages: 1"},
       std::vector<StoredId>{{1, 1, "a"}},
       {"S:split\nB:end\n"}},
      {"dot-stuffed lines are unstuffed",
       Then(Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n.\r\n"),
                           Expect("TOP 1 400", "+OK\r\n" + Message("dots", "..\r\n..x\r\n...y"))}),
            kQuit),
       std::nullopt,
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nQUIT\r\n",
       {"downloading message 1", "new messages: 1"},
       std::vector<StoredId>{{1, 1, "a"}},
       {"S:dots\nB:.\n.x\n..y\n"}},
      {"a message without lines",
       Then(Then(Login(), {Expect("STAT", "+OK 1 0\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n.\r\n"),
                           Expect("TOP 1 400", "+OK\r\n.\r\n")}),
            kQuit),
       std::nullopt,
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nQUIT\r\n",
       {"downloading message 1", "new messages: 1"},
       std::vector<StoredId>{{1, 1, "a"}},
       {"S:\nB:"}},
      {"connection closed in mid-message",
       Then(Login(), {Expect("STAT", "+OK 2 1\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n"),
                      Expect("TOP 1 400", "+OK\r\n" + Message("one", "first")),
                      Expect("TOP 2 400", "+OK\r\n" + Message("two", "second")).CloseAfter(30)}),
       std::vector<std::string>{"x"},
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nTOP 2 400\r\nQUIT\r\n",
       {"downloading message 1", "downloading message 2",
        "Error, code *: Failed to receive data from the server: connection was closed",
        "new messages: 2"},
       // What was spooled counts as seen; the message cut off does not.
       std::vector<StoredId>{{1, 1, "a"}},
       {"S:one\nB:first\n"}},
      {"connection reset in mid-message",
       Then(Login(),
            {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n.\r\n"),
             Expect("TOP 1 400", "+OK\r\n" + Message("one", "first")).CloseAfter(30).Reset()}),
       std::vector<std::string>{"x"},
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\n",
       {"downloading message 1", kResetLine, "new messages: 1"},
       std::vector<StoredId>{},
       {}},
      // A refused message holds back neither the ones before it nor the
      // ones after it, and stays unseen itself.
      {"third of five refused",
       Then(Then(Login(),
                 {Expect("STAT", "+OK 6 1\r\n"),
                  Expect("UIDL", "+OK\r\n1 old\r\n2 m2\r\n3 m3\r\n4 m4\r\n5 m5\r\n6 m6\r\n.\r\n"),
                  Expect("TOP 2 400", "+OK\r\n" + Message("2", "b")),
                  Expect("TOP 3 400", "+OK\r\n" + Message("3", "c")),
                  Expect("TOP 4 400", "-ERR no such message\r\n"),
                  Expect("TOP 5 400", "+OK\r\n" + Message("5", "e")),
                  Expect("TOP 6 400", "+OK\r\n" + Message("6", "f"))}),
            kQuit),
       std::vector<std::string>{"old"},
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 2 400\r\nTOP 3 400\r\nTOP 4 400\r\nTOP 5 400\r\nTOP 6 "
                "400\r\nQUIT\r\n",
       {"downloading message 1", "downloading message 2", "downloading message 3",
        "downloading message 4", "Error, code 0: Failed to retrieve message: -ERR no such message",
        "new messages: 4"},
       std::vector<StoredId>{{0, 1, "old"}, {1, 2, "m2"}, {1, 3, "m3"}, {1, 5, "m5"}, {1, 6, "m6"}},
       {"S:2\nB:b\n", "S:3\nB:c\n", "S:5\nB:e\n", "S:6\nB:f\n"}},
      {"every refusal in one error line",
       Then(Then(Login(), {Expect("STAT", "+OK 3 1\r\n"),
                           Expect("UIDL", "+OK\r\n1 m1\r\n2 m2\r\n3 m3\r\n.\r\n"),
                           Expect("TOP 1 400", "-ERR [SYS/TEMP] busy\r\n"),
                           Expect("TOP 2 400", "-ERR gone\r\n"),
                           Expect("TOP 3 400", "+OK\r\n" + Message("3", "c"))}),
            kQuit),
       std::nullopt,
       true,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nTOP 2 400\r\nTOP 3 400\r\nQUIT\r\n",
       {"downloading message 1",
        "Error, code 0: Failed to retrieve message: -ERR [SYS/TEMP] busy (2 messages)",
        "new messages: 1"},
       std::vector<StoredId>{{1, 3, "m3"}},
       {"S:3\nB:c\n"}},
      // A refusal longer than the reply buffer leaves its rest on the line:
      // the next command would read it as its answer, so the visit ends.
      {"refusal too long for the buffer",
       Then(Then(Login(),
                 {Expect("STAT", "+OK 2 1\r\n"), Expect("UIDL", "+OK\r\n1 m1\r\n2 m2\r\n.\r\n"),
                  Expect("TOP 1 400", "-ERR " + std::string(9000, 'e') + "\r\n")}),
            kQuit),
       std::nullopt,
       false,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nQUIT\r\n",
       {("Error, code 0: Failed to retrieve message: -ERR " + std::string(8186, 'e'))
            .substr(0, core::kLogLineChars),
        "no new mail"},
       std::vector<StoredId>{},
       {}},
      // Server text reaches the log without what a terminal would obey.
      {"terminal escapes in a refusal",
       Then({Send("+OK\r\n"), Expect("USER bob", "-ERR \x1b]0;owned\x07\x1b[2Jno\tuser\r\n")},
            kQuit),
       std::nullopt,
       false,
       "USER bob\r\nQUIT\r\n",
       {"Error, code 0: Failed to open mailbox: -ERR  ]0;owned  [2Jno user", "no new mail"},
       std::nullopt,
       {}},
      {"terminal escapes in a refused message",
       Then(Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "+OK\r\n1 m1\r\n.\r\n"),
                           Expect("TOP 1 400", "-ERR \x1b[31mred\x1b[0m\r\x1b[K\x7f \r\n")}),
            kQuit),
       std::nullopt,
       false,
       kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nQUIT\r\n",
       {"Error, code 0: Failed to retrieve message: -ERR  [31mred [0m  [K", "no new mail"},
       std::vector<StoredId>{},
       {}},
  };
}

// GoogleTest builds a new fixture for each test, so folder and settings start fresh. Tests that
// loop over cases within one fixture have to renew by themselves what a case leaves behind, with a
// folder of their own or by writing the "uidl" file again.
class Pop3Session : public ::testing::Test {
 protected:
  void SetUp() override {
    pop3test::PrepareSettings(s_, dir_.path());
    // The counter belongs to no object and would run on from one test to the next. Starting it at
    // 0 makes the file names predictable: the first SMS is 000.sms and the second 001.sms, which
    // AMessageThatCannotBeSpooledStaysUnseen relies on.
    intake::ResetSpoolCounter(0);
  }
  // Plays one row from start to end; the server must have been built from the script of the same
  // row. The checks are EXPECTs, not ASSERTs, so one run shows everything that differs: a wrong
  // command, for example, together with the files it led to.
  void Check(const Dialogue& d, ScriptServer& server) {
    if (d.stored) testutil::WriteFile(dir_.File("uidl"), IdFile(*d.stored));
    // Built by the same function as the file just written, so the later comparison covers all
    // bytes of it.
    const std::string before = d.stored ? IdFile(*d.stored) : std::string();
    Outcome o = Visit(s_, &server);
    // These are the server's own complaints about the dialogue. They come first since a departure
    // from the script usually explains the differences reported after it.
    EXPECT_EQ(o.failures, std::vector<std::string>{});
    EXPECT_EQ(o.result, d.result);
    EXPECT_EQ(o.wire, d.wire);
    std::vector<std::string> log = {kStart};
    log.insert(log.end(), d.log.begin(), d.log.end());
    EXPECT_TRUE(pop3test::SameLog(log, o.log)) << "expected\n"
                                               << pop3test::Show(log) << "got\n"
                                               << pop3test::Show(o.log);
    // Applied to every row and not just to the one with the echoed password, so that a new error
    // text that carries the command would show up in whichever row reaches it.
    for (const auto& line : o.log) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    // Three outcomes: records to compare, a file that must not have been touched, or no file at
    // all. The second compares raw bytes, which is stricter than ReadIds, as that skips an
    // incomplete record at the end and whatever follows the terminator of an identifier.
    if (d.ids) {
      EXPECT_EQ(pop3test::ReadIds(dir_.File("uidl")), *d.ids);
    } else if (d.stored) {
      EXPECT_EQ(testutil::ReadFile(dir_.File("uidl")), before);
    } else {
      EXPECT_FALSE(testutil::FileExists(dir_.File("uidl")));
    }
    EXPECT_EQ(SmsFiles(dir_), d.sms);
    // Neither working file may remain, however the visit ended: refused, broken off or complete.
    EXPECT_FALSE(testutil::FileExists(dir_.File("recv.tmp")));
    EXPECT_FALSE(testutil::FileExists(dir_.File("uidl.tmp")));
  }

  testutil::TempDir dir_;
  // Holds the folder's path as copied text, so a test that works in another folder has to call
  // PrepareSettings again before its visit; otherwise the files would still go to dir_.
  core::Settings s_;
};

// A class of its own, so that the parameter applies to the table alone: TEST_F tests on
// Pop3Session share the set-up and Check but are not repeated for each dialogue.
class Pop3Dialogue : public Pop3Session, public ::testing::WithParamInterface<Dialogue> {};

TEST_P(Pop3Dialogue, Plays) {
  ScriptServer server(GetParam().script);
  Check(GetParam(), server);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique. "user refused: no password sent" becomes "user_refused__no_password_sent"; two rows that
// differ only in punctuation would clash.
std::string CaseName(const ::testing::TestParamInfo<Dialogue>& info) {
  std::string name;
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // have.
  for (const char* p = info.param.name; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, Pop3Dialogue, ::testing::ValuesIn(Dialogues()), CaseName);

// The same visit whichever way the server's bytes are cut up or ended.
TEST_F(Pop3Session, DeliveryKnobsDoNotChangeTheOutcome) {
  struct Knob {
    const char* name;
    std::function<void(ScriptStep&)> apply;
  };
  // Each entry alters how a step delivers its reply, not what the reply says, so commands, records
  // and SMS texts must come out the same. Single bytes split each line end and the end mark; bare
  // line feeds take away the carriage returns.
  const std::vector<Knob> knobs = {
      {"single bytes", [](ScriptStep& st) { st.Bytewise(); }},
      {"pieces of 3", [](ScriptStep& st) { st.Chunks({3}).Gap(1); }},
      {"bare line feeds", [](ScriptStep& st) { st.LfOnly(); }},
      {"bare line feeds, single bytes", [](ScriptStep& st) { st.LfOnly().Bytewise(); }},
  };
  // This test does not go through Check, so the row has to suit it: nothing stored beforehand,
  // since no "uidl" file is written here, and an ids list that is present, since it is
  // dereferenced below.
  const Dialogue base = Dialogues()[1];  // first visit fetches all
  for (const auto& knob : knobs) {
    SCOPED_TRACE(knob.name);
    // Without a new folder for each knob, the identifiers stored by the first pass would leave the
    // later ones with nothing new to fetch.
    testutil::TempDir dir;
    pop3test::PrepareSettings(s_, dir.path());
    intake::ResetSpoolCounter(0);
    // A copy, so that the changes of one knob do not add up with those of the next.
    Script script = base.script;
    for (auto& st : script) knob.apply(st);
    ScriptServer server(script);
    Outcome o = Visit(s_, &server);
    EXPECT_EQ(o.failures, std::vector<std::string>{});
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.wire, base.wire);
    EXPECT_EQ(pop3test::ReadIds(dir.File("uidl")), *base.ids);
    EXPECT_EQ(SmsFiles(dir), base.sms);
  }
}

// A visit that breaks off stores what it spooled, so the next one fetches
// only the messages it did not get through, and forwards nothing twice.
TEST_F(Pop3Session, AfterABrokenVisitTheNextFetchesOnlyTheRest) {
  const std::string listing = "+OK\r\n1 m1\r\n2 m2\r\n3 m3\r\n4 m4\r\n5 m5\r\n.\r\n";
  Script first = Then(Login(), {Expect("STAT", "+OK 5 1\r\n"), Expect("UIDL", listing),
                                Expect("TOP 1 400", "+OK\r\n" + Message("1", "a")),
                                Expect("TOP 2 400", "+OK\r\n" + Message("2", "b")),
                                Expect("TOP 3 400", "+OK\r\n" + Message("3", "c")).CloseAfter(12)});
  // Expects TOP 3 to 5 only. If the client asked again for message 1 or 2, the command would not
  // match the script and would show up in Failures().
  Script second = Login();
  second.push_back(Expect("STAT", "+OK 5 1\r\n"));
  second.push_back(Expect("UIDL", listing));
  for (int i = 3; i <= 5; ++i) {
    second.push_back(
        Expect("TOP " + std::to_string(i) + " 400", "+OK\r\n" + Message(std::to_string(i), "x")));
  }
  second.push_back(kQuit[0]);
  // One script for each connection, in the order in which they are made.
  ScriptServer server(std::vector<Script>{first, second});
  // Not the last visit, so the outcome carries no wire text; both connections are examined after
  // the second one, when the server has been waited for.
  Outcome a = Visit(s_, &server, "", false);
  EXPECT_TRUE(a.result);
  // Message 3 was asked for but not received whole, so it is missing here just like 4 and 5, which
  // were never requested.
  EXPECT_EQ(pop3test::ReadIds(dir_.File("uidl")),
            (std::vector<StoredId>{{1, 1, "m1"}, {1, 2, "m2"}}));
  Outcome b = Visit(s_, &server);
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  // QUIT is there although the first script has no step for it: the client says it even after the
  // connection broke off within a message.
  EXPECT_EQ(server.Received(0),
            kLogin + "STAT\r\nUIDL\r\nTOP 1 400\r\nTOP 2 400\r\nTOP 3 400\r\nQUIT\r\n");
  EXPECT_EQ(server.Received(1),
            kLogin + "STAT\r\nUIDL\r\nTOP 3 400\r\nTOP 4 400\r\nTOP 5 400\r\nQUIT\r\n");
  EXPECT_EQ(b.log.back(), "new messages: 3");
  EXPECT_EQ(pop3test::ReadIds(dir_.File("uidl")).size(), 5u);
  EXPECT_EQ(SmsFiles(dir_).size(), 5u);  // each message once
}

// Identifiers as long as RFC 1939 allows (70 characters) stay apart when
// they differ only after the 64th; and one of exactly 64 characters, whose
// field has no terminator, is known again at the next visit with another
// record right behind it in the file (a comparison that ran on to a zero
// byte would read into that record, whose new flag is 1).
TEST_F(Pop3Session, LongIdentifiersOverThreeVisits) {
  const std::string id64 = std::string(63, 'a') + "Z";
  const std::string long1 = std::string(64, 'L') + "-one-1";
  const std::string long2 = std::string(64, 'L') + "-two-2";
  ASSERT_EQ(long1.size(), 70u);
  const std::string three = "+OK\r\n1 " + id64 + "\r\n2 " + long1 + "\r\n3 next\r\n";
  const std::string four = three + "4 " + long2 + "\r\n.\r\n";
  Script first = Then(Login(), {Expect("STAT", "+OK 3 1\r\n"), Expect("UIDL", three + ".\r\n"),
                                Expect("TOP 1 400", "+OK\r\n" + Message("1", "a")),
                                Expect("TOP 2 400", "+OK\r\n" + Message("2", "b")),
                                Expect("TOP 3 400", "+OK\r\n" + Message("3", "c"))});
  first.push_back(kQuit[0]);
  Script second = Then(Login(), {Expect("STAT", "+OK 4 1\r\n"), Expect("UIDL", four),
                                 Expect("TOP 4 400", "+OK\r\n" + Message("4", "d"))});
  second.push_back(kQuit[0]);
  Script third = Then(Login(), {Expect("STAT", "+OK 4 1\r\n"), Expect("UIDL", four)});
  third.push_back(kQuit[0]);
  ScriptServer server(std::vector<Script>{first, second, third});
  EXPECT_TRUE(Visit(s_, &server, "", false).result);
  EXPECT_TRUE(Visit(s_, &server, "", false).result);
  Outcome c = Visit(s_, &server);
  EXPECT_FALSE(c.result);
  EXPECT_EQ(c.log.back(), "no new mail");
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  EXPECT_EQ(server.Received(1), kLogin + "STAT\r\nUIDL\r\nTOP 4 400\r\nQUIT\r\n");
  EXPECT_EQ(server.Received(2), kLogin + "STAT\r\nUIDL\r\nQUIT\r\n");
  EXPECT_EQ(SmsFiles(dir_).size(), 4u);  // each message once
  // The file: the 64-character identifier as it always was, the long ones
  // in their packed form.
  const std::string file = testutil::ReadFile(dir_.File("uidl"));
  ASSERT_EQ(file.size(), 4 * sizeof(intake::UidlRecord));
  intake::UidlRecord r;
  std::memcpy(&r, file.data(), sizeof r);
  EXPECT_EQ(std::string(r.Id, sizeof r.Id), id64);
  for (size_t n : {1u, 3u}) {
    std::memcpy(&r, file.data() + n * sizeof r, sizeof r);
    EXPECT_EQ(static_cast<unsigned char>(r.Id[0]), 0x86u) << n;
    EXPECT_EQ(intake::UidlIdText(r), n == 1 ? long1 : long2);
  }
}

// A message the server refuses at every visit is tried again at each, with
// one error line a visit, and holds back nothing: the others go out once.
TEST_F(Pop3Session, AMessageRefusedAtEveryVisitIsTriedAgainAlone) {
  const std::string listing = "+OK\r\n1 m1\r\n2 m2\r\n3 m3\r\n.\r\n";
  Script first = Then(Login(), {Expect("STAT", "+OK 3 1\r\n"), Expect("UIDL", listing),
                                Expect("TOP 1 400", "+OK\r\n" + Message("one", "a")),
                                Expect("TOP 2 400", "-ERR cannot read message\r\n"),
                                Expect("TOP 3 400", "+OK\r\n" + Message("three", "c"))});
  first.push_back(kQuit[0]);
  Script again = Then(Login(), {Expect("STAT", "+OK 3 1\r\n"), Expect("UIDL", listing),
                                Expect("TOP 2 400", "-ERR cannot read message\r\n")});
  again.push_back(kQuit[0]);
  // The same script serves the second and third connection, as nothing about the refused message
  // may change from one visit to the next.
  ScriptServer server(std::vector<Script>{first, again, again});
  for (int visit = 0; visit < 3; ++visit) {
    SCOPED_TRACE(visit);
    // Only the third visit exhausts the server, so only there is it waited for.
    Outcome o = Visit(s_, &server, "", visit == 2);
    int errors = 0;
    // rfind with position 0 can match only at the start of the line, so the sum counts lines that
    // begin with "Error" and not those that merely contain it.
    for (const auto& line : o.log) errors += line.rfind("Error", 0) == 0;
    EXPECT_EQ(errors, 1) << pop3test::Show(o.log);
    // The comparison gives the flag: 1 at the first visit, when both messages are new, and 0 at
    // the later ones. m3 keeps the listing number 3, and m2 appears at no visit.
    EXPECT_EQ(pop3test::ReadIds(dir_.File("uidl")),
              (std::vector<StoredId>{{visit == 0, 1, "m1"}, {visit == 0, 3, "m3"}}));
  }
  EXPECT_EQ(server.Failures(), std::vector<std::string>{});
  EXPECT_EQ(server.Received(2), kLogin + "STAT\r\nUIDL\r\nTOP 2 400\r\nQUIT\r\n");
  std::vector<std::string> sms = SmsFiles(dir_);
  // An ASSERT, because the lines below index the list and must not run on a shorter one.
  ASSERT_EQ(sms.size(), 2u);
  EXPECT_NE(sms[0].find("S:one"), std::string::npos);
  EXPECT_NE(sms[1].find("S:three"), std::string::npos);
}

// A message whose SMS text cannot be spooled is not lost: it stays out of
// the identifier file, so the next visit fetches it again, and only it.
TEST_F(Pop3Session, AMessageThatCannotBeSpooledStaysUnseen) {
  const std::string listing = "+OK\r\n1 m1\r\n2 m2\r\n3 m3\r\n.\r\n";
  Script first = Then(Login(), {Expect("STAT", "+OK 3 1\r\n"), Expect("UIDL", listing),
                                Expect("TOP 1 400", "+OK\r\n" + Message("one", "a")),
                                Expect("TOP 2 400", "+OK\r\n" + Message("two", "b")),
                                Expect("TOP 3 400", "+OK\r\n" + Message("three", "c"))});
  first.push_back(kQuit[0]);
  Script second = Then(Login(), {Expect("STAT", "+OK 3 1\r\n"), Expect("UIDL", listing),
                                 Expect("TOP 2 400", "+OK\r\n" + Message("two", "b"))});
  second.push_back(kQuit[0]);
  ScriptServer server(std::vector<Script>{first, second});
  // The name that the second message gets: the counter starts at 0, so the first message is
  // spooled as 000.sms.
  const std::string blocked = dir_.File("001.sms");
  // Lets the fault strike a single time. If it lasted, it would also hit a later message that was
  // given the same name, and the test could no longer tell one lost SMS from two.
  bool failed_once = false;
  pop3test::FaultFiles files([&](const std::string& op, const std::string& path) {
    if (failed_once || op != "open" || path != blocked) return false;
    failed_once = true;
    return true;
  });
  Outcome a;
  {
    // The faulty layer is in force only inside these braces. The checks below and the second visit
    // use the file layer that was there before.
    pop3test::FilesScope scope(&files);
    a = Visit(s_, &server, "", false);
  }
  EXPECT_TRUE(a.result);
  EXPECT_EQ(pop3test::ReadIds(dir_.File("uidl")).size(), 2u);
  std::vector<std::string> sms = SmsFiles(dir_);
  ASSERT_EQ(sms.size(), 2u);
  EXPECT_NE(sms[0].find("S:one"), std::string::npos);
  EXPECT_NE(sms[1].find("S:three"), std::string::npos);

  Outcome b = Visit(s_, &server);
  EXPECT_EQ(b.failures, std::vector<std::string>{});
  // Messages 1 and 3 are not asked for again, though the one that failed lay between them.
  EXPECT_EQ(b.wire, kLogin + "STAT\r\nUIDL\r\nTOP 2 400\r\nQUIT\r\n");
  EXPECT_EQ(pop3test::ReadIds(dir_.File("uidl")).size(), 3u);
  sms = SmsFiles(dir_);
  ASSERT_EQ(sms.size(), 3u);
  // Last in name order although it is the second message: the counter is not reset between the two
  // visits, so the late SMS gets a higher number than "three".
  EXPECT_NE(sms[2].find("S:two"), std::string::npos);
}

// Even the temporary file must not appear: the folder is still empty afterwards. The log
// nevertheless has its usual first and last line.
TEST_F(Pop3Session, EmptyServerNameDoesNothing) {
  Outcome o = Visit(s_, nullptr, "");
  EXPECT_FALSE(o.result);
  EXPECT_EQ(o.log, (std::vector<std::string>{kStart, "no new mail"}));
  EXPECT_EQ(testutil::ListDir(dir_.path()), std::vector<std::string>{});
}

TEST_F(Pop3Session, SocketStepsReportTheirFailure) {
  // Nothing listens on this port, so the case without an injected fault gets a genuine refusal
  // from the system. Its code varies by platform and is written as *, whereas the injected faults
  // report the fixed 10061 of FaultSockets.
  const uint16_t refused = ScriptServer::UnusedPort();
  const std::string address = "127.0.0.1:" + std::to_string(refused);
  struct Case {
    const char* fail;
    std::string line;
  };
  for (const Case& c :
       std::vector<Case>{{"", "Error, code *: Failed to connect to " + address},
                         {"create", "Error, code 10061: Failed to create socket"},
                         {"resolve", "Error, code 10061: Failed to call gethostbyname()"},
                         {"connect", "Error, code 10061: Failed to connect to " + address}}) {
    SCOPED_TRACE(c.fail);
    // Declared before the scope and so destroyed after it: the previous sockets are back in place
    // before this object goes. The other tests with fault layers keep the same order.
    pop3test::FaultSockets sockets(c.fail);
    pop3test::SocketsScope scope(&sockets);
    Outcome o = Visit(s_, nullptr, address);
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(pop3test::SameLog({kStart, c.line, "no new mail"}, o.log)) << pop3test::Show(o.log);
    // A socket that was created is closed again.
    EXPECT_EQ(sockets.closes, std::string(c.fail) == "create" ? 0 : 1);
  }
}

// A TLS mode this program does not know, or one the registry could not
// give, could be a user's "implicit TLS" misread: no socket is made, so no
// password goes out in the clear.
TEST_F(Pop3Session, AnUnknownTlsModeConnectsNowhere) {
  const std::string address = "127.0.0.1:" + std::to_string(ScriptServer::UnusedPort());
  for (int32_t mode : {4, -1, core::kSecurityUnreadable, 0x7fffffff}) {
    SCOPED_TRACE(mode);
    s_.config.Pop3Security = mode;
    pop3test::FaultSockets sockets("");
    pop3test::SocketsScope scope(&sockets);
    Outcome o = Visit(s_, nullptr, address);
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(pop3test::SameLog({kStart,
                                   "Error, code 0: Failed to open mailbox: the stored value "
                                   "\"Pop3Security\" is no TLS mode (0 to 3); no connection is "
                                   "made",
                                   "no new mail"},
                                  o.log))
        << pop3test::Show(o.log);
    EXPECT_EQ(sockets.closes, 0) << "no socket was made";
  }
}

TEST_F(Pop3Session, SetsFifteenMinuteTimeouts) {
  ScriptServer server(Then(Then(Login(), {Expect("STAT", "+OK 0 0\r\n")}), kQuit));
  pop3test::FaultSockets sockets("");
  pop3test::SocketsScope scope(&sockets);
  Visit(s_, &server);
  // 15 * 60 * 1000 = 900000 milliseconds, for both values of the call. Since the list must hold
  // exactly these two entries, the time-outs are set once in a visit.
  EXPECT_EQ(sockets.timeouts, (std::vector<uint32_t>{900000, 900000}));
}

// Without time-outs a silent server would hold the worker for good: the
// visit ends before the login, and nothing is marked seen.
TEST_F(Pop3Session, TimeoutsThatCannotBeSetEndTheVisit) {
  testutil::WriteFile(dir_.File("uidl"), IdFile({"old"}));
  // Only a greeting is scripted, since the client is to leave before it sends its first command.
  ScriptServer server(Script{Send("+OK POP3 ready\r\n")});
  pop3test::FaultSockets sockets("timeouts");
  Outcome o;
  {
    pop3test::SocketsScope scope(&sockets);
    o = Visit(s_, &server);
  }
  EXPECT_TRUE(pop3test::SameLog(
      {kStart, "Error, code 10061: Failed to set the time-outs of the socket", "no new mail"},
      o.log))
      << pop3test::Show(o.log);
  // Not even QUIT is sent, unlike after a refused greeting.
  EXPECT_EQ(o.wire, "");
  EXPECT_EQ(sockets.closes, 1);
  EXPECT_EQ(testutil::ReadFile(dir_.File("uidl")), IdFile({"old"}));
}

// Every read from the server has an overall bound: a reply, the data of
// one message (bytes and time) and the listing (entries and time). Each
// ends the visit with an error line that names it; what was spooled before
// stays seen, and a message cut off after all that the parser reads of it
// had arrived is forwarded as it would be whole.
TEST_F(Pop3Session, BoundsOnWhatTheServerSends) {
  // A tick of three minutes at every clock reading from the STAT on (the
  // visit's start and the login take seven readings): the thirty-minute
  // bounds run out at the tenth reading after they were set, before the
  // visit's hour.
  const uint64_t kTick = 180000;
  const int kLoginReadings = 7;
  const std::string two = "+OK\r\n1 a\r\n2 b\r\n.\r\n";
  std::string endless_body;
  while (endless_body.size() <= (64u << 20)) endless_body += std::string(998, 'x') + "\r\n";
  std::string long_listing = "+OK\r\n";
  for (int i = 1; i <= 1000001; ++i)
    long_listing += std::to_string(i) + " u" + std::to_string(i) + "\r\n";
  long_listing += ".\r\n";
  std::string slow_listing = "+OK\r\n";
  for (int i = 1; i <= 200; ++i)
    slow_listing += std::to_string(i) + " u" + std::to_string(i) + "\r\n";
  slow_listing += ".\r\n";
  struct Case {
    const char* name;
    Script script;
    uint64_t tick_step;
    std::string wire;  // after the login
    std::vector<std::string> log;
    std::vector<StoredId> ids;
    size_t sms;
  };
  const std::vector<Case> cases = {
      {"endless message data",
       {Expect("STAT", "+OK 2 1\r\n"), Expect("UIDL", two),
        Expect("TOP 1 400", "+OK\r\n" + Message("big", endless_body))},
       0,
       "STAT\r\nUIDL\r\nTOP 1 400\r\nQUIT\r\n",
       {"downloading message 1",
        "Error, code 0: Failed to receive data from the server: the server sent more than "
        "67108864 bytes",
        "new messages: 1"},
       {{1, 1, "a"}},
       1},
      {"message data dripping",
       {Expect("STAT", "+OK 2 1\r\n"), Expect("UIDL", two),
        Expect("TOP 1 400", "+OK\r\n" + Message("slow", std::string(2000, 's')))
            .Chunks({40})
            .Gap(5)},
       kTick,
       "STAT\r\nUIDL\r\nTOP 1 400\r\nQUIT\r\n",
       {"downloading message 1",
        "Error, code 0: Failed to receive data from the server: the server took longer than 30 "
        "minutes",
        "new messages: 1"},
       {},
       0},
      {"reply dripping",
       {Expect("STAT", "+OK " + std::string(400, '9') + "\r\n").Chunks({10}).Gap(5)},
       kTick,
       "STAT\r\nQUIT\r\n",
       {"Error, code 0: Failed to read a reply from the server: the server took longer than 30 "
        "minutes",
        "no new mail"},
       {{0, 1, "old"}},
       0},
      {"listing dripping",
       {Expect("STAT", "+OK 200 1\r\n"), Expect("UIDL", slow_listing).Chunks({100}).Gap(5)},
       kTick,
       "STAT\r\nUIDL\r\nQUIT\r\n",
       {"Error, code 0: Failed to read uidl line: the server took longer than 30 minutes",
        "no new mail"},
       {{0, 1, "old"}},
       0},
      {"endless listing",
       {Expect("STAT", "+OK 1000001 1\r\n"), Expect("UIDL", long_listing)},
       0,
       "STAT\r\nUIDL\r\nQUIT\r\n",
       {"Error, code 0: Failed to read uidl line: the listing has more than 1000000 entries",
        "no new mail"},
       {{0, 1, "old"}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    pop3test::PrepareSettings(s_, dir.path());
    testutil::WriteFile(dir.File("uidl"), IdFile({"old"}));
    Script script = Then(Login(), c.script);
    script.push_back(kQuit[0]);
    ScriptServer server(script);
    Outcome o = Visit(s_, &server, "", true, c.tick_step, kLoginReadings);
    std::vector<std::string> log = {kStart};
    log.insert(log.end(), c.log.begin(), c.log.end());
    EXPECT_TRUE(pop3test::SameLog(log, o.log)) << pop3test::Show(o.log);
    EXPECT_EQ(o.wire, kLogin + c.wire);
    EXPECT_EQ(pop3test::ReadIds(dir.File("uidl")), c.ids);
    EXPECT_EQ(SmsFiles(dir).size(), c.sms);
  }
}

TEST_F(Pop3Session, TemporaryFileFailures) {
  const std::string listing = "+OK\r\n1 a\r\n.\r\n";
  struct Case {
    const char* name;
    const char* op;  // fails on "recv.tmp"
    Script script;
    std::vector<std::string> log;
  };
  // The file is created before connecting, so that failure has a single log line and an empty
  // script. The other three strike while the first message is handled: the visit has logged in and
  // listed by then, and it still takes its leave with QUIT.
  const std::vector<Case> cases = {
      {"cannot be created",
       "open",
       {},
       {"Error, code *: Failed to create file " + dir_.File("recv.tmp")}},
      {"cannot be written",
       "write",
       Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", listing),
                      Expect("TOP 1 400", "+OK\r\n" + Message("s", "b")), Expect("QUIT", "")}),
       {"downloading message 1", "Error, code *: Failed to write message to a file"}},
      {"cannot be emptied",
       "setend",
       Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", listing),
                      Expect("TOP 1 400", "+OK\r\n" + Message("s", "b")), Expect("QUIT", "")}),
       {"downloading message 1", "Error, code *: Failed to write message to a file"}},
      {"cannot be read back",
       "read",
       Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", listing),
                      Expect("TOP 1 400", "+OK\r\n" + Message("s", "b")), Expect("QUIT", "")}),
       {"downloading message 1", "Error, code *: Failed to read message from a file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share dir_, and those that reach the listing empty this file, so it is written
    // anew for each.
    testutil::WriteFile(dir_.File("uidl"), IdFile({"old"}));
    // Built only for a case with a script. Otherwise a server would be left waiting for a
    // connection that is never made.
    std::optional<ScriptServer> server;
    if (!c.script.empty()) server.emplace(c.script);
    const std::string wanted = c.op;
    pop3test::FaultFiles files([&](const std::string& op, const std::string& path) {
      return op == wanted && path == dir_.File("recv.tmp");
    });
    Outcome o;
    {
      pop3test::FilesScope scope(&files);
      // Without the file no connection is tried, so no server is needed.
      o = server ? Visit(s_, &*server) : Visit(s_, nullptr, "127.0.0.1:1");
    }
    // Exactly one: the operation was reached, and it was not tried again after it failed.
    EXPECT_EQ(files.failures, 1);
    std::vector<std::string> log = {kStart};
    log.insert(log.end(), c.log.begin(), c.log.end());
    // Two expected lines mean that a download had begun, and the closing line then counts the
    // failed message too. One line means that the visit ended before it connected.
    log.push_back(c.log.size() > 1 ? "new messages: 1" : "no new mail");
    EXPECT_TRUE(pop3test::SameLog(log, o.log)) << pop3test::Show(o.log);
    // Once the listing is known it is stored, less the message that failed.
    EXPECT_EQ(pop3test::ReadIds(dir_.File("uidl")),
              (c.script.empty() ? std::vector<StoredId>{{0, 1, "old"}} : std::vector<StoredId>{}));
    EXPECT_EQ(SmsFiles(dir_), std::vector<std::string>{});
  }
}

TEST_F(Pop3Session, IdentifierFileFailures) {
  const std::string old = IdFile({"old"});
  // A locked file stops the visit before any message is fetched.
  {
    testutil::WriteFile(dir_.File("uidl"), old);
    // Opened without sharing and kept open during the visit, so that the visit's own attempt to
    // open the file fails. The ASSERT below makes sure the lock is held; without it the visit
    // would simply succeed.
    plat::FileHandle held = plat::Files().Open(dir_.File("uidl"), plat::kReadWrite,
                                               plat::Share::None, plat::Disposition::OpenExisting);
    ASSERT_NE(held, plat::kNoFile);
    // There is no step for TOP: a fetch despite the locked file would show up among the failures.
    ScriptServer server(
        Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "+OK\r\n1 new\r\n.\r\n"),
                       Expect("QUIT", "")}));
    Outcome o = Visit(s_, &server);
    // Has to come before the file is read below and before the second block, both of which need it
    // unlocked.
    plat::Files().Close(held);
    EXPECT_EQ(o.failures, std::vector<std::string>{});
    EXPECT_TRUE(pop3test::SameLog(
        {kStart, "Error, code *: Failed to open uidl file " + dir_.File("uidl"), "no new mail"},
        o.log))
        << pop3test::Show(o.log);
    EXPECT_EQ(testutil::ReadFile(dir_.File("uidl")), old);
  }
  // A save that fails keeps the previous file whole.
  {
    ScriptServer server(
        Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "+OK\r\n1 new\r\n.\r\n"),
                       Expect("TOP 1 400", "+OK\r\n" + Message("s", "b")), Expect("QUIT", "")}));
    const std::string uidl = dir_.File("uidl");
    // Fails the step that would put the new file in the place of the old one. Up to there the
    // visit runs normally, so the message is counted as new, yet the stored identifiers remain the
    // old ones.
    pop3test::FaultFiles files([&](const std::string& op, const std::string& path) {
      return op == "replace" && path == uidl;
    });
    Outcome o;
    {
      pop3test::FilesScope scope(&files);
      o = Visit(s_, &server);
    }
    EXPECT_TRUE(pop3test::SameLog(
        {kStart, "downloading message 1",
         "Error, code *: Failed to write uidl file " + dir_.File("uidl"), "new messages: 1"},
        o.log))
        << pop3test::Show(o.log);
    EXPECT_EQ(testutil::ReadFile(dir_.File("uidl")), old);
  }
}

// A header is read to its end, however far past 8 KB it runs; past the
// window's bound its other fields give way to the ones the parser reads.
TEST_F(Pop3Session, LongMessagesAreParsedFromTheirStart) {
  const std::string subject_line = "Subject: late\r\n";
  struct Case {
    size_t subject_ends_at;
    std::string sms_start;
  };
  for (const Case& c : std::vector<Case>{
           {8191, "S:late\n"}, {13000, "S:late\n"}, {200000, "S:late\n"}, {600000, "S:late\n"}}) {
    SCOPED_TRACE(c.subject_ends_at);
    testutil::TempDir dir;
    pop3test::PrepareSettings(s_, dir.path());
    std::string head;
    while (head.size() + subject_line.size() < c.subject_ends_at)
      head += "X-Fill: " + std::string(60, 'f') + "\r\n";
    head.resize(c.subject_ends_at - subject_line.size() - 2);
    head += "\r\n" + subject_line;
    ASSERT_EQ(head.size(), c.subject_ends_at);
    std::string body;
    for (int i = 0; i < 400; ++i) body += "body line " + std::to_string(i) + "\r\n";
    ScriptServer server(Then(
        Login(),
        {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n.\r\n"),
         Expect("TOP 1 400", "+OK\r\n" + head + "\r\n" + body + ".\r\n"), Expect("QUIT", "")}));
    Outcome o = Visit(s_, &server);
    EXPECT_TRUE(o.result);
    std::vector<std::string> sms = SmsFiles(dir);
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0].substr(0, c.sms_start.size()), c.sms_start);
  }
}

// A message far larger than the parser sees costs no more disk than the
// message window.
TEST_F(Pop3Session, AHugeMessageIsNotSpooledWhole) {
  std::string body;
  while (body.size() < 2000000) body += std::string(70, 'b') + "\r\n";
  ScriptServer server(
      Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n.\r\n"),
                     Expect("TOP 1 400", "+OK\r\n" + Message("big", body)), Expect("QUIT", "")}));
  pop3test::FaultFiles files([](const std::string&, const std::string&) { return false; });
  Outcome o;
  {
    pop3test::FilesScope scope(&files);
    o = Visit(s_, &server);
  }
  EXPECT_EQ(o.failures, std::vector<std::string>{});
  EXPECT_TRUE(o.result);
  EXPECT_LE(files.written[dir_.File("recv.tmp")], intake::kWindowBytesMax);
  std::vector<std::string> sms = SmsFiles(dir_);
  ASSERT_EQ(sms.size(), 1u);
  EXPECT_EQ(sms[0].substr(0, 10), "S:big\nB:bb");
  EXPECT_EQ(pop3test::ReadIds(dir_.File("uidl")), (std::vector<StoredId>{{1, 1, "a"}}));
}

// The text behind an attachment longer than the first reading is read
// with a second, deeper TOP; a message whose text came first is read once.
TEST_F(Pop3Session, TextBehindALargeAttachmentIsReadDeeper) {
  std::string photo;
  for (int i = 0; i < 1000; ++i) photo += std::string(76, 'A') + "\r\n";
  const std::string head =
      "From: a@x\r\nSubject: photo\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  const std::string text_part = "--b\r\nContent-Type: text/plain\r\n\r\nsee the photo\r\n";
  const std::string photo_part =
      "--b\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n\r\n" + photo;
  auto top = [](const std::string& whole, int lines) {
    const size_t body = whole.find("\r\n\r\n") + 4;
    size_t at = body;
    for (int i = 0; i < lines && at < whole.size(); ++i) at = whole.find("\r\n", at) + 2;
    return "+OK\r\n" + whole.substr(0, at) + ".\r\n";
  };
  struct Case {
    const char* name;
    std::string message;
    std::string wire;
  } cases[] = {
      {"text first", head + text_part + photo_part + "--b--\r\n", "TOP 1 400\r\n"},
      {"text behind the photo", head + photo_part + text_part + "--b--\r\n",
       "TOP 1 400\r\nTOP 1 500000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    pop3test::PrepareSettings(s_, dir.path());
    ScriptServer server(
        Then(Login(), {Expect("STAT", "+OK 1 1\r\n"), Expect("UIDL", "+OK\r\n1 a\r\n.\r\n"),
                       Expect("TOP 1 400", top(c.message, 400)),
                       Expect("TOP 1 500000", top(c.message, 500000)), Expect("QUIT", "")}));
    Outcome o = Visit(s_, &server);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.wire, kLogin + "STAT\r\nUIDL\r\n" + c.wire + "QUIT\r\n");
    std::vector<std::string> sms = SmsFiles(dir);
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_NE(std::string::npos, sms[0].find("B:see the photo")) << sms[0];
  }
}

}  // namespace
