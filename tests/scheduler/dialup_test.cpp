// The dial-up wrapper against a scripted remote access library: loading and
// its reports, the entry list, the connected test, dialing and hanging up.
// On Windows (Wine) also the system's own library.
#include "scheduler/dialup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_state.h"
#include "fakes.h"
#include "support/ras_names.h"
#include "support/test_util.h"

namespace {

using schedtest::FakeClock;
using schedtest::FakeRas;

// A PlatformFlags value that the dial-up code treats as the NT family, which turns on the check of
// the RasMan service.
constexpr uint32_t kNt5 = 0x400;

// Each fake is declared before the scope that installs it. Members are destroyed in reverse order,
// so the scope goes first and the installed fake outlives it. TearDown runs before either, so
// DialUpStop still reaches the fake library. Keep this order when adding members.
class DialUpTest : public ::testing::Test {
 protected:
  // The application state is shared by the whole process and some tests change the flags, so they
  // are set again here. Start value 3 means started on demand, which lets the library load; 4
  // would mean disabled.
  void SetUp() override {
    core::App().PlatformFlags = kNt5;
    registry_.SetNumber("HKLM\\SYSTEM\\CurrentControlSet\\Services\\RasMan", "Start", 3);
  }
  // The loaded library is process-wide state, and a start while already started returns false.
  // Without this stop, the next test's start would fail. Stopping when nothing runs only returns
  // false.
  void TearDown() override { scheduler::DialUpStop(); }

  // Starts with the fake library and forgets the start-up's own lines.
  void Start() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(scheduler::DialUpStart());
    log_.Clear();
  }

  FakeRas ras_;
  schedtest::RasScope ras_scope_{&ras_};
  FakeClock clock_;
  schedtest::ClockScope clock_scope_{&clock_};
  schedtest::MemRegistry registry_;
  schedtest::RegistryScope registry_scope_{&registry_};
  testutil::LogCapture log_;
};

TEST_F(DialUpTest, LoadsTheLibraryByNameAndTakesTheTenEntryPointsInOrder) {
  ASSERT_TRUE(scheduler::DialUpStart());
  EXPECT_TRUE(scheduler::DialUpAvailable());
  EXPECT_EQ(ras_.loaded_files, std::vector<std::string>{"rasapi32.dll"});
  // Compares the order as well as the names.
  EXPECT_EQ(ras_.bound, testutil::kRasEntryPoints);
  EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();
  // Started once; a second start loads nothing more.
  EXPECT_FALSE(scheduler::DialUpStart());
  EXPECT_EQ(ras_.loaded_files.size(), 1u);
  EXPECT_TRUE(scheduler::DialUpStop());
  EXPECT_EQ(ras_.frees, 1);
  EXPECT_FALSE(scheduler::DialUpAvailable());
  EXPECT_FALSE(scheduler::DialUpStop());
}

TEST_F(DialUpTest, AMissingEntryPointIsReportedByNameAndLeavesNothingLoaded) {
  for (const std::string& name : testutil::kRasEntryPoints) {
    SCOPED_TRACE(name);
    // A fresh fake for each name, so its counters and lists start empty, installed over the
    // fixture's one for this round.
    FakeRas ras;
    ras.missing = name;
    schedtest::RasScope scope(&ras);
    log_.Clear();
    EXPECT_FALSE(scheduler::DialUpStart());
    EXPECT_FALSE(scheduler::DialUpAvailable());
    // The library was already loaded when the lookup failed, so the failed start has to free it
    // again.
    EXPECT_EQ(ras.frees, 1);
    // The fake records a name when it is asked for, even if it then reports it missing, so the
    // missing name is the last one in the list.
    EXPECT_EQ(ras.bound.back(), name);  // nothing taken after the missing one
    EXPECT_EQ(log_.Lines(),
              std::vector<std::string>{"Error, code 127: Failed to get function address " +
                                       std::string(name) + "()"});
  }
}

TEST_F(DialUpTest, LoadFailures) {
  // A library that is not there is an ordinary setup and stays silent. Any other code in this
  // table means that it exists but could not be loaded, and that is reported.
  struct Case {
    uint32_t code;
    const char* report;  // "" for none
  } cases[] = {
      {plat::kErrModuleNotFound, ""},
      {193, "Error, code 193: Failed to load rasapi32.dll"},  // ERROR_BAD_EXE_FORMAT
      {5, "Error, code 5: Failed to load rasapi32.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ras_.load_result = c.code;
    log_.Clear();
    EXPECT_FALSE(scheduler::DialUpStart());
    EXPECT_FALSE(scheduler::DialUpAvailable());
    // The same fake serves all rounds. The list stays empty because no round gets as far as
    // looking up a function.
    EXPECT_TRUE(ras_.bound.empty());
    if (c.report[0] == '\0') {
      EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();
    } else {
      EXPECT_EQ(log_.Lines(), std::vector<std::string>{c.report});
    }
  }
  // Unavailable: a check behaves as on a local network, a dial is refused.
  log_.Clear();
  EXPECT_TRUE(scheduler::DialUpIsConnected("Work"));
  EXPECT_FALSE(scheduler::DialUpHangUp());
  EXPECT_FALSE(scheduler::DialUpDial("Work"));
  // The log was cleared before the three calls, so this single line comes from the dial alone. Its
  // code is 0 because no system call was made that could have failed.
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"Error, code 0: RAS is not installed or started"});
  EXPECT_TRUE(ras_.hung_up.empty());
}

TEST_F(DialUpTest, TheDisabledServiceIsOnlyLookedAtOnTheNtFamily) {
  // Start value 4 marks the service as disabled. The start is then refused before the library is
  // touched, and without a report.
  registry_.SetNumber("HKLM\\SYSTEM\\CurrentControlSet\\Services\\RasMan", "Start", 4);
  EXPECT_FALSE(scheduler::DialUpStart());
  EXPECT_TRUE(ras_.loaded_files.empty());
  EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();

  // The registry still says disabled, so this start succeeds only if the value is ignored on this
  // family.
  core::App().PlatformFlags = 1;  // Windows 95/98: no such service test
  EXPECT_TRUE(scheduler::DialUpStart());
  // Needed before the next start, which would otherwise return false for being the second one.
  scheduler::DialUpStop();

  // A missing key or value counts as 0: the library is loaded.
  core::App().PlatformFlags = kNt5;
  registry_.keys.clear();
  EXPECT_TRUE(scheduler::DialUpStart());
}

TEST_F(DialUpTest, EntryListHoldsThePhonebookInItsOrder) {
  // Set before Start, because the start itself fills the entry list. The third name has 256
  // characters, the longest that RAS allows.
  ras_.entries = {"Work", "Home ISP", std::string(256, 'x')};
  Start();
  const std::vector<std::string>* e = scheduler::DialUpEntries();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(*e, ras_.entries);

  // Refilled on demand: an empty phonebook leaves no list and no report.
  ras_.entries.clear();
  scheduler::DialUpListEntries();
  // No entries means a null pointer, not an empty vector, so callers have to test the pointer
  // before using it.
  EXPECT_EQ(scheduler::DialUpEntries(), nullptr);
  EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();
  // One listing was made by the start and one by the explicit call above.
  EXPECT_EQ(ras_.entry_lists, 2);
}

TEST_F(DialUpTest, EntryListFailureIsReportedWithTheSystemTextWhenThereIsOne) {
  // Started while listing still works, so the failures below come only from the two explicit
  // calls.
  Start();
  ras_.entries = {"Work"};
  ras_.enum_entries_result = 610;
  ras_.error_texts[610] = "The buffer is invalid.";
  scheduler::DialUpListEntries();
  EXPECT_EQ(scheduler::DialUpEntries(), nullptr);
  // Without a system text, the report ends after the call's name, with no trailing colon. The log
  // is not cleared between the calls, so both forms are compared together.
  ras_.error_texts.clear();
  scheduler::DialUpListEntries();
  EXPECT_EQ(log_.Lines(),
            (std::vector<std::string>{
                "Error, code 610: Failed to call RasEnumEntries(): The buffer is invalid.",
                "Error, code 610: Failed to call RasEnumEntries()"}));
}

TEST_F(DialUpTest, AnEntryListTooBigToTakeIsReportedAndLeavesNoList) {
  ras_.entries = {"Work"};
  Start();
  // A list must exist first; only then does the null below show that a failed refill drops the old
  // entries and does not keep them.
  ASSERT_NE(scheduler::DialUpEntries(), nullptr);
  ras_.entries_too_big = true;
  scheduler::DialUpListEntries();
  EXPECT_EQ(scheduler::DialUpEntries(), nullptr);
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"Error, code 0: Failed to call RasEnumEntries()"});
}

TEST_F(DialUpTest, ConnectedTestIgnoresLetterCase) {
  ras_.connections = {"Office VPN", "HOME isp"};
  Start();
  EXPECT_TRUE(scheduler::DialUpIsConnected("home ISP"));
  EXPECT_TRUE(scheduler::DialUpIsConnected("office vpn"));
  // "home" is the start of a connected name but not all of it, so it must not match.
  EXPECT_FALSE(scheduler::DialUpIsConnected("home"));
  EXPECT_FALSE(scheduler::DialUpIsConnected("Other"));
  EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();

  // Connections that cannot be listed count as connected: no dial then.
  ras_.enum_connections_result = 632;
  EXPECT_TRUE(scheduler::DialUpIsConnected("Other"));
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"Warning, code 632: Failed to call RasEnumConnections()"});
}

TEST_F(DialUpTest, DialAsksForTheEntryInTheFormOfTheWindowsFamily) {
  struct Case {
    uint32_t flags;
    plat::RasDialForm form;
  } cases[] = {{0x400, plat::RasDialForm::kNt},
               {0x200, plat::RasDialForm::kNt},
               {0, plat::RasDialForm::kNt},
               {1, plat::RasDialForm::kWin9x},
               {2, plat::RasDialForm::kWin9x}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Set before Start, which reads the flags for its service check. The fixture's registry value
    // lets the NT rows pass that check.
    core::App().PlatformFlags = c.flags;
    Start();
    ASSERT_TRUE(scheduler::DialUpDial("Home ISP"));
    EXPECT_EQ(scheduler::DialUpConnection(), 0x4711u);
    EXPECT_EQ(ras_.dial_entry, "Home ISP");
    EXPECT_EQ(ras_.dial_form, c.form);
    EXPECT_TRUE(log_.Lines().empty()) << log_.Joined();
    EXPECT_TRUE(scheduler::DialUpHangUp());
    scheduler::DialUpStop();
  }
}

TEST_F(DialUpTest, AFailedDialLeavesNoConnectionBehind) {
  // A failed dial can still hand back a handle, and that one has to be hung up or the port could
  // stay in use. With handle 0 there is nothing to release, so no hang-up may be made.
  struct Case {
    plat::RasHandle handle;
    bool has_text;
    const char* report;
  } cases[] = {
      {0x99, true,
       "Error, code 678: Failed to call RasDial(): The remote computer did not respond."},
      {0, true, "Error, code 678: Failed to call RasDial(): The remote computer did not respond."},
      {0x99, false, "Error, code 678: Failed to call RasDial()"},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    ras_.dial_result = 678;
    ras_.dial_handle = c.handle;
    // The fake collects handles across rounds, so the list is emptied to show just this round's
    // hang-up.
    ras_.hung_up.clear();
    ras_.error_texts.clear();
    if (c.has_text) ras_.error_texts[678] = "The remote computer did not respond.";
    log_.Clear();
    EXPECT_FALSE(scheduler::DialUpDial("Home ISP"));
    EXPECT_EQ(scheduler::DialUpConnection(), 0u);
    if (c.handle != 0) {
      EXPECT_EQ(ras_.hung_up, std::vector<plat::RasHandle>{c.handle});
    } else {
      EXPECT_TRUE(ras_.hung_up.empty());
    }
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{c.report});
    // Nothing left to hang up afterwards.
    EXPECT_FALSE(scheduler::DialUpHangUp());
  }
}

TEST_F(DialUpTest, HangUpPausesAfterEveryHangUpAndDropsTheHandleEvenWhenItFails) {
  Start();
  ASSERT_TRUE(scheduler::DialUpDial("Home ISP"));
  // The pause is measured on the fake clock as a difference, so the test does not wait and earlier
  // sleeps do not count.
  uint64_t before = clock_.Slept();
  EXPECT_TRUE(scheduler::DialUpHangUp());
  EXPECT_EQ(clock_.Slept() - before, 800u);
  EXPECT_EQ(ras_.hung_up, std::vector<plat::RasHandle>{0x4711});
  EXPECT_EQ(scheduler::DialUpConnection(), 0u);

  // Nothing dialed: no call, no pause.
  before = clock_.Slept();
  EXPECT_FALSE(scheduler::DialUpHangUp());
  EXPECT_EQ(clock_.Slept(), before);

  ASSERT_TRUE(scheduler::DialUpDial("Home ISP"));
  // The hang-up now fails. The pause still takes place and the handle is still dropped, so the
  // caller cannot hang up the same connection twice.
  ras_.hang_up_result = 668;
  before = clock_.Slept();
  EXPECT_FALSE(scheduler::DialUpHangUp());
  EXPECT_EQ(clock_.Slept() - before, 800u);
  EXPECT_EQ(scheduler::DialUpConnection(), 0u);
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Error, code 668: Failed to call RasHangUp()"});
  // One call from the successful hang-up and one from the failed one; the attempt with nothing
  // dialed added none.
  EXPECT_EQ(ras_.hung_up.size(), 2u);
}

// The system's own library: loaded where it exists, unavailable elsewhere.
TEST(DialUpSystem, TheSystemLibraryIsUsedOrReportedMissingQuietly) {
  // There is no fixture here, so the state is filled by the program's own routine and the flags
  // are not forced to kNt5.
  core::FillAppState();
  testutil::LogCapture log;
#if defined(_WIN32)
  // Wine's library has all ten entry points, an empty phonebook and a dial
  // that always fails.
  ASSERT_TRUE(scheduler::DialUpStart()) << log.Joined();
  EXPECT_TRUE(scheduler::DialUpAvailable());
  EXPECT_EQ(scheduler::DialUpEntries(), nullptr);
  // The library is available and lists no such connection, so the answer is false. Without a
  // library, as in the other branch, the same question gives true.
  EXPECT_FALSE(scheduler::DialUpIsConnected("Tellurio test entry"));
  EXPECT_TRUE(log.Lines().empty()) << log.Joined();
  EXPECT_FALSE(scheduler::DialUpDial("Tellurio test entry"));
  EXPECT_EQ(scheduler::DialUpConnection(), 0u);
  ASSERT_EQ(log.Lines().size(), 1u) << log.Joined();
  // Only the start of the line and the name of the failed call are checked, which leaves the
  // system's error code open.
  EXPECT_EQ(log.Lines()[0].rfind("Error, code ", 0), 0u) << log.Joined();
  EXPECT_NE(log.Lines()[0].find("Failed to call RasDial()"), std::string::npos) << log.Joined();
  EXPECT_TRUE(scheduler::DialUpStop());
#else
  // The start fails without a log line, the same quiet outcome as the module-not-found case with
  // the fake.
  EXPECT_FALSE(scheduler::DialUpStart());
  EXPECT_FALSE(scheduler::DialUpAvailable());
  EXPECT_TRUE(scheduler::DialUpIsConnected("Work"));
  EXPECT_TRUE(log.Lines().empty()) << log.Joined();
#endif
}

}  // namespace
