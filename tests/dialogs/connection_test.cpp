// The connection dialog on the dial-up library tables the engine's tests
// script: entries listed (sorted, the stored one selected, names too long
// to store left out), none, the library missing, and the system's entry
// editor confirmed or cancelled. The dialog runs in this program on a
// thread of its own, from the program's own template, and is worked from
// the test's thread as from outside.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/text.h"
#include "dialog_driver.h"
#include "scheduler/dialup.h"
#include "scheduler/fakes.h"
#include "ui/framework.h"
#include "ui/settings_dialogs.h"

namespace {

enum : int { kLocal = 1117, kModem = 1118, kLabel = 1123, kList = 1119, kEdit = 1120 };

// The scripted library of the engine's tests, with an entry editor that
// records what it was asked and adds the entry its user "created".
class EditingRas final : public plat::RasLibrary {
 public:
  schedtest::FakeRas ras;
  uint32_t editor_result = 0;
  std::string created;             // added to the phonebook by a confirmed editor
  std::vector<std::string> edits;  // read once calls has counted them
  std::atomic<int> calls{0};

  uint32_t Load(const char* f) override { return ras.Load(f); }
  bool Bind(const char* f) override { return ras.Bind(f); }
  void Free() override { ras.Free(); }
  uint32_t Dial(const char* entry, plat::RasDialForm form, plat::RasHandle* conn) override {
    return ras.Dial(entry, form, conn);
  }
  uint32_t HangUp(plat::RasHandle c) override { return ras.HangUp(c); }
  uint32_t GetErrorString(uint32_t code, char* t, uint32_t n) override {
    return ras.GetErrorString(code, t, n);
  }
  uint32_t EnumEntries(std::vector<std::string>* names, bool* too_big) override {
    return ras.EnumEntries(names, too_big);
  }
  uint32_t EnumConnections(std::vector<std::string>* entries) override {
    return ras.EnumConnections(entries);
  }
  uint32_t EditPhonebookEntry(uintptr_t window, const char* entry) override {
    edits.push_back(std::string("edit ") + entry + (window != 0 ? " owned" : " unowned"));
    ++calls;
    return Confirm();
  }
  uint32_t CreatePhonebookEntry(uintptr_t window) override {
    edits.push_back(std::string("create") + (window != 0 ? " owned" : " unowned"));
    ++calls;
    return Confirm();
  }

 private:
  uint32_t Confirm() {
    // Answered after the system's dialog has changed the phonebook.
    if (editor_result == 0 && !created.empty()) ras.entries.push_back(created);
    return editor_result;
  }
};

// One run of the dialog on its own thread.
class DialogRun {
 public:
  DialogRun() {
    thread_ = std::thread([this] {
      ui::CConnectionSettingsDialog dialog(nullptr);
      end_ = dialog.DoModal();
    });
    dialog_ = dlgtest::WaitDialog(GetCurrentProcessId(), "Connection Settings");
  }
  ~DialogRun() {
    if (thread_.joinable()) {
      if (dialog_ != nullptr && IsWindow(dialog_)) PostMessageA(dialog_, WM_CLOSE, 0, 0);
      thread_.join();
    }
  }
  HWND dialog() const { return dialog_; }
  INT_PTR End() {
    thread_.join();
    return end_;
  }

 private:
  std::thread thread_;
  HWND dialog_ = nullptr;
  INT_PTR end_ = 0;
};

class ConnectionDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::CApplication::Init(GetModuleHandleA(nullptr));
    uitest::ClearConfig();
    old_ = plat::SetRasLibrary(&lib_);
  }
  void TearDown() override {
    scheduler::DialUpStop();
    plat::SetRasLibrary(old_);
    SetRasEntry("");
    uitest::ClearConfig();
    ui::CApplication::Release();
  }
  static void SetRasEntry(const char* name) {
    core::LockSettings();
    core::CopyText(core::SharedSettings().config.RasEntry, name);
    core::UnlockSettings();
  }
  static std::string RasEntry() {
    core::LockSettings();
    std::string name = core::SharedSettings().config.RasEntry;
    core::UnlockSettings();
    return name;
  }
  EditingRas lib_;
  plat::RasLibrary* old_ = nullptr;
};

TEST_F(ConnectionDialogTest, EntriesAreListedSortedWithTheStoredOneChosen) {
  const std::string too_long(200, 'x');
  lib_.ras.entries = {"Office", too_long, "Home"};
  ASSERT_TRUE(scheduler::DialUpStart());
  SetRasEntry("home");
  DialogRun run;
  HWND d = run.dialog();
  ASSERT_NE(d, nullptr);
  // A name longer than the setting holds is not offered.
  EXPECT_EQ(dlgtest::ComboItems(d, kList), (std::vector<std::string>{"Home", "Office"}));
  EXPECT_EQ(dlgtest::Text(d, kList), "Home");
  EXPECT_TRUE(dlgtest::Checked(d, kModem));
  for (int id : {kModem, kLabel, kList, kEdit}) EXPECT_TRUE(dlgtest::Enabled(d, id)) << id;

  // The local network greys the entry controls, the modem brings them back.
  dlgtest::Click(d, kLocal);
  ASSERT_TRUE(uitest::WaitFor([&] { return !dlgtest::Enabled(d, kList); }, 3000));
  EXPECT_FALSE(dlgtest::Enabled(d, kEdit));
  EXPECT_FALSE(dlgtest::Enabled(d, kLabel));
  dlgtest::Click(d, kModem);
  ASSERT_TRUE(uitest::WaitFor([&] { return dlgtest::Enabled(d, kList); }, 3000));

  dlgtest::ComboSelect(d, kList, 1);
  dlgtest::Click(d, IDOK);
  EXPECT_EQ(run.End(), IDOK);
  EXPECT_EQ(RasEntry(), "Office");
  // Saved at once.
  EXPECT_EQ(uitest::ReadText("RasEntry"), "Office");
}

TEST_F(ConnectionDialogTest, WithoutAnEntryListOnlyTheLocalNetworkCanBeChosen) {
  const struct {
    const char* name;
    uint32_t load_result;  // 126: no such library
  } kCases[] = {{"an empty phonebook", 0}, {"no library", 126}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lib_.ras.load_result = c.load_result;
    lib_.ras.entries.clear();
    scheduler::DialUpStart();
    SetRasEntry("Office");
    DialogRun run;
    HWND d = run.dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dlgtest::Checked(d, kLocal));
    EXPECT_FALSE(dlgtest::Checked(d, kModem));
    for (int id : {kModem, kLabel, kList, kEdit}) EXPECT_FALSE(dlgtest::Enabled(d, id)) << id;
    EXPECT_TRUE(dlgtest::ComboItems(d, kList).empty());
    dlgtest::Click(d, IDOK);
    EXPECT_EQ(run.End(), IDOK);
    // OK stores the local network: nothing is dialed.
    EXPECT_EQ(RasEntry(), "");
    EXPECT_EQ(uitest::ReadText("RasEntry"), "");
    scheduler::DialUpStop();
  }
}

TEST_F(ConnectionDialogTest, TheEditorWithoutTheLibraryReportsItAndGreysItsButton) {
  lib_.ras.load_result = 126;
  scheduler::DialUpStart();
  DialogRun run;
  HWND d = run.dialog();
  ASSERT_NE(d, nullptr);
  // The button is greyed from the start; its command still gets the report.
  PostMessageA(d, WM_COMMAND, MAKEWPARAM(kEdit, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(d, kEdit)));
  HWND box = dlgtest::WaitDialog(GetCurrentProcessId(), "RAS");
  ASSERT_NE(box, nullptr) << "no message box";
  EXPECT_EQ(dlgtest::StaticTexts(box), "Remote access library is not loaded.\n");
  EXPECT_EQ(GetWindow(box, GW_OWNER), d);
  dlgtest::Click(box, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(box));
  EXPECT_FALSE(dlgtest::Enabled(d, kEdit));
  EXPECT_TRUE(lib_.edits.empty());
  dlgtest::Click(d, IDCANCEL);
  EXPECT_EQ(run.End(), IDCANCEL);
}

TEST_F(ConnectionDialogTest, TheSystemsEntryEditorRefillsTheListOnlyWhenConfirmed) {
  const struct {
    const char* name;
    std::vector<std::string> entries;
    uint32_t editor_result;
    const char* asked;
    std::vector<std::string> listed;
    const char* chosen;
  } kCases[] = {
      {"the chosen entry edited",
       {"Office", "Home"},
       0,
       "edit Home owned",
       {"Home", "New line", "Office"},
       "Home"},
      {"the editor cancelled",
       {"Office", "Home"},
       1,
       "edit Home owned",
       {"Home", "Office"},
       "Home"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lib_.ras.entries = c.entries;
    lib_.editor_result = c.editor_result;
    lib_.created = "New line";
    lib_.edits.clear();
    lib_.calls = 0;
    ASSERT_TRUE(scheduler::DialUpStart());
    SetRasEntry("Home");
    DialogRun run;
    HWND d = run.dialog();
    ASSERT_NE(d, nullptr);
    dlgtest::Click(d, kEdit);
    ASSERT_TRUE(uitest::WaitFor([&] { return lib_.calls == 1; }, 5000));
    EXPECT_EQ(lib_.edits, std::vector<std::string>{c.asked});
    EXPECT_EQ(dlgtest::ComboItems(d, kList), c.listed);
    EXPECT_EQ(dlgtest::Text(d, kList), c.chosen);
    dlgtest::Click(d, IDCANCEL);
    EXPECT_EQ(run.End(), IDCANCEL);
    EXPECT_EQ(RasEntry(), "Home") << "Cancel took something over";
    scheduler::DialUpStop();
  }
}

TEST_F(ConnectionDialogTest, AnEntryIsCreatedWhenTheListIsEmpty) {
  lib_.ras.entries = {"Only"};
  ASSERT_TRUE(scheduler::DialUpStart());
  SetRasEntry("Only");
  DialogRun run;
  HWND d = run.dialog();
  ASSERT_NE(d, nullptr);
  // The user deletes the entry in the system's editor: the list is
  // refilled empty, and the next press creates a new entry.
  lib_.ras.entries.clear();
  dlgtest::Click(d, kEdit);
  ASSERT_TRUE(uitest::WaitFor([&] { return lib_.calls == 1; }, 5000));
  ASSERT_TRUE(uitest::WaitFor([&] { return dlgtest::ComboItems(d, kList).empty(); }, 3000));
  lib_.created = "Dial-in";
  dlgtest::Click(d, kEdit);
  ASSERT_TRUE(uitest::WaitFor([&] { return lib_.calls == 2; }, 5000));
  EXPECT_EQ(lib_.edits, (std::vector<std::string>{"edit Only owned", "create owned"}));
  ASSERT_TRUE(uitest::WaitFor([&] { return dlgtest::Text(d, kList) == "Dial-in"; }, 3000));
  dlgtest::Click(d, IDOK);
  EXPECT_EQ(run.End(), IDOK);
  EXPECT_EQ(RasEntry(), "Dial-in");
}

}  // namespace
