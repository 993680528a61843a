// The Settings page as the user edits it: every field reaches the saved
// configuration, blanks are trimmed, the e-mail address is proposed, the
// interval and split fields correct what they cannot use, the operator list
// and both layouts, and Enter and Escape that end nothing.
#include <gtest/gtest.h>

#include "driver.h"

namespace {

using uitest::Program;

const char kOperators[] =
    "SendType:smtp\n\nName:Example Mobile\nType:1\nDomain:sms.example-mobile.net\nSmsLen:160\n\n"
    "Name:Vltava Mobil\nType:2\nDomain:sms.example-mobile.cz\nSmsLen:120\n\n";
const char kModemOperators[] =
    "SendType:modem\n\nName:Modem Line\nType:1\nDomain:-\nSmsLen:160\n\n";
const char kGsmOperators[] = "SendType:gsm\n\nName:GSM Line\nType:1\nDomain:-\nSmsLen:160\n\n";

std::string DataDirValue(const Program& p) {
  std::string escaped;
  for (char c : p.DataDir()) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "\"DataDir\"=\"" + escaped + "\"\r\n";
}

class PageTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ClearConfig(); }
  void TearDown() override { uitest::ClearConfig(); }
  // Starts a program with the given extra values; false (reported) when it
  // did not come up.
  bool Start(Program& p, const std::string& values = "") {
    uitest::ImportReg(uitest::RegFile(DataDirValue(p) + values));
    return p.Start();
  }
};

TEST_F(PageTest, TypedFieldsAreSavedTrimmed) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  const struct {
    int id;
    const char* typed;
    const char* value;
  } kFields[] = {
      {uitest::kServer, "  pop.example.org\t", "Pop3Server"},
      {uitest::kUser, " ann ", "Pop3Username"},
      {uitest::kNumber, "449812306541  ", "Nr"},
      {uitest::kEmail, "\tann@example.org", "Email"},
  };
  for (const auto& f : kFields) p.Type(f.id, f.typed);
  // Leaving a field puts the trimmed text back into it.
  p.Focus(p.Item(uitest::kServer));
  p.Focus(p.Item(uitest::kUser));
  EXPECT_EQ(p.ItemText(uitest::kServer), "pop.example.org");
  EXPECT_EQ(p.ItemText(uitest::kNumber), "449812306541  ");  // not left yet
  p.Type(uitest::kPassword, "secret-pw");
  SendMessageA(p.Item(uitest::kFwSubj), BM_CLICK, 0, 0);
  SendMessageA(p.Item(uitest::kFwBody), BM_CLICK, 0, 0);
  SendMessageA(p.Item(uitest::kRunMinimized), BM_CLICK, 0, 0);
  DWORD subject = 0, body = 0;
  ASSERT_EQ(p.Close(), 0u);

  const std::string dump = uitest::DumpConfig();
  EXPECT_EQ(uitest::ReadText("Pop3Server"), "pop.example.org") << dump;
  EXPECT_EQ(uitest::ReadText("Pop3Username"), "ann") << dump;
  EXPECT_EQ(uitest::ReadText("Nr"), "449812306541") << dump;
  EXPECT_EQ(uitest::ReadText("Email"), "ann@example.org") << dump;
  // The password is stored, never in the clear.
  EXPECT_NE(uitest::ReadText("Pop3Password"), "<missing>") << dump;
  EXPECT_EQ(dump.find("secret-pw"), std::string::npos) << dump;
  // Defaults: From, Subject and Body on, Date off (the subject and body
  // boxes were clicked once each).
  ASSERT_TRUE(uitest::ReadDword("FwOptSubj", &subject));
  ASSERT_TRUE(uitest::ReadDword("FwOptBody", &body));
  EXPECT_EQ(subject, 0u) << dump;
  EXPECT_EQ(body, 0u) << dump;
  DWORD minimized = 0;
  EXPECT_TRUE(uitest::ReadDword("RunMinimized", &minimized));
  EXPECT_EQ(minimized, 1u);
}

TEST_F(PageTest, EmailAddressIsProposedFromUserAndServerOnlyWhenEmpty) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  p.Type(uitest::kUser, "ann");
  p.Type(uitest::kServer, "pop.example.org");
  p.Focus(p.Item(uitest::kEmail));
  EXPECT_EQ(p.ItemText(uitest::kEmail), "ann@pop.example.org");

  p.Type(uitest::kEmail, "own@example.net");
  p.Focus(p.Item(uitest::kUser));
  p.Type(uitest::kUser, "bob");
  p.Focus(p.Item(uitest::kEmail));
  EXPECT_EQ(p.ItemText(uitest::kEmail), "own@example.net");
  ASSERT_EQ(p.Close(), 0u);
  EXPECT_EQ(uitest::ReadText("Email"), "own@example.net");
}

TEST_F(PageTest, IntervalAndSplitCorrectWhatTheyCannotUse) {
  const struct {
    int id;
    const char* typed;
    const char* shown;  // after leaving the field
    const char* value;
    DWORD saved;
  } kCases[] = {
      {uitest::kInterval, "5", "5", "CheckInterval", 300},
      {uitest::kInterval, "0", "1", "CheckInterval", 60},
      {uitest::kInterval, "-3", "1", "CheckInterval", 60},
      {uitest::kInterval, "abc", "1", "CheckInterval", 60},
      // More minutes than the seconds count holds: the largest that fits.
      {uitest::kInterval, "99999999", "35791394", "CheckInterval", 35791394u * 60u},
      {uitest::kSplit, "0", "1", "FwOptSplit", 1},
      {uitest::kSplit, "12", "12", "FwOptSplit", 12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.value) + " typed as '" + c.typed + "'");
    uitest::ClearConfig();
    Program p(kOperators);
    ASSERT_TRUE(Start(p));
    p.Type(c.id, c.typed);
    p.Focus(p.Item(c.id));
    p.Focus(p.Item(uitest::kServer));
    EXPECT_EQ(p.ItemText(c.id), c.shown);
    ASSERT_EQ(p.Close(), 0u);
    DWORD saved = 0;
    EXPECT_TRUE(uitest::ReadDword(c.value, &saved));
    EXPECT_EQ(saved, c.saved);
  }
}

TEST_F(PageTest, UpDownControlsStepWithinTheirRanges) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  const struct {
    int spin, edit;
    int low, high;
  } kSpins[] = {{uitest::kIntervalSpin, uitest::kInterval, 1, 3600},
                {uitest::kSplitSpin, uitest::kSplit, 1, 10}};
  for (const auto& s : kSpins) {
    SCOPED_TRACE("up-down " + std::to_string(s.spin));
    const LRESULT range = SendMessageA(p.Item(s.spin), UDM_GETRANGE, 0, 0);
    EXPECT_EQ(LOWORD(range), s.high);
    EXPECT_EQ(HIWORD(range), s.low);
    // The arrow keys in the field step it and stop at the ends.
    p.Type(s.edit, std::to_string(s.high));
    p.Focus(p.Item(s.edit));
    p.Keys(VK_UP);
    EXPECT_EQ(p.ItemText(s.edit), std::to_string(s.high));
    p.Keys(VK_DOWN);
    EXPECT_EQ(p.ItemText(s.edit), std::to_string(s.high - 1));
  }
  ASSERT_EQ(p.Close(), 0u);
  DWORD interval = 0, split = 0;
  EXPECT_TRUE(uitest::ReadDword("CheckInterval", &interval));
  EXPECT_TRUE(uitest::ReadDword("FwOptSplit", &split));
  EXPECT_EQ(interval, 3599u * 60u);
  EXPECT_EQ(split, 9u);
}

TEST_F(PageTest, OtherOperatorShowsPropertiesAndIsSavedAsOther) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p, "\"OperatorName\"=\"No Such Operator\"\r\n"));
  // An operator that is not in the list gives way to the first one.
  EXPECT_EQ(p.ItemText(uitest::kOperator), "Example Mobile");
  EXPECT_FALSE(p.Visible(uitest::kOperatorButton));
  p.SelectOperator(2);
  EXPECT_EQ(p.ItemText(uitest::kOperator), "(Other)");
  EXPECT_TRUE(p.Visible(uitest::kOperatorButton));
  EXPECT_EQ(p.ItemText(uitest::kOperatorButton), "P&roperties...");
  p.SelectOperator(1);
  EXPECT_FALSE(p.Visible(uitest::kOperatorButton));
  p.SelectOperator(2);
  ASSERT_EQ(p.Close(), 0u);
  EXPECT_EQ(uitest::ReadText("OperatorName"), "Other");
}

TEST_F(PageTest, ModemLayoutFromTheOperatorFile) {
  // A dialling modem needs a centre and is offered the example; a GSM modem
  // sends through the SIM's own centre, so an empty field stays empty.
  const struct {
    const char* name;
    const char* operators;
    const char* centre;
  } kWays[] = {
      {"modem", kModemOperators, "0261730452"},
      {"gsm", kGsmOperators, ""},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    uitest::ClearConfig();
    Program p(way.operators);
    ASSERT_TRUE(Start(p));
    const struct {
      int id;
      bool visible;
    } kLayout[] = {
        {uitest::kLabelEmail, false},    {uitest::kEmail, false}, {uitest::kSmtpButton, false},
        {uitest::kLabelCentre, true},    {uitest::kCentre, true}, {uitest::kExampleCentre, true},
        {uitest::kOperatorButton, true}, {uitest::kServer, true},
    };
    for (const auto& l : kLayout) EXPECT_EQ(p.Visible(l.id), l.visible) << "control " << l.id;
    EXPECT_EQ(p.ItemText(uitest::kOperatorButton), "Modem &Settings...");
    EXPECT_EQ(SendMessageA(p.Item(uitest::kOperator), CB_GETCOUNT, 0, 0), 1);
    // No SMS centre stored.
    EXPECT_EQ(p.ItemText(uitest::kCentre), way.centre);
    ASSERT_EQ(p.Close(), 0u);
    EXPECT_EQ(uitest::ReadText("SmsGwNr"), way.centre);
  }
}

TEST_F(PageTest, EnterAndEscapeDoNothing) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  p.Type(uitest::kServer, "pop.example.org");
  p.Focus(p.Item(uitest::kServer));
  for (WORD key : {VK_RETURN, VK_ESCAPE}) {
    p.Keys(key);
    EXPECT_TRUE(IsWindowVisible(p.page())) << "key " << key;
    EXPECT_TRUE(IsWindowVisible(p.main())) << "key " << key;
    EXPECT_EQ(p.ItemText(uitest::kServer), "pop.example.org");
  }
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.Close(), 0u);
}

}  // namespace

namespace {

// Pixels of a control drawn in the link colour.
int LinkPixels(HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  HDC screen = GetDC(nullptr);
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      if (GetPixel(screen, x, y) == RGB(0, 0, 196)) ++n;
    }
  }
  ReleaseDC(nullptr, screen);
  return n;
}

// A click once the splash is gone (the first press would only close it).
void ClickOn(HWND control) {
  uitest::WaitFor([] { return FindWindowA("Mfx_SplashWindow", nullptr) == nullptr; }, 5000);
  PostMessageA(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 3));
  PostMessageA(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 3));
}

constexpr int kHomePage = 1179;

TEST_F(PageTest, HomePageLinkStartsTheBrowserWithTheAddressAlone) {
  Program p(kOperators);
  const std::string browser = p.folder() + "\\browser.exe";
  ASSERT_TRUE(CopyFileA(
      testutil::HostPath(std::string(TELLURIO_BINARY_DIR) + "/tests/ui_record_args.exe").c_str(),
      browser.c_str(), FALSE));
  // What the registry adds to the browser's command line is not passed on.
  uitest::BrowserRegistration reg("\"" + browser + "\" -private-window \"%1\" & calc.exe");
  ASSERT_TRUE(Start(p));
  EXPECT_TRUE(uitest::WaitFor([&] { return LinkPixels(p.Item(kHomePage)) > 10; }, 3000))
      << "the link is not drawn in its colour";
  ClickOn(p.Item(kHomePage));
  const std::string args = p.folder() + "\\args.txt";
  ASSERT_TRUE(uitest::WaitFor([&] { return testutil::FileExists(args); }, 5000));
  uitest::WaitFor([&] { return !testutil::ReadFile(args).empty(); }, 2000);
  EXPECT_EQ(testutil::ReadFile(args), "\"" + browser + "\" http://www.quillon.example/tellurio/");
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(PageTest, WithoutABrowserTheLinkIsALabel) {
  Program p(kOperators);
  // Registered, but the program is not there (and no class for ".htm").
  uitest::BrowserRegistration reg("\"C:\\no\\such\\browser.exe\" %1");
  ASSERT_TRUE(Start(p));
  Sleep(300);
  EXPECT_EQ(LinkPixels(p.Item(kHomePage)), 0);
  ClickOn(p.Item(kHomePage));
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(p.Close(), 0u);
}

}  // namespace
