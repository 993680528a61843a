// The "Limits" dialog of the running Tellurio.exe, opened from the Settings
// page: the defaults a new configuration shows, what OK stores (at once),
// what it refuses and why, and that Cancel changes nothing.
#include <gtest/gtest.h>

#include <string>

#include "dialog_driver.h"
#include "layouts.h"
#include "support/test_util.h"

namespace {

using uitest::Program;

constexpr int kLimitsButton = 1348;
constexpr int kFirstRecent = 1321, kFirstMinutes = 1322, kPerHour = 1327;
constexpr int kQuietFrom = 1330, kQuietTo = 1337;  // Monday first
constexpr int kRepeats = 1345, kRepeatMinutes = 1346;

DWORD Number(const char* name) {
  DWORD v = 0xDEADBEEF;
  uitest::ReadDword(name, &v);
  return v;
}

void Put(HWND dialog, int id, const char* text) {
  SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

class LimitsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ClearConfig(); }
  void TearDown() override { uitest::ClearConfig(); }
};

TEST_F(LimitsDialogTest, ShowsTheDefaultsAndStoresWhatOkTakes) {
  Program p(dlgtest::kGatewayOperators);
  ASSERT_TRUE(dlgtest::StartPastSplash(p));
  HWND d = dlgtest::Open(p, kLimitsButton, "Limits");
  ASSERT_NE(d, nullptr);
  // A new configuration: recent mail of 15 minutes, 30 texts an hour, no
  // quiet hours, repeats within 10 minutes counted in.
  EXPECT_TRUE(dlgtest::Checked(d, kFirstRecent));
  EXPECT_EQ(dlgtest::Text(d, kFirstMinutes), "15");
  EXPECT_EQ(dlgtest::Text(d, kPerHour), "30");
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(dlgtest::Text(d, kQuietFrom + day), "") << day;
    EXPECT_EQ(dlgtest::Text(d, kQuietTo + day), "") << day;
  }
  EXPECT_TRUE(dlgtest::Checked(d, kRepeats));
  EXPECT_EQ(dlgtest::Text(d, kRepeatMinutes), "10");
  // Repeats switched off: their minutes cannot be edited.
  dlgtest::Press(d, kRepeats);
  EXPECT_FALSE(dlgtest::Enabled(d, kRepeatMinutes));

  Put(d, kFirstMinutes, "30");
  Put(d, kPerHour, "5");
  Put(d, kQuietFrom + 4, "22:00");  // Friday night into Saturday
  Put(d, kQuietTo + 4, "07:00");
  Put(d, kQuietFrom + 6, " 23:00 ");  // Sunday night into Monday
  Put(d, kQuietTo + 6, "6:30");
  dlgtest::Picture(d, "limits");
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // Saved at once.
  ASSERT_TRUE(uitest::WaitFor([] { return Number("SmsPerHour") == 5; }, 3000))
      << uitest::DumpConfig();
  EXPECT_EQ(Number("FirstVisitRecent"), 1u);
  EXPECT_EQ(Number("FirstVisitMinutes"), 30u);
  EXPECT_EQ(uitest::ReadText("QuietHours"), ";;;;22:00-07:00;;23:00-06:30");
  EXPECT_EQ(Number("RepeatMinutes"), 0u);

  // Opened again it shows what was stored; Cancel keeps it.
  d = dlgtest::Open(p, kLimitsButton, "Limits");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::Text(d, kQuietFrom + 6), "23:00");
  EXPECT_EQ(dlgtest::Text(d, kQuietTo + 6), "06:30");
  EXPECT_FALSE(dlgtest::Checked(d, kRepeats));
  Put(d, kPerHour, "7");
  dlgtest::Click(d, IDCANCEL);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  Sleep(300);
  EXPECT_EQ(Number("SmsPerHour"), 5u) << "Cancel saved";
  EXPECT_EQ(p.Close(), 0u);
}

// What cannot be stored is refused with a message naming it; the dialog
// stays, with the field to correct focused, and nothing is saved.
TEST_F(LimitsDialogTest, RefusesWhatCannotBeStored) {
  Program p(dlgtest::kGatewayOperators);
  ASSERT_TRUE(dlgtest::StartPastSplash(p));
  HWND d = dlgtest::Open(p, kLimitsButton, "Limits");
  ASSERT_NE(d, nullptr);
  struct Case {
    int id;
    const char* text;
    int focused;
    const char* says;
  } cases[] = {
      {kQuietFrom, "22:00", kQuietTo, "Quiet hours of Monday: enter both times as HH:MM"},
      {kQuietTo + 2, "25:00", kQuietFrom + 2, "Quiet hours of Wednesday"},
      {kPerHour, "", kPerHour, "Enter the most SMS an hour: 0 (no limit) to 9999."},
      {kFirstMinutes, "20000", kFirstMinutes, "Enter the minutes of recent mail: 0 to 10080."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    Put(d, c.id, c.text);
    dlgtest::Click(d, IDOK);
    HWND box = dlgtest::WaitDialog(dlgtest::ProcessOf(p.main()), "Limits");
    // The box has the dialog's caption too: the one without the fields.
    for (int i = 0; i < 50 && box == d; ++i, Sleep(50))
      box = dlgtest::WaitDialog(dlgtest::ProcessOf(p.main()), "Limits");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box, d);
    EXPECT_NE(dlgtest::StaticTexts(box).find(c.says), std::string::npos)
        << dlgtest::StaticTexts(box);
    dlgtest::Click(box, IDOK);
    ASSERT_TRUE(dlgtest::WaitGone(box));
    EXPECT_TRUE(IsWindow(d));
    EXPECT_TRUE(
        uitest::WaitFor([&] { return dlgtest::FocusOf(d) == GetDlgItem(d, c.focused); }, 3000));
    Put(d, c.id, c.id == kPerHour ? "30" : c.id == kFirstMinutes ? "15" : "");
    if (c.id == kQuietFrom) Put(d, kQuietFrom, "");
  }
  DWORD untouched = 0;
  EXPECT_FALSE(uitest::ReadDword("SmsPerHour", &untouched)) << "nothing was saved";
  dlgtest::Click(d, IDCANCEL);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  EXPECT_EQ(p.Close(), 0u);
}

// As the user meets it at 96 and (by the 144 DPI ctest entry) 144 DPI:
// opened with a click, every control inside the dialog above OK and
// Cancel in reading and Tab order with its text fitting, and closed with
// its close box, after which the main window takes clicks again.
TEST(LimitsArrangementTest, ReadsInOrderAndTheCloseBoxGivesTheWindowBack) {
  uitest::ClearConfig();
  {
    Program p(dlgtest::kGatewayOperators);
    ASSERT_TRUE(dlgtest::StartPastSplash(p));
    dlgtest::MouseClick(dlgtest::Centre(p.Item(kLimitsButton)));
    HWND d = dlgtest::WaitDialog(dlgtest::ProcessOf(p.main()), "Limits", 5000);
    ASSERT_NE(d, nullptr) << "a click on the page's button opened nothing";
    EXPECT_EQ(dlgtest::CheckArrangement(d), "");
    const std::vector<int> tab = {
        kFirstRecent, kFirstMinutes, kPerHour,       1330, 1337,     1331,        1338, 1332,
        1339,         1333,          1340,           1334, 1341,     1335,        1342, 1336,
        1343,         kRepeats,      kRepeatMinutes, IDOK, IDCANCEL, kFirstRecent};
    EXPECT_EQ(dlgtest::TabCycle(d, kFirstRecent), tab);
    HDC dc = GetDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    if (dpi != 96) dlgtest::Picture(d, "limits-" + std::to_string(dpi) + "dpi");
    dlgtest::MouseClick(dlgtest::CloseBox(d));
    ASSERT_TRUE(dlgtest::WaitGone(d)) << "the close box left the dialog open";
    EXPECT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(p.main()) != FALSE; }, 3000))
        << "the close box left the main window disabled";
    EXPECT_EQ(p.Close(), 0u);
  }
  uitest::ClearConfig();
}

}  // namespace
