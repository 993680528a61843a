// Start-up as the user meets it: the configuration imported with regedit,
// the main window with its tabs and the page showing it, the single
// instance, RunMinimized and the tray, the splash, and a bad configuration.
#include <gtest/gtest.h>

#include "driver.h"

namespace {

using uitest::Program;

// The page lists these two operators plus one entry for the user's own, which gives the count of 3
// checked below. Vltava Mobil comes second on purpose for the checks: a page that ignored the
// stored name and showed the first entry would fail.
const char kOperators[] =
    "SendType:smtp\n\nName:Example Mobile\nType:1\nDomain:sms.example-mobile.net\nSmsLen:160\n\n"
    "Name:Vltava Mobil\nType:2\nDomain:sms.example-mobile.cz\nSmsLen:120\n\n";

// The configuration outlives a test, so it is cleared on both sides: before, against leftovers of
// an interrupted run, and after, so that nothing reaches the next test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ClearConfig(); }
  void TearDown() override { uitest::ClearConfig(); }
};

// Builds the value lines of a registry file. Backslashes are escape characters there, so each one
// in the data directory is doubled: C:\a is written as C:\\a. The extra text goes last and must
// consist of whole lines ending in CR LF.
std::string Values(const Program& p, const std::string& extra = "") {
  std::string dir = p.DataDir();
  std::string escaped;
  for (char c : dir) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // The interval is stored in seconds and shown in minutes: 0x12c is 300, so the page must show 5.
  return "\"Pop3Server\"=\"pop.example.org\"\r\n\"Pop3Username\"=\"ann\"\r\n"
         "\"Nr\"=\"449812306541\"\r\n\"CheckInterval\"=dword:0000012c\r\n"
         "\"OperatorName\"=\"Vltava Mobil\"\r\n\"FwOptFrom\"=dword:00000001\r\n"
         "\"FwOptSubj\"=dword:00000000\r\n\"FwOptBody\"=dword:00000001\r\n"
         "\"FwOptDate\"=dword:00000001\r\n\"FwOptSplit\"=dword:00000003\r\n"
         "\"DataDir\"=\"" +
         escaped + "\"\r\n" + extra;
}

TEST_F(StartupTest, ImportedConfigurationShowsOnTheSettingsPage) {
  Program p(kOperators);
  // The program object comes first because the values need its data directory, and the import
  // precedes the start so that the start finds them.
  uitest::ImportReg(uitest::RegFile(Values(p)));
  ASSERT_TRUE(p.Start());
  EXPECT_EQ(uitest::WindowText(p.main()), "Tellurio!");
  EXPECT_TRUE(IsWindowVisible(p.main()));
  EXPECT_EQ(SendMessageA(p.tabs(), TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageA(p.tabs(), TCM_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(IsWindowVisible(p.page()));
  EXPECT_FALSE(IsWindowVisible(p.log()));

  const struct {
    int id;
    const char* text;
  } kShown[] = {
      {uitest::kServer, "pop.example.org"},
      {uitest::kUser, "ann"},
      {uitest::kNumber, "449812306541"},
      {uitest::kInterval, "5"},
      {uitest::kSplit, "3"},
      {uitest::kOperator, "Vltava Mobil"},
      {uitest::kCheckNow, "Check &Now"},
      {uitest::kSmtpButton, "SMTP &Settings..."},
  };
  for (const auto& s : kShown) EXPECT_EQ(p.ItemText(s.id), s.text) << "control " << s.id;
  const struct {
    int id;
    UINT state;
  } kChecks[] = {{uitest::kFwFrom, BST_CHECKED},
                 {uitest::kFwSubj, BST_UNCHECKED},
                 {uitest::kFwBody, BST_CHECKED},
                 {uitest::kFwDate, BST_CHECKED},
                 {uitest::kRunMinimized, BST_UNCHECKED}};
  for (const auto& c : kChecks) {
    EXPECT_EQ(SendMessageA(p.Item(c.id), BM_GETCHECK, 0, 0), static_cast<LRESULT>(c.state))
        << "check box " << c.id;
  }
  // Two operators and the user's own.
  EXPECT_EQ(SendMessageA(p.Item(uitest::kOperator), CB_GETCOUNT, 0, 0), 3);
  EXPECT_FALSE(p.Visible(uitest::kOperatorButton));
  EXPECT_FALSE(p.Visible(uitest::kCentre));
  EXPECT_TRUE(p.TrayIconPresent());

  char cls[64] = {};
  GetClassNameA(p.log(), cls, sizeof cls);
  EXPECT_STREQ(cls, "SMS_LogWindow");
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(StartupTest, SecondStartShowsTheFirstCopyAndEnds) {
  Program p(kOperators);
  uitest::ImportReg(uitest::RegFile(Values(p, "\"RunMinimized\"=dword:00000001\r\n")));
  ASSERT_TRUE(p.Start());
  // Minimised on start-up: only the tray icon.
  EXPECT_FALSE(IsWindowVisible(p.main()));
  EXPECT_TRUE(p.TrayIconPresent());
  EXPECT_EQ(SendMessageA(p.Item(uitest::kRunMinimized), BM_GETCHECK, 0, 0), BST_CHECKED);

  // The window is hidden at this point, so its appearance afterwards is the effect of the second
  // start.
  EXPECT_EQ(p.StartSecondCopy(), 0u);
  EXPECT_TRUE(uitest::WaitFor([&] { return IsWindowVisible(p.main()) != FALSE; }, 3000));
  EXPECT_TRUE(uitest::WaitFor([&] { return GetForegroundWindow() == p.main(); }, 3000));
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.Close(), 0u);
}

// Default handling is enough here; it also accepts WM_NCCREATE, without which the window could not
// be created.
LRESULT CALLBACK PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(w, m, wp, lp);
}

TEST_F(StartupTest, AWindowOfAnotherClassWithTheTitleIsNoRunningCopy) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "Other_MainWindow";
  RegisterClassA(&wc);
  // It carries the main window's exact title and exists before the program starts, so a search by
  // title alone would find it. Without WS_VISIBLE it stays off the screen.
  HWND decoy = CreateWindowExA(0, "Other_MainWindow", "Tellurio!", WS_OVERLAPPED, 0, 0, 50, 50,
                               nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(decoy, nullptr);
  Program p(kOperators);
  uitest::ImportReg(uitest::RegFile(Values(p)));
  // A failed EXPECT lets the test run on, so the window is still destroyed at the end.
  EXPECT_TRUE(p.Start());
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.Close(), 0u);
  DestroyWindow(decoy);
}

}  // namespace
