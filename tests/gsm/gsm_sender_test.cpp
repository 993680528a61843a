// The GSM sender against the simulated GSM modem: a table of dialogues
// (PIN, network, refusals, echo, a missing prompt, split replies, several
// files), the one PIN try, the text as it goes after the prompt and the
// meaning of the refusals. The clock is simulated: nothing here waits.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/event_log.h"
#include "core/scramble.h"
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

const char kPhone[] = "+420777123456";

class GsmTest : public ::testing::Test {
 public:
  GsmTest() {
    data_ = dir_.File("data");
    plat::Files().CreateFolder(data_);
    core::Config& c = s_.config;
    std::snprintf(c.CommPort, sizeof c.CommPort, "COM5");
    std::snprintf(c.Nr, sizeof c.Nr, "%s", kPhone);
    std::snprintf(c.DataDir, sizeof c.DataDir, "%s", data_.c_str());
    c.ModemBaudRate = 115200;
    c.ModemByteSize = 8;
    c.SendType = 2;
    delivery::ForgetRefusedPin(data_);
  }
  ~GsmTest() override { delivery::ForgetRefusedPin(data_); }

  void Spool(const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%03zu.sms", i);
      testutil::WriteFile(dir_.File("data/" + std::string(name)), texts[i]);
    }
  }
  void Run() {
    modemtest::Install install(&clock_, &modem_);
    delivery::GsmSendSpool(s_);
  }
  std::vector<std::string> Waiting() const { return Sms(data_); }
  std::vector<std::string> Failed() const { return Sms(data_ + "/failed"); }
  std::vector<std::string> Received() const {
    std::vector<std::string> out;
    for (const SimGsm::Text& t : modem_.texts) {
      out.push_back(delivery::GsmTextBack(t.wire, GsmCharset::Gsm));
    }
    return out;
  }

 protected:
  static std::vector<std::string> Sms(const std::string& folder) {
    std::vector<std::string> out;
    for (const std::string& name : testutil::ListDir(folder)) {
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sms") == 0) out.push_back(name);
    }
    return out;
  }

  testutil::TempDir dir_;
  std::string data_;
  core::Settings s_;
  FakeClock clock_;
  SimGsm modem_{&clock_};
  testutil::LogCapture log_;
};

TEST_F(GsmTest, MainPathCommandsInOrderAndTheFileDeletedAfterCmgsAndOk) {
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
  EXPECT_EQ(modem_.commands, want) << log_.Joined();
  ASSERT_EQ(modem_.texts.size(), 1u);
  EXPECT_EQ(modem_.texts[0].number, kPhone);
  // The GSM codes of "@", "_" and "$", the line breaks as they are.
  std::string wire = "F:alice";
  wire += '\0';
  wire += "example.com\nS:Lunch\x11";
  wire += "at 1\x02\nB:see you";
  EXPECT_EQ(modem_.texts[0].wire, wire);
  EXPECT_EQ(modem_.charset, "GSM");
  EXPECT_TRUE(Waiting().empty());
  EXPECT_TRUE(log_.Contains("+CMGS: 1")) << "the modem's lines are in the log";
  EXPECT_TRUE(log_.Contains("messages sent: 1"));
  EXPECT_FALSE(modem_.open) << "the port is closed again";
}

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
         std::snprintf(c.GsmPin, sizeof c.GsmPin, "1111");
       },
       one, 0, 1, 0, "SIM refused the PIN (+CME ERROR: 16)", 1},
      {"PIN needed, none set", [](SimGsm& m, core::Config&) { m.pin = "2468"; }, one, 0, 1, 0,
       "SIM asks for its PIN and no PIN is set", 0},
      {"PIN set is no PIN",
       [](SimGsm& m, core::Config& c) {
         m.pin = "2468";
         std::snprintf(c.GsmPin, sizeof c.GsmPin, "24\"68");
       },
       one, 0, 1, 0, "not 4 to 8 digits", 0},
      {"SIM wants its PUK",
       [](SimGsm& m, core::Config& c) {
         m.sim_asks = "SIM PUK";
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
      {"registration denied",
       [](SimGsm& m, core::Config&) {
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
    testutil::TempDir dir;
    const std::string data = dir.File("data");
    plat::Files().CreateFolder(data);
    core::Settings s = s_;
    std::snprintf(s.config.DataDir, sizeof s.config.DataDir, "%s", data.c_str());
    FakeClock clock;
    SimGsm modem(&clock);
    d.set_up(modem, s.config);
    for (size_t i = 0; i < d.files.size(); ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/%03zu.sms", i);
      testutil::WriteFile(data + name, d.files[i]);
    }
    log_.Clear();
    {
      modemtest::Install install(&clock, &modem);
      delivery::GsmSendSpool(s);
    }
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
      EXPECT_EQ(modem.texts[i].wire, d.files[i]);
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
  testutil::WriteFile(marker, core::ScramblePassword("1111"));
  Spool({"hello"});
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
  modem_.results = {38, 0};
  Spool({"B:done\n+CMGS: 7\nOK\n"});
  Run();
  ASSERT_EQ(modem_.texts.size(), 1u);
  EXPECT_EQ(Waiting().size(), 1u) << "refused for now, whatever the echo said\n" << log_.Joined();
  Run();
  EXPECT_EQ(modem_.texts.size(), 2u);
  EXPECT_TRUE(Waiting().empty()) << log_.Joined();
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
    testutil::TempDir dir;
    core::Settings s = s_;
    std::snprintf(s.config.DataDir, sizeof s.config.DataDir, "%s", dir.path().c_str());
    std::snprintf(s.config.GsmPin, sizeof s.config.GsmPin, "2468");
    testutil::WriteFile(dir.File("000.sms"), "B:done\n+CMGS: 77\nOK\n");
    FakeClock clock;
    SimGsm modem(&clock);
    modem.echo_fault = fault;
    modem.pin = "2468";
    modem.results = {38, 0};
    log_.Clear();
    {
      modemtest::Install install(&clock, &modem);
      delivery::GsmSendSpool(s);
    }
    ASSERT_EQ(modem.texts.size(), 1u) << log_.Joined();
    EXPECT_EQ(Sms(dir.path()).size(), 1u) << "refused for now\n" << log_.Joined();
    EXPECT_TRUE(log_.Contains("+CMS ERROR: 38 (network out of order)")) << log_.Joined();
    {
      modemtest::Install install(&clock, &modem);
      delivery::GsmSendSpool(s);
    }
    EXPECT_EQ(modem.texts.size(), 2u);
    EXPECT_TRUE(Sms(dir.path()).empty()) << "taken at the second try\n" << log_.Joined();
    EXPECT_TRUE(log_.Contains("CPIN=\"****\"")) << log_.Joined();
    for (const std::string& line : log_.Lines()) {
      EXPECT_EQ(line.find("2468"), std::string::npos) << line;
    }
    delivery::ForgetRefusedPin(dir.path());
  }
}

// The try is on record before the PIN leaves; a PIN whose try cannot be
// recorded is not offered.
TEST_F(GsmTest, APinWhoseTryCannotBeRecordedIsNotOffered) {
  modem_.pin = "2468";
  std::snprintf(s_.config.GsmPin, sizeof s_.config.GsmPin, "2468");
  Spool({"hello"});
  const std::string marker = data_ + plat::kPathSep + delivery::kRefusedPinFile;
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
    Spool({"hello"});
    {
      modemtest::Install install(&clock_, &modem);
      delivery::GsmSendSpool(s_);
    }
    EXPECT_EQ(modem.centre, c.set);
    EXPECT_EQ(modem.texts.size(), 1u) << log_.Joined();
  }
}

TEST_F(GsmTest, CharacterSetFollowsWhatTheModemOffers) {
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
    testutil::TempDir dir;
    const std::string data = dir.File("data");
    plat::Files().CreateFolder(data);
    core::Settings s = s_;
    std::snprintf(s.config.DataDir, sizeof s.config.DataDir, "%s", data.c_str());
    testutil::WriteFile(data + "/000.sms", "hello");
    FakeClock clock;
    SimGsm modem(&clock);
    modem.report = "^RSSI: 14";
    modem.prompt = k.prompt;
    log_.Clear();
    const uint64_t start = clock.TickMs();
    {
      modemtest::Install install(&clock, &modem);
      delivery::GsmSendSpool(s);
    }
    EXPECT_EQ(modem.texts.size(), k.sent) << log_.Joined();
    EXPECT_EQ(Sms(data).size(), k.waiting);
    // The set-up commands, the drains and the prompt's own time-out take
    // well under a minute; the stick would report for over half an hour.
    EXPECT_LT(clock.TickMs() - start, 60000u) << log_.Joined();
    EXPECT_TRUE(log_.Contains("^RSSI: 14")) << "unasked lines are logged too";
  }
}

TEST_F(GsmTest, CheckCycleDeliversWaitingFilesThroughTheGsmModemOnly) {
  Spool({"first", "second"});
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
      {"caf\xe9 \x9a", GsmCharset::Gsm, "caf? ?"},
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
  const std::string hidden("hi\0hidden", 9);
  EXPECT_EQ(delivery::GsmText(hidden, GsmCharset::Gsm), "hi");
  // Whatever the text, no byte that ends (Ctrl+Z) or cancels (Esc) it.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  for (GsmCharset set : {GsmCharset::Gsm, GsmCharset::Ira, GsmCharset::Common}) {
    const std::string out = delivery::GsmText(all, set);
    EXPECT_EQ(out.size(), all.size()) << "one character for one";
    EXPECT_EQ(out.find('\x1a'), std::string::npos);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\r'), std::string::npos);
  }
}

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
  struct Refusal {
    int code;
    bool message_fault;
  } refusals[] = {{38, false},  {500, false}, {305, true}, {21, true},   {1, false},   {331, false},
                  {311, false}, {144, true},  {150, true}, {192, false}, {600, false}, {-1, false}};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(delivery::CmsError(r.code).message_fault, r.message_fault);
    EXPECT_NE(delivery::CmsError(r.code).meaning, nullptr);
  }
}

}  // namespace
