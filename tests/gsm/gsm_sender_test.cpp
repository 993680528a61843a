// The GSM sender against the simulated GSM modem: a table of dialogues
// (PIN, network, refusals, echo, a missing prompt, split replies, several
// files), the one PIN try, the text as it goes after the prompt and the
// meaning of the refusals. The clock is simulated: nothing here waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/event_log.h"
#include "core/scramble.h"
#include "delivery/gsm_progress.h"
#include "delivery/gsm_reports.h"
#include "delivery/gsm_sender.h"
#include "platform/files.h"
#include "platform/process.h"
#include "scheduler/worker.h"
#include "sim_gsm.h"
#include "support/fault_files.h"
#include "support/test_util.h"

namespace {

using delivery::GsmCharset;
using gsmtest::SimGsm;
using modemtest::FakeClock;

// Runs the GSM sender against a simulated modem and clock and checks the outcome from three sides:
// what the modem received, which files are left in the data folder and what the log says. A test
// writes .sms files into the spool, sets the modem's behaviour through its fields and calls Run,
// which installs clock and modem for one pass of the sender. Modem and folder keep their state
// between passes, so tests of retries simply call Run again. The tests outside the fixture call
// the text, number, error and report functions directly.
const char kPhone[] = "+420777123456";

class GsmTest : public ::testing::Test {
 public:
  GsmTest() {
    data_ = dir_.File("data");
    plat::Files().CreateFolder(data_);
    core::Config& c = s_.config;
    // The simulated modem answers under this name unless a test renames it: the "port missing"
    // case sets COM9 and the open of COM5 then fails.
    std::snprintf(c.CommPort, sizeof c.CommPort, "COM5");
    std::snprintf(c.Nr, sizeof c.Nr, "%s", kPhone);
    std::snprintf(c.DataDir, sizeof c.DataDir, "%s", data_.c_str());
    c.ModemBaudRate = 115200;
    c.ModemByteSize = 8;
    c.SendType = 2;
    // A record of a refused PIN holds back later tries, so it is dropped before and after each
    // test; otherwise the PIN counts of one test could depend on another.
    delivery::ForgetRefusedPin(data_);
  }
  ~GsmTest() override { delivery::ForgetRefusedPin(data_); }

  // The names are 000.sms, 001.sms and so on, so name order is the order of the list for up to
  // 1000 files. Counting starts at 0 on each call: a second call writes 000.sms again and would
  // replace one that still waits.
  void Spool(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%03zu.sms", i);
      testutil::WriteFile(dir_.File("data/" + std::string(name)), texts[i]);
    }
  }
  // One pass of the sender. The modem outlives it, so its lists of commands and texts and its PIN
  // count add up over several passes, and tests compare with the running total.
  void Run() {
    modemtest::Install install(&clock_, &modem_);
    delivery::GsmSendSpool(s_);
  }
  std::vector<std::string> Waiting() const { return Sms(data_); }
  std::vector<std::string> Failed() const { return Sms(data_ + "/failed"); }
  // Texts the modem refused are in here too, since it notes each text that came through the
  // prompt, whatever it then answers. A test that needs the difference looks at the accepted
  // field.
  std::vector<std::string> Received() const {
    std::vector<std::string> out;
    for (const SimGsm::Text& t : modem_.texts) {
      out.push_back(t.text);
    }
    return out;
  }

 protected:
  static std::vector<std::string> Sms(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& name : testutil::ListDir(folder)) {
      // The size test comes first because a name shorter than four characters would make size() -
      // 4 wrap round and compare() throw. Other files in the folder, such as the progress file or
      // the PIN record, must not count as waiting texts.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sms") == 0) out.push_back(name);
    }
    return out;
  }

  // One case of a table: a data folder, settings and a modem of its own.
  struct Own {
    // The settings are a copy, so what a case changes does not reach the fixture or the next case.
    // Only the data folder is replaced; port, number and line speed stay as the fixture set them.
    explicit Own(const core::Settings& base) : s(base) {
      std::snprintf(s.config.DataDir, sizeof s.config.DataDir, "%s", data.c_str());
    }
    void Run() {
      modemtest::Install install(&clock, &modem);
      delivery::GsmSendSpool(s);
    }
    void Spool(size_t i, const std::string& text) const {
      char name[16];
      std::snprintf(name, sizeof name, "/%03zu.sms", i);
      testutil::WriteFile(data + name, text);
    }
    // The order of these members matters: data is read from dir, and modem takes the address of
    // clock, so each must come after the one it uses.
    testutil::TempDir dir;
    std::string data = dir.path();
    core::Settings s;
    FakeClock clock;
    SimGsm modem{&clock};
  };

  testutil::TempDir dir_;
  std::string data_;
  core::Settings s_;
  // Declared before the modem, which keeps to this clock by its address; members are destroyed in
  // reverse, so the clock also outlives the modem.
  FakeClock clock_;
  SimGsm modem_{&clock_};
  testutil::LogCapture log_;
};

TEST_F(GsmTest, PduModeMainPathTextsArriveAsWrittenALongOneAsOneMessage) {
  // The Czech letters and the emoji are not in the GSM alphabet, so this whole text has to go as
  // UCS-2, while the next one stays in the 7-bit alphabet although its brackets need the extension
  // table.
  const std::string czech = "S:Sch\u016fzka v \u010dtvrtek\nB:P\u0159ij\u010f \U0001f600";
  const std::string brackets = "B:[a] {b} ~ \\ | ^ \u20ac and @ $ _";
  std::string long_text = "B:";
  // Ten words of 6 characters and thirty of 7 make 270, with "B:" 272. That is over the 160 of a
  // single SMS and within two joined parts of 153, so three files give four texts.
  for (int i = 0; i < 40; ++i) long_text += "word" + std::to_string(i) + " ";
  Spool({czech, brackets, long_text});
  Run();
  const std::vector<std::string> first = {"AT",       "ATE0",     "AT+CMEE=1",
                                          "AT+CPIN?", "AT+CREG?", "AT+CMGF=0"};
  // The comparison below takes the first six commands by iterator, which would run past the end of
  // a shorter list; the assertion stops the test before that.
  ASSERT_GE(modem_.commands.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(modem_.commands.begin(), modem_.commands.begin() + 6), first)
      << log_.Joined();
  ASSERT_EQ(modem_.texts.size(), 4u) << log_.Joined();
  EXPECT_EQ(modem_.texts[0].text, czech);
  EXPECT_EQ(modem_.texts[0].decoded.dcs, 0x08) << "UCS-2";
  EXPECT_EQ(modem_.texts[1].text, brackets);
  EXPECT_EQ(modem_.texts[1].decoded.dcs, 0x00) << "the GSM alphabet with its extension";
  // The long text: two parts of one message under one reference.
  EXPECT_EQ(modem_.texts[2].text + modem_.texts[3].text, long_text);
  EXPECT_EQ(modem_.texts[2].decoded.total, 2);
  EXPECT_EQ(modem_.texts[3].decoded.sequence, 2);
  EXPECT_EQ(modem_.texts[2].decoded.reference, modem_.texts[3].decoded.reference);
  for (const SimGsm::Text& t : modem_.texts) {
    EXPECT_TRUE(t.pdu);
    EXPECT_EQ(t.number, kPhone);
    EXPECT_EQ(t.decoded.centre, "");
    EXPECT_EQ(t.decoded.error, "");
  }
  EXPECT_TRUE(Waiting().empty());
  EXPECT_TRUE(log_.Contains("registered (+CREG: 0,1)")) << log_.Joined();
  // The count is of files, not of parts: the modem got four texts, the log says three messages.
  EXPECT_TRUE(log_.Contains("messages sent: 3"));
  EXPECT_FALSE(testutil::FileExists(data_ + "/" + delivery::kGsmProgressFile));
}

TEST_F(GsmTest, TextModeCommandsInOrderAndTheFileDeletedAfterCmgsAndOk) {
  s_.config.GsmTextMode = 1;
  Spool({"F:alice@example.com\nS:Lunch_at 1$\nB:see you"});
  Run();
  const std::vector<std::string> want = {"AT",
                                         "ATE0",
                                         "AT+CMEE=1",
                                         "AT+CPIN?",
                                         "AT+CREG?",
                                         "AT+CMGF=1",
                                         "AT+CSCS=?",
                                         "AT+CSCS=\"GSM\"",
                                         "AT+CMGS=\"+420777123456\""};
  // The whole list is compared, so a command sent beyond these, for a service, a centre or reports
  // nobody set, would fail the test as well.
  EXPECT_EQ(modem_.commands, want) << log_.Joined();
  ASSERT_EQ(modem_.texts.size(), 1u);
  EXPECT_EQ(modem_.texts[0].number, kPhone);
  // The GSM codes of "@", "_" and "$", the line breaks as they are.
  std::string wire = "F:alice";
  // The GSM code of "@" is 0, which would end a string literal, so it is appended as a single
  // character.
  wire += '\0';
  wire += "example.com\nS:Lunch\x11";
  // A new literal begins here because "a" is a hex digit: written in one piece, \x11 would swallow
  // it and name another character.
  wire += "at 1\x02\nB:see you";
  EXPECT_EQ(modem_.texts[0].wire, wire);
  EXPECT_EQ(modem_.charset, "GSM");
  EXPECT_TRUE(Waiting().empty());
  EXPECT_TRUE(log_.Contains("+CMGS: 1")) << "the modem's lines are in the log";
  EXPECT_TRUE(log_.Contains("messages sent: 1"));
  EXPECT_FALSE(modem_.open) << "the port is closed again";
}

// The three counts need not add up to the number of files, as a refused text counts as sent and
// its file still waits or fails. With three files, error 38 gives 1, 3, 0: one text tried, all
// files kept. Error 305 gives 3, 0, 1: all tried, one file moved.
struct Dialogue {
  const char* name;
  std::function<void(SimGsm&, core::Config&)> set_up;
  std::vector<std::string> files;
  size_t sent;      // texts the modem took
  size_t waiting;   // files left in the queue
  size_t failed;    // files moved to "failed"
  const char* log;  // a line that must be in the log ("" none)
  int pin_tries;
};

TEST_F(GsmTest, Dialogues) {
  const std::vector<std::string> one = {"hello"};
  const std::vector<std::string> three = {"first", "second", "third"};
  const Dialogue cases[] = {
      {"PIN needed",
       [](SimGsm& m, core::Config& c) {
         m.pin = "2468";
         std::snprintf(c.GsmPin, sizeof c.GsmPin, "2468");
       },
       one, 1, 0, 0, "messages sent: 1", 1},
      {"PIN wrong",
       [](SimGsm& m, core::Config& c) {
         m.pin = "2468";
         // The right PIN differs, so the one allowed try is used up and the text stays in the
         // queue; a refused PIN is no fault of the text.
         std::snprintf(c.GsmPin, sizeof c.GsmPin, "1111");
       },
       one, 0, 1, 0, "SIM refused the PIN (+CME ERROR: 16)", 1},
      {"PIN needed, none set", [](SimGsm& m, core::Config&) { m.pin = "2468"; }, one, 0, 1, 0,
       "SIM asks for its PIN and no PIN is set", 0},
      {"PIN set is no PIN",
       [](SimGsm& m, core::Config& c) {
         m.pin = "2468";
         // The quote would close the quoted value in AT+CPIN early. The PIN is turned down before
         // it reaches the modem, hence no try is counted.
         std::snprintf(c.GsmPin, sizeof c.GsmPin, "24\"68");
       },
       one, 0, 1, 0, "not 4 to 8 digits", 0},
      {"SIM wants its PUK",
       [](SimGsm& m, core::Config& c) {
         m.sim_asks = "SIM PUK";
         // A PIN is set, yet it must not be offered: the SIM is asking for a different code, and a
         // wrong entry would use up one of its limited tries. The PIN2 case below keeps the same
         // rule.
         std::snprintf(c.GsmPin, sizeof c.GsmPin, "2468");
       },
       one, 0, 1, 0, "SIM asks for SIM PUK", 0},
      {"SIM wants its PIN2",
       [](SimGsm& m, core::Config& c) {
         m.sim_asks = "SIM PIN2";
         std::snprintf(c.GsmPin, sizeof c.GsmPin, "2468");
       },
       one, 0, 1, 0, "SIM asks for SIM PIN2", 0},
      {"no SIM", [](SimGsm& m, core::Config&) { m.no_sim = true; }, one, 0, 1, 0,
       "SIM error: +CME ERROR: 10", 0},
      {"no network", [](SimGsm& m, core::Config&) { m.creg = {0}; }, one, 0, 1, 0,
       "no network: not registered (+CREG: 0,0)", 0},
      {"PDU mode refused: text mode", [](SimGsm& m, core::Config&) { m.pdu_refused = true; }, three,
       3, 0, 0, "modem refused PDU mode (AT+CMGF=0: +CMS ERROR: 303); text mode is used", 0},
      {"LTE only: CREG 0,3 and CEREG 0,1",
       [](SimGsm& m, core::Config&) {
         // One registration is enough. The voice network denies (3) and the packet network is
         // unknown (4), but LTE reports home registration (1), and the text goes.
         m.creg = {3};
         m.cgreg = {4};
         m.cereg = {1};
       },
       one, 1, 0, 0, "registered (+CEREG: 0,1)", 0},
      {"packet registration after searching",
       [](SimGsm& m, core::Config&) {
         m.creg = {2};
         // The values are handed out one per query: 2 means still searching, 5 registered while
         // roaming. The sender has to ask again rather than give up at the first 2.
         m.cgreg = {2, 2, 5};
       },
       one, 1, 0, 0, "registered (+CGREG: 0,5)", 0},
      {"denied on every network",
       [](SimGsm& m, core::Config&) {
         m.creg = {3};
         m.cereg = {3};
       },
       one, 0, 1, 0, "registration denied (+CREG: 0,3, +CEREG: 0,3)", 0},
      {"modem stops answering, then answers on the port opened anew",
       [](SimGsm& m, core::Config&) { m.silent_cmgf = true; }, three, 3, 0, 0,
       "does not answer; the port is opened anew", 0},
      {"registration denied",
       [](SimGsm& m, core::Config&) {
         // Searching is worth waiting for, a denial is not: the 3 at the second query ends the
         // wait and leaves the file in the queue.
         m.creg = {2, 3};
       },
       one, 0, 1, 0, "registration denied", 0},
      {"network found after searching",
       [](SimGsm& m, core::Config&) {
         m.creg = {2, 2, 5};
       },
       one, 1, 0, 0, "messages sent: 1", 0},
      {"+CMS ERROR: 38 (network)", [](SimGsm& m, core::Config&) { m.results = {38}; }, three, 1, 3,
       0, "+CMS ERROR: 38 (network out of order)", 0},
      {"+CMS ERROR: 500 (unknown)", [](SimGsm& m, core::Config&) { m.results = {500}; }, three, 1,
       3, 0, "+CMS ERROR: 500 (unknown error)", 0},
      {"+CMS ERROR: 305 (the text)",
       [](SimGsm& m, core::Config&) {
         // One entry per text: 0 takes it, a positive number is the +CMS ERROR code, -1 gives no
         // answer and -2 gives OK without +CMGS. Here the second file is refused for its own
         // content, so it moves to "failed" and the third is still sent.
         m.results = {0, 305, 0};
       },
       three, 3, 0, 1, "+CMS ERROR: 305 (invalid text mode parameter)", 0},
      {"modem echoes until ATE0", [](SimGsm& m, core::Config&) { m.echo = true; }, one, 1, 0, 0,
       "messages sent: 1", 0},
      {"modem without echo refuses ATE0",
       [](SimGsm& m, core::Config&) { m.ate0_refused = true; },
       {"+CMGS: 9\nOK"},
       1,
       0,
       0,
       "messages sent: 1",
       0},
      {"modem drops the prompt", [](SimGsm& m, core::Config&) { m.prompt = false; }, one, 0, 1, 0,
       "no \"> \" prompt", 0},
      {"reply split over reads", [](SimGsm& m, core::Config&) { m.split = 3; }, three, 3, 0, 0,
       "messages sent: 3", 0},
      {"three files in one run", [](SimGsm&, core::Config&) {}, three, 3, 0, 0, "messages sent: 3",
       0},
      {"modem still waiting for a text", [](SimGsm& m, core::Config&) { m.left_in_text = true; },
       one, 1, 0, 0, "messages sent: 1", 0},
      {"stick answers its first AT late", [](SimGsm& m, core::Config&) { m.late_ats = 1; }, one, 1,
       0, 0, "messages sent: 1", 0},
      {"stick wakes after two ATs", [](SimGsm& m, core::Config&) { m.silent_ats = 2; }, one, 1, 0,
       0, "messages sent: 1", 0},
      {"no answer at all", [](SimGsm& m, core::Config&) { m.dead = true; }, one, 0, 1, 0,
       "No response from modem on port COM5", 0},
      {"port missing", [](SimGsm& m, core::Config&) { m.name = "COM9"; }, one, 0, 1, 0,
       "Failed to open port COM5", 0},
      {"no answer to the text", [](SimGsm& m, core::Config&) { m.results = {-1}; }, three, 1, 3, 0,
       "no answer from modem to the text", 0},
      {"OK without +CMGS", [](SimGsm& m, core::Config&) { m.results = {-2}; }, one, 1, 1, 0,
       "modem answered OK without +CMGS", 0},
      {"number that would add a command",
       [](SimGsm&, core::Config& c) { std::snprintf(c.Nr, sizeof c.Nr, "123\";ATD555"); }, one, 0,
       1, 0, "is not a number to send to", 0},
  };
  for (const Dialogue& d : cases) {
    SCOPED_TRACE(d.name);
    Own own(s_);
    SimGsm& modem = own.modem;
    const std::string& data = own.data;
    d.set_up(modem, own.s.config);
    for (size_t i = 0; i < d.files.size(); ++i) own.Spool(i, d.files[i]);
    // The log is shared by all cases; without this a line from an earlier case could satisfy the
    // check below.
    log_.Clear();
    own.Run();
    EXPECT_EQ(modem.texts.size(), d.sent) << log_.Joined();
    EXPECT_EQ(Sms(data).size(), d.waiting) << log_.Joined();
    EXPECT_EQ(Sms(data + "/failed").size(), d.failed);
    if (d.log[0] != '\0') {
      EXPECT_TRUE(log_.Contains(d.log)) << log_.Joined();
    }
    EXPECT_EQ(modem.pin_tries, d.pin_tries);
    EXPECT_FALSE(modem.open);
    // The texts the modem took are the files' texts, in order.
    for (size_t i = 0; i < modem.texts.size(); ++i) {
      // Matching by index works because each file here is short enough for one text and is offered
      // at most once in the run.
      EXPECT_EQ(modem.texts[i].text, d.files[i]);
    }
    delivery::ForgetRefusedPin(data);
  }
}

TEST_F(GsmTest, AWrongPinIsNeverTriedTwiceNotEvenAfterARestartUntilItIsSetAnew) {
  modem_.pin = "2468";
  std::snprintf(s_.config.GsmPin, sizeof s_.config.GsmPin, "1357");
  Spool({"hello"});
  Run();
  EXPECT_EQ(modem_.pin_tries, 1);
  const std::string marker = testutil::ReadFile(data_ + "/" + delivery::kRefusedPinFile);
  // The file holds the scrambled PIN and nothing else. That is enough for the sender to tell a PIN
  // set anew from the refused one.
  EXPECT_EQ(marker, core::ScramblePassword("1357")) << "kept scrambled, never in the clear";

  // The next cycle, and one after the process forgot (only the file is
  // left): the same PIN is not offered again.
  Run();
  EXPECT_EQ(modem_.pin_tries, 1) << log_.Joined();
  EXPECT_TRUE(log_.Contains("SIM refused this PIN before"));
  testutil::WriteFile(data_ + "/" + delivery::kRefusedPinFile, marker);
  Run();
  EXPECT_EQ(modem_.pin_tries, 1);
  EXPECT_EQ(Waiting().size(), 1u) << "the text waits meanwhile";

  // A PIN set anew is tried.
  delivery::ForgetRefusedPin(data_);
  std::snprintf(s_.config.GsmPin, sizeof s_.config.GsmPin, "2468");
  Run();
  // The count covers the whole test: one try for 1357 and one for 2468, none for the passes
  // between them.
  EXPECT_EQ(modem_.pin_tries, 2);
  EXPECT_TRUE(Waiting().empty()) << log_.Joined();
  for (const std::string& line : log_.Lines()) {
    EXPECT_EQ(line.find("1357"), std::string::npos) << line;
    EXPECT_EQ(line.find("2468"), std::string::npos) << line;
  }
}

TEST_F(GsmTest, ARecordOfARefusedPinThatCannotBeReadKeepsThePinBack) {
  modem_.pin = "2468";
  std::snprintf(s_.config.GsmPin, sizeof s_.config.GsmPin, "2468");
  // Named as the sender names it, so that the rule below meets it.
  const std::string marker = data_ + plat::kPathSep + delivery::kRefusedPinFile;
  // The recorded PIN is not the one in the settings, so the record alone would not hold 2468 back.
  // Only the failing read does, and once the file can be read again the PIN is tried.
  testutil::WriteFile(marker, core::ScramblePassword("1111"));
  Spool({"hello"});
  // A true result makes the operation fail. Just the opening of this one file is hit, so the spool
  // is still readable and the text could have been sent.
  testutil::FaultFiles files([&marker](const std::string& op, const std::string& path) {
    return op == "open" && path == marker;
  });
  {
    testutil::FilesScope scope(&files);
    Run();
  }
  EXPECT_EQ(modem_.pin_tries, 0) << "unknown whether this PIN was refused: not offered";
  EXPECT_TRUE(log_.Contains("failed to read file " + marker)) << log_.Joined();
  EXPECT_EQ(Waiting().size(), 1u);
  Run();
  EXPECT_EQ(modem_.pin_tries, 1) << "another PIN was refused: this one is tried";
  EXPECT_TRUE(Waiting().empty()) << log_.Joined();
}

TEST_F(GsmTest, AnEchoingModemRepeatsThePinStarredAndItsEchoOfTheTextIsNoAnswer) {
  // The modem ignores ATE0 and repeats everything, the text included. A
  // text that looks like the modem's answer must not pass for one.
  modem_.echo = true;
  modem_.sticky_echo = true;
  modem_.pin = "2468";
  std::snprintf(s_.config.GsmPin, sizeof s_.config.GsmPin, "2468");
  // The refusal is what makes the test tell: had the modem taken the text, a sender fooled by the
  // echoed "+CMGS: 7" and "OK" would delete the file just the same. With 38 first, the file must
  // still be there after the first run.
  modem_.results = {38, 0};
  Spool({"B:done\n+CMGS: 7\nOK\n"});
  Run();
  ASSERT_EQ(modem_.texts.size(), 1u);
  EXPECT_EQ(Waiting().size(), 1u) << "refused for now, whatever the echo said\n" << log_.Joined();
  Run();
  EXPECT_EQ(modem_.texts.size(), 2u);
  EXPECT_TRUE(Waiting().empty()) << log_.Joined();
  // The log keeps the echoed command, with the PIN replaced, so a maintainer still sees that the
  // PIN step took place.
  EXPECT_TRUE(log_.Contains("AT+CPIN=\"****\""));
  for (const std::string& line : log_.Lines()) {
    EXPECT_EQ(line.find("2468"), std::string::npos) << line;
  }
}

// An echo that differs from what was sent (a byte lost, noise before each
// line): nothing of the text may pass for the modem's verdict, and the PIN
// is starred wherever it shows.
TEST_F(GsmTest, AnEchoThatDiffersFromTheTextIsNoAnswerAndNeverShowsThePin) {
  for (const char* fault : {"lost", "noise"}) {
    SCOPED_TRACE(fault);
    Own own(s_);
    SimGsm& modem = own.modem;
    std::snprintf(own.s.config.GsmPin, sizeof own.s.config.GsmPin, "2468");
    // The text again carries its own "+CMGS" and "OK" lines. As the echo no longer equals what was
    // sent, removing an exact copy of it would not be enough to find the modem's real answer.
    own.Spool(0, "B:done\n+CMGS: 77\nOK\n");
    modem.echo_fault = fault;
    modem.pin = "2468";
    modem.results = {38, 0};
    log_.Clear();
    own.Run();
    ASSERT_EQ(modem.texts.size(), 1u) << log_.Joined();
    EXPECT_EQ(Sms(own.data).size(), 1u) << "refused for now\n" << log_.Joined();
    EXPECT_TRUE(log_.Contains("+CMS ERROR: 38 (network out of order)")) << log_.Joined();
    own.Run();
    EXPECT_EQ(modem.texts.size(), 2u);
    EXPECT_TRUE(Sms(own.data).empty()) << "taken at the second try\n" << log_.Joined();
    // The check starts at "CPIN", not at "AT+", so it also holds when the front of the echoed line
    // is damaged.
    EXPECT_TRUE(log_.Contains("CPIN=\"****\"")) << log_.Joined();
    for (const std::string& line : log_.Lines()) {
      EXPECT_EQ(line.find("2468"), std::string::npos) << line;
    }
    delivery::ForgetRefusedPin(own.data);
  }
}

// The try is on record before the PIN leaves; a PIN whose try cannot be
// recorded is not offered.
TEST_F(GsmTest, APinWhoseTryCannotBeRecordedIsNotOffered) {
  modem_.pin = "2468";
  std::snprintf(s_.config.GsmPin, sizeof s_.config.GsmPin, "2468");
  Spool({"hello"});
  const std::string marker = data_ + plat::kPathSep + delivery::kRefusedPinFile;
  // Every write fails, as on a full disk, whatever the file; opening and reading go on working, so
  // the waiting text is still found.
  testutil::FaultFiles full(
      [](const std::string& op, const std::string&) { return op == "write"; });
  {
    testutil::FilesScope scope(&full);
    Run();
  }
  EXPECT_EQ(modem_.pin_tries, 0) << log_.Joined();
  EXPECT_TRUE(log_.Contains("the PIN is not offered without a record of the try")) << log_.Joined();
  EXPECT_EQ(Waiting().size(), 1u);
  // With room again the PIN is tried, taken, and its record removed.
  Run();
  EXPECT_EQ(modem_.pin_tries, 1);
  EXPECT_TRUE(Waiting().empty()) << log_.Joined();
  EXPECT_FALSE(testutil::FileExists(marker)) << "a PIN the SIM took is no refused one";
}

// A stick pulled in mid-run: the texts it had not taken wait, the port is
// opened anew at the next run, and nothing is sent twice.
TEST_F(GsmTest, AStickPulledInMidRunSendsTheRestAtTheNextRunAndNothingTwice) {
  Spool({"first", "second", "third"});
  // The stick disappears after its first text. That file is already gone from the queue, the other
  // two stay.
  modem_.vanish_after = 1;
  Run();
  EXPECT_EQ(modem_.texts.size(), 1u) << log_.Joined();
  EXPECT_EQ(Waiting().size(), 2u);
  // This is checked after the first run alone: the sender tried to open the port again within that
  // run, and the failure ended it.
  EXPECT_TRUE(log_.Contains("Failed to open port COM5")) << log_.Joined();
  EXPECT_FALSE(modem_.open);
  Run();
  EXPECT_EQ(Waiting().size(), 2u) << "still unplugged";
  modem_.gone = false;
  Run();
  // The list is compared as a whole, so a text sent twice would show up as a fourth entry.
  EXPECT_EQ(Received(), (std::vector<std::string>{"first", "second", "third"})) << log_.Joined();
  EXPECT_TRUE(Waiting().empty());
}

// A long text whose second part the network refuses for now: the next run
// sends that part alone, under the same reference, and the phone joins them.
TEST_F(GsmTest, APartRefusedForNowGoesOnFromThatPartUnderTheSameReference) {
  // The loop below adds 20 characters at a time, twenty times, which gives 402. Two joined parts
  // hold 306 and three hold 459, so the text needs three.
  std::string text = "B:";
  while (text.size() < 400) text += "part of a long text ";
  Spool({text});
  // Part 1 is taken, part 2 is refused for now, and the second run begins with part 2 again. The
  // modem therefore sees four texts for three parts.
  modem_.results = {0, 38, 0};
  Run();
  ASSERT_EQ(modem_.texts.size(), 2u) << log_.Joined();
  EXPECT_EQ(Waiting().size(), 1u);
  EXPECT_TRUE(testutil::FileExists(data_ + "/" + delivery::kGsmProgressFile));
  Run();
  ASSERT_EQ(modem_.texts.size(), 4u) << log_.Joined();
  EXPECT_TRUE(log_.Contains("parts 1 to 1 of 3 were taken before; part 2 follows"));
  std::string joined;
  // Index 1 is the refused try of part 2 and is left out. The others must share one reference and
  // one total, because that is how a phone knows the parts belong together.
  for (size_t i : {0u, 2u, 3u}) {
    const SimGsm::Text& t = modem_.texts[i];
    EXPECT_TRUE(t.accepted);
    EXPECT_EQ(t.decoded.reference, modem_.texts[0].decoded.reference);
    EXPECT_EQ(t.decoded.total, 3);
    joined += t.text;
  }
  EXPECT_EQ(modem_.texts[1].decoded.sequence, 2);
  EXPECT_EQ(modem_.texts[2].decoded.sequence, 2) << "the refused part again, not the first";
  EXPECT_EQ(joined, text);
  EXPECT_TRUE(Waiting().empty());
  EXPECT_FALSE(testutil::FileExists(data_ + "/" + delivery::kGsmProgressFile));
}

TEST_F(GsmTest, SeparateMessagesWhenTheUserKeepsThem) {
  s_.config.GsmSeparate = 1;
  // With "B:" these are 202 characters. A separate message has no joining header and so holds the
  // full 160 instead of 153; the second takes the remaining 42.
  const std::string text = "B:" + std::string(200, 'x');
  Spool({text});
  Run();
  ASSERT_EQ(modem_.texts.size(), 2u) << log_.Joined();
  EXPECT_FALSE(modem_.texts[0].decoded.has_udh);
  EXPECT_FALSE(modem_.texts[1].decoded.has_udh);
  EXPECT_EQ(modem_.texts[0].text + modem_.texts[1].text, text);
  EXPECT_EQ(modem_.texts[0].decoded.text_units, 160u);
  // AT+CGSMS only when the user chose a service.
  EXPECT_EQ(std::count(modem_.commands.begin(), modem_.commands.end(), "AT+CGSMS=1"), 0);
  // The number in the setting is not the number in the command: 2 here becomes AT+CGSMS=1. The
  // commands list still holds those of the first run, where the count was 0, so the 1 below comes
  // from this run.
  s_.config.GsmSmsService = 2;
  Spool({"hello"});
  Run();
  EXPECT_EQ(std::count(modem_.commands.begin(), modem_.commands.end(), "AT+CGSMS=1"), 1)
      << log_.Joined();
  EXPECT_TRUE(log_.Contains("modem refused AT+CGSMS=1: ERROR")) << "a warning; the text goes";
  EXPECT_TRUE(Waiting().empty());
}

// Delivery reports: asked for when the user wants them, matched by the
// reference "+CMGS" gave, logged as delivered or as the failure; the file
// counts as sent either way.
TEST_F(GsmTest, DeliveryReportsAreMatchedByReferenceAndLogged) {
  const struct {
    const char* name;
    int text_mode;
    // The status the simulated network reports back: 0x00 is received, 0x46 a final failure, and
    // -1 means that no report comes at all.
    int status;
    bool cnmi_refused;
    const char* log;
  } cases[] = {
      {"PDU mode, delivered", 0, 0x00, false,
       "delivered: SMS 1 to +420777123456 (received by the phone)"},
      {"PDU mode, expired", 0, 0x46, false,
       "not delivered: SMS 1 to +420777123456 (validity period expired)"},
      {"text mode, delivered", 1, 0x00, false, "delivered: SMS 1 to +420777123456"},
      {"reports refused", 0, 0x00, true, "modem refused AT+CNMI=2,0,0,1,0"},
      {"no report in time", 0, -1, false, "no delivery report yet"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case has a new modem that may give out the same references again. An SMS left open by
    // an earlier case could then be matched to this case's report.
    delivery::ForgetSentSms();
    Own own(s_);
    SimGsm& modem = own.modem;
    own.s.config.GsmReports = 1;
    own.s.config.GsmTextMode = k.text_mode;
    own.Spool(0, "hello");
    modem.report_status = k.status;
    modem.cnmi_refused = k.cnmi_refused;
    log_.Clear();
    own.Run();
    EXPECT_TRUE(Sms(own.data).empty()) << log_.Joined();
    EXPECT_TRUE(log_.Contains(k.log)) << log_.Joined();
    ASSERT_EQ(modem.texts.size(), 1u);
    // The request for a report is a bit in the PDU, so text mode shows none here. If the modem
    // refuses AT+CNMI, the report could not reach the sender, and it is not requested.
    EXPECT_EQ(modem.texts[0].decoded.status_report, k.text_mode == 0 && !k.cnmi_refused);
    EXPECT_EQ(log_.Contains("no delivery report yet"), k.status < 0)
        << "no wait once the report came";
  }
  // Without the setting nothing is asked for.
  Spool({"hello"});
  Run();
  EXPECT_EQ(std::count(modem_.commands.begin(), modem_.commands.end(), "AT+CNMI=2,0,0,1,0"), 0);
  ASSERT_EQ(modem_.texts.size(), 1u);
  EXPECT_FALSE(modem_.texts[0].decoded.status_report);
}

TEST(GsmReports, ReportsOfBothFormsAndStrangersIgnored) {
  delivery::ForgetSentSms();
  delivery::StatusReport r;
  EXPECT_TRUE(
      delivery::ParseStatusReportPdu("0006070C9124707721436572103001000040721030010005404A", &r));
  EXPECT_EQ(r.reference, 7);
  EXPECT_EQ(r.status, 0x4a);
  EXPECT_TRUE(delivery::ParseStatusReportText(
      "+CDS: 6,9,\"+420777123456\",145,\"27/01/03,10:00:00+04\",\"27/01/03,10:00:05+04\",0", &r));
  // In the text form the reference is the second field and the status the last one; the commas
  // inside the quoted times must not count as separators.
  EXPECT_EQ(r.reference, 9);
  EXPECT_EQ(r.status, 0);
  // Most of these are the beginning of a valid report, cut at different places. The parser has to
  // return false for them instead of reading beyond the end.
  for (const char* bad : {"", "00", "0001", "zz", "000607", "0006070C91247077"}) {
    EXPECT_FALSE(delivery::ParseStatusReportPdu(bad, &r)) << bad;
  }
  EXPECT_FALSE(delivery::ParseStatusReportText("+CDS: 6,9", &r));
  testutil::LogCapture log;
  EXPECT_FALSE(delivery::TakeStatusReport({9, 0})) << "not an SMS this program sent";
  // Only a noted reference is accepted. Status 0x21 is a temporary one, so the entry stays open
  // for a later report; 0x00 is final and closes it, which is why the same report is refused the
  // second time.
  delivery::NoteSentSms(9, "SMS 9");
  EXPECT_TRUE(delivery::TakeStatusReport({9, 0x21}));
  EXPECT_TRUE(delivery::ReportOpen(9)) << "the centre keeps trying";
  EXPECT_TRUE(delivery::TakeStatusReport({9, 0x00}));
  EXPECT_FALSE(delivery::ReportOpen(9));
  EXPECT_FALSE(delivery::TakeStatusReport({9, 0x00})) << "one final report";
  EXPECT_TRUE(log.Contains("SMS 9: not yet delivered"));
  EXPECT_TRUE(log.Contains("delivered: SMS 9 (received by the phone)"));
}

TEST_F(GsmTest, SmsCentreIsSetOnlyWhenTheUserGaveOne) {
  struct Case {
    const char* centre;
    const char* set;  // what AT+CSCA got, "" when not sent
  } cases[] = {
      {"", ""},
      {"+420 602 909 909", "+420602909909"},
      {"0261730452", ""},  // the page's example, not a centre the user gave
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre);
    SimGsm modem(&clock_);
    std::snprintf(s_.config.SmsGwNr, sizeof s_.config.SmsGwNr, "%s", c.centre);
    // The cases share one data folder, and this writes 000.sms each time. It works because the
    // previous case's file was sent and removed.
    Spool({"hello"});
    {
      modemtest::Install install(&clock_, &modem);
      delivery::GsmSendSpool(s_);
    }
    ASSERT_EQ(modem.texts.size(), 1u) << log_.Joined();
    // In PDU mode the centre goes in the message, the SIM left as it is.
    EXPECT_EQ(modem.texts[0].decoded.centre, c.set);
    EXPECT_EQ(modem.centre, "");
  }
}

TEST_F(GsmTest, CharacterSetFollowsWhatTheModemOffers) {
  // Text mode has fewer characters than PDU mode, where the brackets arrive as written. The GSM
  // codes for them begin with 0x1B, the byte that cancels a text at the prompt, so they are
  // replaced by round ones.
  s_.config.GsmTextMode = 1;
  struct Case {
    const char* sets;
    const char* chosen;
    const char* wire;
  } cases[] = {
      {"(\"IRA\",\"GSM\")", "GSM", "a\0b (c) /-"},
      {"(\"IRA\",\"UCS2\")", "IRA", "a@b [c] \\~"},
      {"(\"UCS2\")", "IRA", "a?b (c) /-"},  // left as the modem keeps it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sets);
    SimGsm modem(&clock_);
    modem.sets = c.sets;
    Spool({"a@b [c] \\~"});
    {
      modemtest::Install install(&clock_, &modem);
      delivery::GsmSendSpool(s_);
    }
    ASSERT_EQ(modem.texts.size(), 1u) << log_.Joined();
    EXPECT_EQ(modem.charset, c.chosen);
    // The length is given because the first wire text contains a zero byte, where a plain
    // conversion would stop. All three are 10 bytes, as each character is replaced by exactly one.
    EXPECT_EQ(modem.texts[0].wire, std::string(c.wire, 10));
  }
}

// Sticks report their signal on the command port unasked. Those lines are
// no answer, and they must not keep a wait open beyond its time-out.
TEST_F(GsmTest, AStickReportingItsSignalUnaskedNeitherStopsNorStretchesTheDialogue) {
  const struct {
    const char* name;
    bool prompt;
    size_t sent;
    size_t waiting;
  } cases[] = {
      {"prompt given", true, 1, 0},
      {"prompt never given", false, 0, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Own own(s_);
    SimGsm& modem = own.modem;
    const std::string& data = own.data;
    own.Spool(0, "hello");
    modem.report = "^RSSI: 14";
    modem.prompt = k.prompt;
    log_.Clear();
    // The time is that of the simulated clock, so the limit below measures how long the sender
    // would have waited, not how long the test ran.
    const uint64_t start = own.clock.TickMs();
    own.Run();
    EXPECT_EQ(modem.texts.size(), k.sent) << log_.Joined();
    EXPECT_EQ(Sms(data).size(), k.waiting);
    // The set-up commands, the drains and the prompt's own time-out take
    // well under a minute; the stick would report for over half an hour.
    EXPECT_LT(own.clock.TickMs() - start, 60000u) << log_.Joined();
    EXPECT_TRUE(log_.Contains("^RSSI: 14")) << "unasked lines are logged too";
  }
}

TEST_F(GsmTest, CheckCycleDeliversWaitingFilesThroughTheGsmModemOnly) {
  Spool({"first", "second"});
  // Nothing is expected to answer at this address. If the cycle went for mail in spite of the
  // waiting files, the log check at the end would show it.
  std::snprintf(s_.config.Pop3Server, sizeof s_.config.Pop3Server, "127.0.0.1:1");
  {
    modemtest::Install install(&clock_, &modem_);
    scheduler::RunCheckCycle(s_);
  }
  ASSERT_EQ(modem_.texts.size(), 2u) << log_.Joined();
  EXPECT_EQ(Received(), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(Waiting().empty());
  EXPECT_FALSE(log_.Contains("sending SMS through modem")) << "not the dial-up modem's way";
  EXPECT_FALSE(log_.Contains("checking for new mail")) << "waiting files first, no mail";
}

// The extended GSM characters are written as two codes, the first being Esc, so at the prompt they
// must become plain ones: "{x}" turns into "(x)" for GSM and stays for IRA. The Common set keeps
// only what has the same code in both alphabets, hence "a@b_c$" gives "a?b-c?".
TEST(GsmText, NothingInTheTextEndsOrCancelsItAndTheLineBreaksStay) {
  struct Case {
    std::string in;
    GsmCharset set;
    std::string out;
  } cases[] = {
      {"one\ntwo\r\nthree\rfour", GsmCharset::Gsm, "one\ntwo\nthree\nfour"},
      {"end\x1a"
       "ATD123\r",
       GsmCharset::Gsm, "end ATD123\n"},
      {"esc\x1b"
       "x\ttab\x01",
       GsmCharset::Gsm, "esc x tab "},
      {"hi\0hidden", GsmCharset::Gsm, "hi"},
      // Not UTF-8: an earlier version's windows-1252 spool file.
      {"caf\xe9 \x9a", GsmCharset::Gsm, "caf\x05 s"},
      {"Gr\u00fc\u00dfe P\u0159\u00edli\u0161 \u20ac\u2026", GsmCharset::Gsm,
       "Gr\x7e\x1e"
       "e Prilis EUR..."},
      {"Gr\u00fc\u00dfe \u00e9\u0416 \U0001f600", GsmCharset::Ira, "Grusse eZh ?"},
      {"\u041f\u0440\u0438\u0432\u0435\u0442 \u03b1", GsmCharset::Gsm, "Privet a"},
      {"{x}|^`", GsmCharset::Gsm, "(x)/''"},
      {"{x}|^`", GsmCharset::Ira, "{x}|^'"},
      {"a@b_c$", GsmCharset::Common, "a?b-c?"},
      {"a@b_c$", GsmCharset::Ira, "a@b_c$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string in = c.in;
    EXPECT_EQ(delivery::GsmText(in, c.set), c.out);
  }
  // The length is spelled out so that the zero byte and what follows really are in the string: 2 +
  // 1 + 6 = 9. The text has to end at the zero.
  const std::string hidden("hi\0hidden", 9);
  EXPECT_EQ(delivery::GsmText(hidden, GsmCharset::Gsm), "hi");
  // Whatever the text, no byte that ends (Ctrl+Z) or cancels (Esc) it.
  std::string all;
  // Zero is left out because it would end the text at once. In this row 0x0D is followed by 0x0E,
  // so no CR LF pair shrinks to one character, and 255 bytes in must give at least 255 out.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (GsmCharset set : {GsmCharset::Gsm, GsmCharset::Ira, GsmCharset::Common}) {
    const std::string out = delivery::GsmText(all, set);
    EXPECT_GE(out.size(), all.size()) << "no character left out";
    EXPECT_EQ(out.find('\x1a'), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\r'), std::string::npos);
  }
}

// Spaces and the usual separators are dropped, a plus counts only in front, and at least one digit
// is needed. Anything else refuses the whole number and leaves the output empty: in the third case
// the quote and CR would end the command and start another.
TEST(GsmText, NumbersAndRefusals) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } numbers[] = {
      {"+420 777-123 456", true, "+420777123456"},
      {"(0)777/12.34", true, "07771234"},
      {"123\"\rATD", false, ""},
      {"", false, ""},
      {"+", false, ""},
      {"12+3", false, ""},
  };
  for (const Case& c : numbers) {
    SCOPED_TRACE(c.in);
    std::string out;
    EXPECT_EQ(delivery::GsmNumber(c.in, &out), c.ok);
    EXPECT_EQ(out, c.out);
  }
  // The flag decides what becomes of the file. True means the text itself is at fault, so it moves
  // to "failed" and the next one is tried; false leaves it waiting. Unlisted codes such as 600 and
  // -1 give false, so an unknown refusal does not set a text aside.
  struct Refusal {
    int code;
    bool message_fault;
  } refusals[] = {{38, false},  {500, false}, {305, true}, {21, true},   {1, false},   {331, false},
                  {311, false}, {144, true},  {150, true}, {192, false}, {600, false}, {-1, false}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(delivery::CmsError(r.code).message_fault, r.message_fault);
    // Even an unknown code needs a meaning, since the log prints it in brackets after the number.
    EXPECT_NE(delivery::CmsError(r.code).meaning, nullptr);
  }
}

}  // namespace
