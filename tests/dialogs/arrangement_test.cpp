// Each settings and filter dialog as the user meets it: opened with a mouse
// click on its Settings page button, checked for its layout, for controls
// in reading and Tab order inside the dialog above OK and Cancel, with
// every text fitting, and closed with its close box, after which the main
// window takes clicks again. Run at 96 and (by its own ctest entry) at 144
// DPI.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dialog_driver.h"
#include "layouts.h"
#include "support/test_util.h"

namespace {

using uitest::Program;

using dlgtest::kModemOperators;
constexpr const char* kOperators = dlgtest::kGatewayOperators;

// The resolution the test runs at: the ctest entry that runs it at another
// one names it (TELLURIO_TEST_DPI), and the pictures carry it in their names.
int Dpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi;
}

struct DialogCase {
  int button;
  const dlgtest::Layout* layout;
  int first;                   // the control Tab starts from
  std::vector<int> tab_cycle;  // from there back to it
  // Edit fields and the characters each takes: what its value can store
  // and read back at the next start.
  std::vector<std::pair<int, int>> limits;
};

class ArrangementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::ClearConfig();
    if (const char* wanted = std::getenv("TELLURIO_TEST_DPI")) {
      ASSERT_EQ(Dpi(), std::atoi(wanted)) << "the display runs at another resolution";
    }
  }
  void TearDown() override { uitest::ClearConfig(); }

  static bool Start(Program& p) { return dlgtest::StartPastSplash(p); }
  // "SMTP Settings" at 144 DPI: smtp-settings-144dpi.
  static std::string PictureName(const char* caption) {
    std::string name;
    for (const char* c = caption; *c != 0; ++c) {
      if (std::isalnum(static_cast<unsigned char>(*c))) {
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
      } else if (!name.empty() && name.back() != '-') {
        name += '-';
      }
    }
    while (!name.empty() && name.back() == '-') name.pop_back();
    return name + "-" + std::to_string(Dpi()) + "dpi";
  }
  // Opens the dialog with the mouse, checks it and leaves it by its close box.
  static void Check(const Program& p, const DialogCase& c) {
    SCOPED_TRACE(c.layout->caption);
    ASSERT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(p.main()) != FALSE; }, 3000))
        << "the main window takes no clicks";
    dlgtest::MouseClick(dlgtest::Centre(p.Item(c.button)));
    HWND d = dlgtest::WaitDialog(dlgtest::ProcessOf(p.main()), c.layout->caption, 5000);
    ASSERT_NE(d, nullptr) << "a click on the page's button opened nothing";
    EXPECT_EQ(dlgtest::CompareLayout(d, *c.layout), "");
    EXPECT_EQ(dlgtest::CheckArrangement(d), "");
    EXPECT_EQ(dlgtest::TabCycle(d, c.first), c.tab_cycle);
    for (const auto& [id, chars] : c.limits) {
      EXPECT_EQ(SendMessageA(GetDlgItem(d, id), EM_GETLIMITTEXT, 0, 0), chars) << id;
    }
    if (Dpi() != 96) dlgtest::Picture(d, PictureName(c.layout->caption));
    dlgtest::MouseClick(dlgtest::CloseBox(d));
    ASSERT_TRUE(dlgtest::WaitGone(d)) << "the close box left the dialog open";
    EXPECT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(p.main()) != FALSE; }, 3000))
        << "the close box left the main window disabled";
  }
};

TEST_F(ArrangementTest, GatewayDialogsReadInOrderAndTheCloseBoxGivesTheWindowBack) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  const DialogCase kCases[] = {
      {dlgtest::kSmtpButton,
       &dlgtest::kSmtpLayout,
       1187,
       // A password login: the sign-in's client ID and buttons are off.
       {1187, 1199, 1201, 1203, 1205, 1270, IDOK, IDCANCEL, 1187},
       {{1187, 254}, {1201, 254}, {1203, 255}, {1205, 126}}},
      // Wine's dial-up library lists no entry: only the local network.
      {dlgtest::kConnectionButton,
       &dlgtest::kConnectionLayout,
       1117,
       {1117, 1199, 1201, 1262, 1282, IDOK, IDCANCEL, 1117},
       {{1201, 126}}},
      {dlgtest::kFilterButton,
       &dlgtest::kFilterLayout,
       1126,
       {1126, 1116, 1001, IDOK, IDCANCEL, 1126},
       {}},
  };
  for (const DialogCase& c : kCases) Check(p, c);
  p.SelectOperator(1);
  ASSERT_TRUE(uitest::WaitFor([&] { return p.Visible(uitest::kOperatorButton); }, 3000));
  Check(p, {dlgtest::kOperatorButton,
            &dlgtest::kOperatorLayout,
            1195,
            {1195, 1194, IDOK, IDCANCEL, 1124, 1195},
            {{1195, 126}, {1194, 10}}});
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(ArrangementTest, ModemDialogReadsInOrderAndTheCloseBoxGivesTheWindowBack) {
  Program p(kModemOperators);
  ASSERT_TRUE(Start(p));
  ASSERT_TRUE(uitest::WaitFor([&] { return p.Visible(uitest::kOperatorButton); }, 3000));
  Check(p, {dlgtest::kOperatorButton,
            &dlgtest::kModemLayout,
            1182,
            {1182, 1184, 1185, 1186, 1187, 1197, 1300, IDOK, IDCANCEL, 1182},
            {{1197, 8}}});
  EXPECT_EQ(p.Close(), 0u);
}

}  // namespace
