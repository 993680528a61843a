// The modem sender against the simulated modem: the wait loop, dialling,
// the script run per SMS with every failure report, the queue (one call per
// file, files deleted only after their script ran to its end) and the
// shipped script. The clock is simulated: nothing here really waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/event_log.h"
#include "delivery/dial_script.h"
#include "delivery/modem_sender.h"
#include "platform/files.h"
#include "platform/process.h"
#include "sim_modem.h"
#include "support/test_util.h"

namespace {

using modemtest::FakeClock;
using modemtest::SimModem;

// Runs the modem sender against a simulated modem and clock, from single waits for a text up to
// whole spool queues. The ModemTest fixture writes a script and spool files to a temporary folder,
// installs the simulated clock and modem, and captures the log. A test then starts RunDialScript
// or ModemSendSpool and compares the bytes the modem received, the sleeps the clock recorded, the
// log lines and the files left. Clock, modem and log collect over a whole test, so loops over
// cases clear what they compare before each run. An empty log line after a case ends an echo that
// is still open.
const char kDialled[] = "AT\rATDT0900123\r";  // what precedes every script

// Member order matters here: modem_ takes the address of clock_, and install_ takes both, so they
// must be built in this order and are destroyed in reverse. The settings and folders are filled in
// the constructor body, when the members already exist.
class ModemTest : public ::testing::Test {
 public:
  ModemTest() {
    // ProgramFolder belongs to the whole process and is where a script name is looked up, so each
    // test points it at its own temporary folder.
    std::snprintf(core::App().ProgramFolder, sizeof core::App().ProgramFolder, "%s",
                  dir_.path().c_str());
    // The spool gets a folder of its own; script.mo beside the queue would spoil the checks that
    // the folder is empty after sending.
    data_ = dir_.File("data");
    plat::Files().CreateFolder(data_);
    core::Config& c = s_.config;
    std::snprintf(c.CommPort, sizeof c.CommPort, "COM3");
    std::snprintf(c.SmsGwNr, sizeof c.SmsGwNr, "0900123");
    std::snprintf(c.Nr, sizeof c.Nr, "+420777123456");
    std::snprintf(c.DataDir, sizeof c.DataDir, "%s", data_.c_str());
    // WholeCallWithDialogue expects these four line settings back from the modem, so a change here
    // must be made there too.
    c.ModemBaudRate = 2400;
    c.ModemByteSize = 7;
    c.ModemParity = 2;
    c.ModemStopBits = 0;
    c.SendType = 1;
  }
  ~ModemTest() override { core::EventLogLine("%s", ""); }  // no echo left pending

  void Script(const std::string& text) { testutil::WriteFile(dir_.File("script.mo"), text); }
  // Only the bare script name is passed, so the path is formed from ProgramFolder, as the missing
  // script case in OpeningAndReadiness confirms.
  bool Run(const std::string& text = "hello") {
    return delivery::RunDialScript(s_, "script.mo", s_.config.Nr, text.c_str());
  }
  // What the program wrote in one call after dialling.
  std::string Scripted(size_t call = 0) const {
    // at() throws when no such call was recorded, so a run that never reached the port cannot pass
    // as one that wrote nothing.
    const std::string& all = modem_.calls.at(call);
    // sizeof counts the closing zero byte, hence the minus one: the prefix is 15 characters long
    // in an array of 16.
    EXPECT_EQ(all.compare(0, sizeof kDialled - 1, kDialled), 0) << all;
    // A call cut short while dialling has fewer characters than the prefix, and substr would throw
    // beyond the end.
    return all.size() < sizeof kDialled - 1 ? "" : all.substr(sizeof kDialled - 1);
  }
  std::vector<std::string> ErrorLines() const {
    std::vector<std::string> out;
    for (const auto& l : log_.Lines()) {
      // rfind from position 0 is a test for a prefix. A report stuck to the end of an echoed line
      // is therefore not collected, and a test that expects it fails.
      if (l.rfind("Error,", 0) == 0 || l.rfind("Warning,", 0) == 0) out.push_back(l);
    }
    return out;
  }
  void Spool(const char* name, const std::string& text) {
    testutil::WriteFile(data_ + plat::kPathSep + name, text);
  }

  testutil::TempDir dir_;
  std::string data_;
  core::Settings s_;
  FakeClock clock_;
  SimModem modem_{&clock_};
  modemtest::Install install_{&clock_, &modem_};
  testutil::LogCapture log_;
};

TEST_F(ModemTest, WholeCallWithDialogue) {
  Script(
      "# log in\n"
      "send \"\\r\"\n"
      "recv 10 \"ID=\"\n"
      "send \"$PhoneNr\\r\"\n"
      "recv 5 \"Message?\"\n"
      "send \"$Text\\r\"\n"
      "recv 30 \"accepted\"\n");
  modem_.rules = {{"\r", "\r\nID="},
                  {"+420777123456\r", "\r\nMessage?"},
                  {"hello\r", "\r\nMessage accepted\r\n"}};
  ASSERT_TRUE(Run("hello"));

  // The call is compared as one string, so an extra or missing carriage return anywhere between
  // "AT" and the last send shows up.
  EXPECT_EQ(modem_.calls.at(0), std::string(kDialled) + "\r+420777123456\rhello\r");
  EXPECT_EQ(modem_.applied.baud, 2400u);
  EXPECT_EQ(modem_.applied.byte_size, 7u);
  EXPECT_EQ(modem_.applied.parity, 2u);
  EXPECT_EQ(modem_.applied.stop_bits, 0u);
  EXPECT_EQ(modem_.applied.system[0], 0x5a) << "the rest of the port settings must be kept";
  EXPECT_TRUE(modem_.dtr);
  // The first value is the 50 ms that a read waits for a byte; the tests of waiting times below
  // count on this step.
  EXPECT_EQ(modem_.timeouts[0], 50u);
  EXPECT_EQ(modem_.timeouts[1], 50u);
  EXPECT_EQ(modem_.timeouts[2], 0u);
  EXPECT_FALSE(modem_.open);
  EXPECT_EQ(modem_.closes, 1);
  // Settle after CTS, after "AT", after dialling, after each recv, and the
  // pause after closing.
  EXPECT_EQ(clock_.sleeps, (std::vector<uint32_t>{1000, 200, 200, 20, 20, 20, 3000}));

  // The modem's lines are echoed as they came, without carriage returns.
  const auto lines = log_.Lines();
  for (const char* want : {"OK", "CONNECT 9600", "ID=", "Message?", "Message accepted"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n"
                                                                        << log_.Joined();
  }
  for (const auto& l : lines) EXPECT_EQ(l.find('\r'), std::string::npos) << l;
  EXPECT_TRUE(ErrorLines().empty()) << log_.Joined();
}

// One script run: the simulated modem's rules and the SMS text go in; the result, the bytes after
// dialling and the error line are compared.
struct ScriptCase {
  const char* name;
  std::string script;
  std::vector<SimModem::Rule> rules;
  std::string text;
  bool ok;
  std::string written;  // after dialling
  const char* error;    // the one error line, or nullptr
};

TEST_F(ModemTest, ScriptCases) {
  const std::string long_comment = "#" + std::string(496, 'x');  // 497 + line break = one read
  const ScriptCase cases[] = {
      {"only comments and blank lines",
       "# nothing to say\n\n   \t\n\t# still nothing\n",
       {},
       "hi",
       true,
       "",
       nullptr},
      {"empty file", "", {}, "hi", true, "", nullptr},
      {"command words in any case",
       "SEND \"a\\r\"\nReCv 5 \"B\"\n  sEnD \"c\"\n",
       {{"a\r", "b"}},
       "hi",
       true,
       "a\rc",
       nullptr},
      {"send without a space",
       "# first\nsend\"x\"\n",
       {},
       "hi",
       false,
       "",
       "Error, code %u: script: syntax error, line 2"},
      {"escapes",
       "send \"ATZ\\r\"\nsend \"\\q\\\\\\t\"\n",
       {},
       "hi",
       true,
       "ATZ\r\\q\\\\\\t",
       nullptr},
      {"recv matches in any case",
       "send \"AT\\r\"\nrecv 30 \"OK\"\n",
       {{"AT\r", "\r\nok\r\n"}},
       "hi",
       true,
       "AT\r",
       nullptr},
      {"recv without its number",
       "# one\n\n# three\nrecv \"OK\"\nsend \"never\"\n",
       {},
       "hi",
       false,
       "",
       "Error, code %u: script: syntax error, line 4"},
      {"recv as a pause", "recv 3\nsend \"x\"\n", {}, "hi", true, "x", nullptr},
      {"expected text missing",
       "send \"x\"\nrecv 2 \"ACK\"\nsend \"never\"\n",
       {},
       "hi",
       false,
       "x",
       "Error, code %u: script: wait timeout for string \"ACK\""},
      {"unknown command",
       "send \"a\"\n  dial 123\n",
       {},
       "hi",
       false,
       "a",
       "Error, code %u: script: syntax error, line 2"},
      {"argument too long",
       "send \"" + std::string(100, 'a') + "\"\n",
       {},
       "hi",
       false,
       "",
       "Error, code 0: script: argument too long, line 1"},
      {"phone number inside the text",
       "send \"$Text\\r\"\n",
       {},
       "call $PhoneNr",
       true,
       "call +420777123456\r",
       nullptr},
      {"$Text inside the text is kept",
       "send \"$Text\\r\"\n",
       {},
       "keep $Text",
       true,
       "keep $Text\r",
       nullptr},
      {"text cannot inject commands",
       "send \"$Text\\r\"\nrecv 1\nsend \"+++\"\n",
       {},
       "hi\r\nATH0\r\n+++",
       true,
       "hi  ATH0  ++ \r+++",
       nullptr},
      {"a long line reads as two",
       "# " + std::string(600, 'x') + "\n",
       {},
       "hi",
       false,
       "",
       "Error, code %u: script: syntax error, line 2"},
      {"498 characters are one read",
       long_comment + "\nsend \"a\"\n",
       {},
       "hi",
       true,
       "a",
       nullptr},
      {"CR LF counts as one character",
       long_comment + "\r\nsend \"b\"\r\n",
       {},
       "hi",
       true,
       "b",
       nullptr},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripted() looks at call 0, which is this case's call only when the earlier ones are gone.
    modem_.calls.clear();
    modem_.rules = c.rules;
    log_.Clear();
    Script(c.script);
    // Script reports print the last error, so one left by an earlier case would show; the case
    // with the too long argument expects exactly 0.
    plat::SetLastError(0);
    EXPECT_EQ(Run(c.text), c.ok);
    EXPECT_EQ(Scripted(), c.written);
    EXPECT_FALSE(modem_.open);
    const auto errors = ErrorLines();
    if (c.error == nullptr) {
      EXPECT_TRUE(errors.empty()) << log_.Joined();
    } else {
      // ASSERT leaves the test here, so errors[0] below is not read from an empty list.
      ASSERT_EQ(errors.size(), 1u) << log_.Joined();
      // The script reports carry whatever the last error was; compare the
      // rest of the line exactly.
      const std::string want(c.error);
      const size_t hole = want.find("%u");
      if (hole == std::string::npos) {
        EXPECT_EQ(errors[0], want);
      } else {
        const std::string tail = want.substr(hole + 2);
        EXPECT_EQ(errors[0].compare(0, hole, want, 0, hole), 0) << errors[0];
        // With a line shorter than the tail the unsigned subtraction below would wrap round to a
        // huge position.
        ASSERT_GE(errors[0].size(), tail.size());
        EXPECT_EQ(errors[0].substr(errors[0].size() - tail.size()), tail) << errors[0];
      }
    }
    // Ends an echo that has no line feed yet; otherwise the next case's first report could be
    // joined to it.
    core::EventLogLine("%s", "");
  }
}

TEST_F(ModemTest, RecvPauseWaitsItsSeconds) {
  Script("recv 3\n");
  const uint64_t before = clock_.TickMs();
  uint64_t pauses = 0;
  ASSERT_TRUE(Run());
  // The clock is new in each test, so its list holds just the sleeps of this run. Taking them off
  // leaves the time that passed in reads.
  for (uint32_t ms : clock_.sleeps) pauses += ms;
  // The pause passes in reads of 50 ms, besides the program's own sleeps.
  const uint64_t waited = clock_.TickMs() - before - pauses;
  EXPECT_GT(waited, 3000u);
  // The margin of 200 ms equals four reads of 50 ms beyond the three seconds.
  EXPECT_LE(waited, 3200u);
}

// One failed dial: what the modem answers to the number, and how its status lines behave after
// that.
struct DialCase {
  const char* reply;
  // A negative count means that the carrier never comes, and 0 that it is there at once.
  int carrier_after;
  bool status_fails;
  const char* error;  // nullptr: no report at all
};

TEST_F(ModemTest, DialFailures) {
  const DialCase cases[] = {
      {"BUSY", 0, false, "Error, code 0: Failed to dial: BUSY"},
      {"NO CARRIER", 0, false, "Error, code 0: Failed to dial: NO CARRIER"},
      {"NO DIALTONE", 0, false, "Error, code 0: Failed to dial: NO DIALTONE"},
      {"ERROR", 0, false, "Error, code 0: Failed to dial: ERROR"},
      {"", 0, false, nullptr},
      {"CONNECT 2400", -1, false, "Error, code 0: timeout waiting for carrier"},
      {"CONNECT", 0, true, "Error, code 31: failed to call GetCommModemStatus()"},
  };
  // Should a failed dial still start the script, these words would appear in Scripted(), which
  // must stay empty.
  Script("send \"script ran\"\n");
  for (const DialCase& c : cases) {
    SCOPED_TRACE(c.reply);
    modem_.calls.clear();
    // All three switches are set in each round, so nothing of the previous case's failure carries
    // over.
    modem_.dial_reply = c.reply;
    modem_.carrier_after = c.carrier_after;
    modem_.status_fails_connected = c.status_fails;
    clock_.sleeps.clear();
    log_.Clear();
    const uint64_t start = clock_.TickMs();
    EXPECT_FALSE(Run());
    EXPECT_EQ(Scripted(), "");
    EXPECT_FALSE(modem_.open);
    ASSERT_FALSE(clock_.sleeps.empty());
    // The pause after closing is due on failed dials as well.
    EXPECT_EQ(clock_.sleeps.back(), 3000u);
    const auto errors = ErrorLines();
    if (c.error == nullptr) {
      EXPECT_TRUE(errors.empty()) << log_.Joined();
      // The time is simulated, so the full minute costs the test nothing. This case has no report
      // to compare, which leaves the waiting time as its evidence.
      EXPECT_GT(clock_.TickMs() - start, 60000u) << "a silent modem is waited for 60 s";
    } else {
      ASSERT_EQ(errors.size(), 1u) << log_.Joined();
      // On a line of its own, even when the modem's "CONNECT" line was
      // still being echoed.
      EXPECT_EQ(errors[0], c.error);
    }
    if (c.carrier_after < 0) {
      // Two of the sleeps are the settling after "AT" and after dialling. The other 50 are the
      // polls for the carrier, 50 times 200 ms or 10 seconds, before the sender gives up.
      EXPECT_EQ(std::count(clock_.sleeps.begin(), clock_.sleeps.end(), 200u), 2 + 50);
    }
    core::EventLogLine("%s", "");
  }
}

// One obstacle before dialling, with the report, the port openings and the sleeps it must lead to.
struct SetupCase {
  const char* name;
  // The test itself is passed for changes to files and settings, the modem for faults of the port.
  std::function<void(ModemTest*, SimModem&)> arrange;
  bool ok;
  std::string error;  // "" for none
  // 0 means that the run must fail before a port is opened.
  int opens;
  // An empty list leaves the sleeps unchecked; it does not demand that there were none.
  std::vector<uint32_t> sleeps_before_close;  // the sleeps ahead of the last one
};

TEST_F(ModemTest, OpeningAndReadiness) {
  Script("send \"x\"\n");
  // Clear-to-send is read up to 35 times with 200 ms after each miss, 7 seconds in all. The case
  // with cts_after at 34 is the other side of this limit: 34 misses, then success on the last
  // reading.
  std::vector<uint32_t> no_cts(35, 200);
  const std::string script_path = dir_.path() + plat::kPathSep + "script.mo";
  const SetupCase cases[] = {
      {"event cannot be created",
       [](ModemTest*, SimModem& m) { m.event_fails = true; },
       false,
       "Error, code 31: can't create recv event",
       0,
       {}},
      {"script missing",
       [](ModemTest* t, SimModem&) { plat::Files().Delete(t->dir_.File("script.mo")); },
       false,
       "Error, code " + std::to_string(plat::kErrFileNotFound) + ": Failed to open file " +
           script_path,
       0,
       {}},
      {"port missing",
       [](ModemTest* t, SimModem&) { std::snprintf(t->s_.config.CommPort, 8, "COM9"); },
       false,
       "Error, code " + std::to_string(plat::kErrFileNotFound) + ": Failed to open port COM9",
       0,
       {}},
      {"port in use",
       [](ModemTest*, SimModem& m) { m.Open("COM3"); },
       false,
       "Error, code " + std::to_string(plat::kErrPortInUse) + ": Failed to open port COM3",
       1,
       {}},
      {"settings unreadable",
       [](ModemTest*, SimModem& m) { m.get_state_fails = true; },
       false,
       "Error, code 31: Failed to call GetCommState()",
       1,
       {}},
      {"settings refused",
       [](ModemTest*, SimModem& m) { m.set_state_fails = true; },
       true,
       "Warning, code 87: Failed to call SetCommState()",
       1,
       {1000, 200, 200}},
      {"no clear-to-send", [](ModemTest*, SimModem& m) { m.cts_after = -1; }, false,
       "Error, code 0: No response from modem on port COM3", 1, no_cts},
      {"status unreadable",
       [](ModemTest*, SimModem& m) { m.status_fails = true; },
       false,
       "Error, code 0: No response from modem on port COM3",
       1,
       {}},
      {"clear-to-send late",
       [](ModemTest*, SimModem& m) { m.cts_after = 3; },
       true,
       "",
       1,
       {200, 200, 200, 1000, 200, 200}},
      {"clear-to-send on the last reading",
       [](ModemTest*, SimModem& m) { m.cts_after = 34; },
       true,
       "",
       1,
       {}},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The script is written again for each case because "script missing" deletes it.
    Script("send \"x\"\n");
    // A new modem per case drops the faults set by the previous one. It shares the fixture's
    // clock, so the sleeps are still found in clock_.
    SimModem modem(&clock_);
    modemtest::Install local(&clock_, &modem);
    // "port missing" changes the port name in the fixture's settings, which the later cases need
    // unchanged.
    core::Settings saved = s_;
    // This must follow the installation of the local modem, since arranging may already use it:
    // "port in use" opens COM3 itself.
    c.arrange(this, modem);
    clock_.sleeps.clear();
    log_.Clear();
    EXPECT_EQ(Run(), c.ok);
    EXPECT_EQ(modem.opens, c.opens);
    // In "port in use" the one opening is the case's own. The run did not get the port and must
    // not close it for its holder.
    EXPECT_EQ(modem.closes, std::string(c.name) == "port in use" ? 0 : c.opens);
    if (c.ok) {
      EXPECT_EQ(modem.calls.at(0), std::string(kDialled) + "x");
    }
    const auto errors = ErrorLines();
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << log_.Joined();
    } else {
      ASSERT_EQ(errors.size(), 1u) << log_.Joined();
      EXPECT_EQ(errors[0], c.error);
    }
    // Every failure after the event pauses 3000 ms before it returns.
    if (std::string(c.name) == "event cannot be created") {
      // Creating the event is the first step; when it fails the run returns at once, with no
      // pause.
      EXPECT_TRUE(clock_.sleeps.empty());
    } else {
      ASSERT_FALSE(clock_.sleeps.empty());
      EXPECT_EQ(clock_.sleeps.back(), 3000u);
      if (!c.sleeps_before_close.empty()) {
        // The last entry is the 3000 ms checked above, so it is left out of the comparison.
        std::vector<uint32_t> before(clock_.sleeps.begin(), clock_.sleeps.end() - 1);
        EXPECT_EQ(before, c.sleeps_before_close);
      }
    }
    s_ = saved;
    core::EventLogLine("%s", "");
  }
}

TEST_F(ModemTest, ReadFailureEndsTheWait) {
  const plat::PortHandle port = modem_.Open("COM3");
  const char* const ok[] = {"OK", nullptr};
  modem_.Say("OK");
  modem_.read_fails = true;
  // "OK" is waiting and would match, so the -1 comes from the failed read alone. It is the same
  // value as for a time-out.
  EXPECT_EQ(delivery::WaitForText(port, ok, 5), -1);
  modem_.Close(port);
}

// The result of a wait is the index of the matching text in the list, or -1 when none came in
// time.
struct WaitCase {
  std::string said;
  std::vector<std::string> texts;
  int seconds;
  int expected;
};

TEST_F(ModemTest, WaitForText) {
  // The wait keeps a window of the latest 60 characters. A text of 60 can still fill it, while one
  // of 61 is never found even if the modem sends it.
  const std::string sixty(60, 'w');
  const WaitCase cases[] = {
      {"\r\nCONNECT 2400\r\n", {"CONNECT", "BUSY"}, 60, 0},
      {"line busy", {"CONNECT", "BUSY"}, 60, 1},
      {"NO CARRIER", {"CARRIER", "NO CARRIER"}, 60, 0},  // the list's order decides
      {"OK", {"", "OK"}, 1, -1},                         // the list ends at an empty text
      {sixty, {sixty}, 1, 0},                            // a full window matches
      {"w" + sixty, {"w" + sixty}, 1, -1},               // longer can never match
      {std::string("a\0b", 3), {"a b"}, 1, 0},           // a zero byte hides nothing
      {"", {"OK"}, 0, -1},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.said);
    const plat::PortHandle port = modem_.Open("COM3");
    ASSERT_NE(port, plat::kNoPort);
    modem_.Say(c.said);
    std::vector<const char*> list;
    // Only pointers are stored; the strings belong to the case table, which outlives the call.
    for (const auto& t : c.texts) list.push_back(t.c_str());
    // The list carries no length, so the null pointer marks its end.
    list.push_back(nullptr);
    EXPECT_EQ(delivery::WaitForText(port, list.data(), c.seconds), c.expected);
    // A port left open would be reported as in use, and the next case's Open would fail.
    modem_.Close(port);
  }
  core::EventLogLine("%s", "");
}

TEST_F(ModemTest, WaitEchoesAndTimesOut) {
  const plat::PortHandle port = modem_.Open("COM3");
  ASSERT_NE(port, plat::kNoPort);
  const char* const two[] = {"two", nullptr};
  modem_.Say("o\rne\r\ntwo\r\nthree");  // carriage returns are not echoed
  // The wait returns as soon as "two" is complete, before the line break behind it has been read.
  EXPECT_EQ(delivery::WaitForText(port, two, 5), 0);
  // For that reason "two" is still an open line in the log, and this call ends it so that it can
  // be compared.
  core::EventLogLine("%s", "");
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"one", "two"}));

  // The rest stays in the port for the next wait, which starts with an
  // empty window: "two" does not count again.
  const uint64_t start = clock_.TickMs();
  EXPECT_EQ(delivery::WaitForText(port, two, 2), -1);
  const uint64_t waited = clock_.TickMs() - start;
  // The limit must be passed, not just reached: with reads of 50 ms the wait ends a little after
  // 2000 ms.
  EXPECT_GT(waited, 2000u);
  EXPECT_LE(waited, 2100u) << "the time-out is tested after every read";
  core::EventLogLine("%s", "");
  EXPECT_EQ(log_.Lines().back(), "three");

  // A negative time-out waits like 0: one read.
  const int reads = modem_.reads;
  EXPECT_EQ(delivery::WaitForText(port, two, -5), -1);
  // The count of reads is compared because the result alone, -1, would be the same after a longer
  // wait.
  EXPECT_EQ(modem_.reads, reads + 1);
  modem_.Close(port);
}

TEST_F(ModemTest, ThreeFilesThreeCalls) {
  Script("send \"$Text\\r\"\nrecv 5 \"got it\"\n");
  modem_.rules = {{"\r", "got it"}};
  // The files are created out of order on purpose: the calls must follow the names, not the order
  // of creation.
  Spool("002.sms", "third text");
  Spool("000.sms", "first text");
  Spool("001.sms", "second text");
  Spool("003.sms", "");  // empty: dropped unsent
  ASSERT_TRUE(delivery::ModemSendSpool(s_));

  // Four files but three calls, because the empty one is removed without dialling.
  ASSERT_EQ(modem_.opens, 3);
  EXPECT_EQ(modem_.closes, 3);
  EXPECT_EQ(Scripted(0), "first text\r");
  EXPECT_EQ(Scripted(1), "second text\r");
  EXPECT_EQ(Scripted(2), "third text\r");
  EXPECT_TRUE(testutil::ListDir(data_).empty());
  std::vector<uint32_t> long_pauses;
  for (uint32_t ms : clock_.sleeps) {
    // Keeps the pauses above 1000 ms: 3000 after closing the port and 1100 between two calls. The
    // settling time of exactly 1000 ms is counted separately below.
    if (ms >= 1000 && ms != 1000) long_pauses.push_back(ms);
  }
  // No 1100 follows the last 3000, as there is no further call to wait for.
  EXPECT_EQ(long_pauses, (std::vector<uint32_t>{3000, 1100, 3000, 1100, 3000}));
  EXPECT_EQ(std::count(clock_.sleeps.begin(), clock_.sleeps.end(), 1000u), 3)
      << "CTS settle per call";
  EXPECT_TRUE(log_.Contains("sending SMS through modem ..."));
  for (const char* l : {"sending message 1", "sending message 2", "sending message 3"}) {
    EXPECT_TRUE(log_.Contains(l)) << l;
  }
  // The empty file is gone from the folder too, but it does not count as sent.
  EXPECT_EQ(log_.Lines().back(), "messages sent: 3");
}

TEST_F(ModemTest, FailureKeepsThisAndLaterFiles) {
  Script("send \"$Text\\r\"\n");
  // The first call goes through and the line is busy from the second on, so one run shows both a
  // deleted and a kept file.
  modem_.busy_from_call = 2;
  Spool("000.sms", "first text");
  Spool("001.sms", "second text");
  Spool("002.sms", "third text");
  // The result is true although a call fails; the number of messages sent is found only in the
  // last log line.
  ASSERT_TRUE(delivery::ModemSendSpool(s_));
  // The third file is not tried once the second has failed, which keeps the order of the messages
  // for the next run.
  EXPECT_EQ(modem_.opens, 2);
  EXPECT_EQ(testutil::ListDir(data_), (std::vector<std::string>{"001.sms", "002.sms"}));
  EXPECT_EQ(testutil::ReadFile(data_ + plat::kPathSep + "001.sms"), "second text");
  EXPECT_TRUE(log_.Contains("Failed to dial: BUSY"));
  EXPECT_EQ(log_.Lines().back(), "messages sent: 1");

  // The next run delivers what was left, in order.
  modem_.busy_from_call = 0;
  // Without this, Scripted(0) below would still show the first run's call.
  modem_.calls.clear();
  ASSERT_TRUE(delivery::ModemSendSpool(s_));
  EXPECT_EQ(Scripted(0), "second text\r");
  EXPECT_EQ(Scripted(1), "third text\r");
  EXPECT_TRUE(testutil::ListDir(data_).empty());
  EXPECT_EQ(log_.Lines().back(), "messages sent: 2");
}

TEST_F(ModemTest, ScriptErrorLeavesTheQueue) {
  // The text has been written to the modem when the recv fails, yet the file must stay, because
  // only a script that ran to its end removes it.
  Script("send \"$Text\"\nrecv 1 \"never\"\n");
  Spool("000.sms", "first text");
  Spool("001.sms", "second text");
  ASSERT_TRUE(delivery::ModemSendSpool(s_));
  EXPECT_EQ(modem_.opens, 1) << "the run ends at the first failure";
  EXPECT_EQ(testutil::ListDir(data_), (std::vector<std::string>{"000.sms", "001.sms"}));
  EXPECT_EQ(log_.Lines().back(), "messages sent: 0");
}

TEST_F(ModemTest, EmptyQueueTouchesNoPort) {
  Script("send \"x\"\n");
  ASSERT_TRUE(delivery::ModemSendSpool(s_));
  EXPECT_EQ(modem_.opens, 0);
  EXPECT_FALSE(log_.Contains("sending SMS through modem"));
  // The whole log is compared, so the closing count appears even when nothing was queued, and
  // nothing else does.
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"messages sent: 0"}));
}

TEST_F(ModemTest, ShippedScript) {
  const std::string shipped =
      testutil::ReadFile(testutil::HostPath(TELLURIO_SOURCE_DIR "/resources/script.mo"));
  ASSERT_FALSE(shipped.empty());
  // Every line parses.
  size_t start = 0;
  int number = 0;
  while (start < shipped.size()) {
    size_t end = shipped.find('\n', start);
    // A last line without a line feed ends at the last character. With "ab\ncd" start is 3 and end
    // becomes 4, so "cd" is taken and start moves to 5, which ends the loop.
    if (end == std::string::npos) end = shipped.size() - 1;
    const std::string line = shipped.substr(start, end - start + 1);
    ++number;
    const auto parsed = delivery::ParseScriptLine(line, {"text", "123"});
    // Skip is accepted as well, so comments and blank lines in the shipped script pass.
    EXPECT_TRUE(parsed.op != delivery::ScriptOp::SyntaxError &&
                parsed.op != delivery::ScriptOp::TooLong)
        << "line " << number << ": " << line;
    start = end + 1;
  }

  // And it carries a whole dialogue with a centre that speaks it.
  Script(shipped);
  // Each answer is the prompt that the next step of the script waits for, from the log-in to the
  // goodbye.
  modem_.rules = {{"\r", "\r\nID="},
                  {"M\r", "\r\nPager ID?"},
                  {"+420777123456\r", "\r\nMessage?"},
                  {"Hello\r", "\r\nMessage accepted\r\nSend another? (Y/N)"},
                  {"N\r", "\r\nGoodbye\r\n"}};
  ASSERT_TRUE(Run("Hello")) << log_.Joined();
  // "+++" is sent without a carriage return, so it stands directly before "ATH0" in the recorded
  // bytes.
  EXPECT_EQ(Scripted(), "\rM\r+420777123456\rHello\rN\r+++ATH0\r");
  EXPECT_TRUE(ErrorLines().empty()) << log_.Joined();

  // A centre that hangs up as soon as it has the message: no second prompt,
  // and the modem has nothing to say to "+++" or "ATH0". The message went
  // through, so the call must count as sent; as a failure it would be sent
  // a second time by the next check.
  modem_.calls.clear();
  log_.Clear();
  // The simulated modem's OK is switched off, so the script's closing steps get no answer.
  modem_.ok_reply = "";
  modem_.rules = {{"\r", "\r\nID="},
                  {"M\r", "\r\nPager ID?"},
                  {"+420777123456\r", "\r\nMessage?"},
                  {"Hello\r", "\r\nMessage accepted\r\n\r\nNO CARRIER\r\n"}};
  ASSERT_TRUE(Run("Hello")) << log_.Joined();
  // The bytes are the same as in the full dialogue: the script goes on to "N" and the hang-up
  // though no prompt came, and still ends as a success.
  EXPECT_EQ(Scripted(), "\rM\r+420777123456\rHello\rN\r+++ATH0\r");
  EXPECT_TRUE(ErrorLines().empty()) << log_.Joined();
}

TEST_F(ModemTest, UnansweredDialStillEndsTheEchoedLine) {
  // A modem with echo on (the factory setting) repeats "ATDT..." without a
  // line feed. When no result word follows there is no report, and the
  // run's last line must still be a line of its own.
  Script("send \"x\"\n");
  modem_.echo = true;
  modem_.dial_reply = "";
  Spool("000.sms", "first text");
  ASSERT_TRUE(delivery::ModemSendSpool(s_));
  EXPECT_EQ(testutil::ListDir(data_), std::vector<std::string>{"000.sms"});
  const auto lines = log_.Lines();
  // At least two lines are needed, or size() - 2 below would wrap round.
  ASSERT_GE(lines.size(), 2u);
  // The echoed dial command must stand alone, with the closing count on the line after it.
  EXPECT_EQ(lines[lines.size() - 2], "ATDT0900123");
  EXPECT_EQ(lines.back(), "messages sent: 0");
}

}  // namespace
