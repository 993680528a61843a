// The log window as the user meets it: the lines of a check appear and are
// drawn, Copy All and Copy Screen put them on the clipboard, the view
// follows the end and Home goes to the start, and Clear (menu and
// Ctrl+Delete) empties it. A configuration that cannot be loaded is
// reported there and no check runs.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "driver.h"

extern "C" LONG WINAPI NtDeleteKey(HANDLE key);

namespace {

using uitest::Program;

const char kOperators[] =
    "SendType:smtp\n\nName:Example Mobile\nType:1\nDomain:sms.example-mobile.net\nSmsLen:160\n\n";

std::string Values(const Program& p) {
  std::string escaped;
  for (char c : p.DataDir()) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  // A mailbox nobody answers at: each check ends at once with an error.
  return "\"DataDir\"=\"" + escaped +
         "\"\r\n\"Pop3Server\"=\"127.0.0.1:1\"\r\n"
         "\"Pop3Username\"=\"ann\"\r\n";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Copy(const Program& p, int command) {
  SendMessageA(p.log(), WM_COMMAND, command, 0);
  return uitest::ClipboardText();
}

// Pixels of the log window's client area that are not its background.
int InkedPixels(HWND log) {
  RECT r;
  GetClientRect(log, &r);
  POINT origin{0, 0};
  ClientToScreen(log, &origin);
  HDC screen = GetDC(nullptr);
  const COLORREF background = GetSysColor(COLOR_WINDOW);
  int inked = 0;
  for (int y = 0; y < r.bottom; y += 2) {
    for (int x = 0; x < r.right && x < 300; x += 2) {
      COLORREF c = GetPixel(screen, origin.x + x, origin.y + y);
      if (c != CLR_INVALID && c != background) ++inked;
    }
  }
  ReleaseDC(nullptr, screen);
  return inked;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ClearConfig(); }
  void TearDown() override { uitest::ClearConfig(); }
};

TEST_F(LogTest, CheckLinesAreShownCopiedAndCleared) {
  Program p(kOperators);
  uitest::ImportReg(uitest::RegFile(Values(p)));
  ASSERT_TRUE(p.Start());
  p.Keys('2', false, false, true);  // Alt+2: the Logs page
  ASSERT_TRUE(IsWindowVisible(p.log()));

  HWND check = p.Item(uitest::kCheckNow);
  SendMessageA(check, BM_CLICK, 0, 0);
  std::string all;
  EXPECT_TRUE(uitest::WaitFor(
      [&] {
        all = Copy(p, uitest::kCmdCopyAll);
        return all.find("Failed to connect to 127.0.0.1:1") != std::string::npos;
      },
      10000))
      << all;
  EXPECT_EQ(all.rfind("Tellurio! 1.0", 0), 0u) << all;
  EXPECT_NE(all.find("checking for new mail ..."), std::string::npos) << all;
  // Every line ends in CR LF.
  size_t lf = 0;
  for (size_t at = all.find('\n'); at != std::string::npos; at = all.find('\n', at + 1)) {
    ++lf;
    EXPECT_EQ(all[at - 1], '\r');
  }
  EXPECT_GE(lf, 3u);
  EXPECT_EQ(all.back(), '\n');
  // The refresh draws them within about a second.
  EXPECT_TRUE(uitest::WaitFor([&] { return InkedPixels(p.log()) > 20; }, 2500));

  // More lines than rows: the view follows the end, Home goes to the start.
  // A request made while a check runs is taken by that check, so each
  // one waits for the report that ends the one before.
  auto failures = [](const std::string& text) {
    int n = 0;
    for (size_t at = text.find("Failed to connect"); at != std::string::npos;
         at = text.find("Failed to connect", at + 1)) {
      ++n;
    }
    return n;
  };
  for (int i = 0; i < 40 && Lines(all).size() < 60; ++i) {
    const int before = failures(all);
    SendMessageA(p.log(), WM_COMMAND, uitest::kCmdCheckNow, 0);
    uitest::WaitFor([&] { return failures(all = Copy(p, uitest::kCmdCopyAll)) > before; }, 3000);
    uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 3000);
  }
  ASSERT_GE(Lines(all).size(), 60u);
  Sleep(1300);  // one refresh after the last line
  all = Copy(p, uitest::kCmdCopyAll);
  std::string screen = Copy(p, uitest::kCmdCopyScreen);
  const std::vector<std::string> shown = Lines(screen);
  ASSERT_GT(shown.size(), 5u);
  ASSERT_LT(shown.size(), Lines(all).size());
  RECT client;
  GetClientRect(p.log(), &client);
  EXPECT_LE(static_cast<int>(shown.size()), client.bottom / 10 + 1);
  EXPECT_EQ(all.substr(all.size() - screen.size()), screen);
  p.Focus(p.log());
  p.Keys(VK_HOME);
  screen = Copy(p, uitest::kCmdCopyScreen);
  EXPECT_EQ(all.substr(0, screen.size()), screen);
  // At the end one empty row follows the newest line and the last row is
  // partly visible; from the start every row holds a line.
  EXPECT_EQ(Lines(screen).size(), shown.size() + 2);

  // Clear from the menu command, then Ctrl+Delete from a page field.
  SendMessageA(p.log(), WM_COMMAND, uitest::kCmdClear, 0);
  EXPECT_EQ(Copy(p, uitest::kCmdCopyAll), "<empty>");
  EXPECT_EQ(Copy(p, uitest::kCmdCopyScreen), "<empty>");
  p.Keys('1', false, false, true);
  SendMessageA(check, BM_CLICK, 0, 0);
  EXPECT_TRUE(uitest::WaitFor([&] { return Copy(p, uitest::kCmdCopyAll) != "<empty>"; }, 5000));
  EXPECT_TRUE(uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 5000));
  p.Focus(p.Item(uitest::kServer));
  p.Keys(VK_DELETE, true);
  EXPECT_EQ(Copy(p, uitest::kCmdCopyAll), "<empty>");
  EXPECT_EQ(p.ItemText(uitest::kServer), "127.0.0.1:1");  // the field kept its text
  EXPECT_EQ(p.Close(), 0u);
}

// A configuration key that cannot be opened: a link to a key that cannot
// exist. Removed again with the link itself, not what it points to.
class BrokenKey {
 public:
  BrokenKey() {
    HKEY parent;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quillon", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &parent, nullptr);
    HKEY link = nullptr;
    if (RegCreateKeyExA(
            parent, "Tellurio", 0, nullptr, REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
            KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &link, nullptr) == ERROR_SUCCESS) {
      const wchar_t target[] = L"\\Registry\\Nowhere\\Tellurio";
      made_ = RegSetValueExW(link, L"SymbolicLinkValue", 0, REG_LINK,
                             reinterpret_cast<const BYTE*>(target),
                             sizeof target - sizeof(wchar_t)) == ERROR_SUCCESS;
      RegCloseKey(link);
    }
    RegCloseKey(parent);
  }
  ~BrokenKey() {
    HKEY link;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quillon\\Tellurio", REG_OPTION_OPEN_LINK,
                      KEY_ALL_ACCESS, &link) == ERROR_SUCCESS) {
      NtDeleteKey(link);
      RegCloseKey(link);
    }
  }
  bool made() const { return made_; }

 private:
  bool made_ = false;
};

TEST_F(LogTest, UnreadableConfigurationIsReportedAndNoCheckRuns) {
  BrokenKey broken;
  ASSERT_TRUE(broken.made());
  HKEY probe;
  ASSERT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quillon\\Tellurio", 0, KEY_READ, &probe),
            ERROR_SUCCESS);
  Program p(kOperators);
  ASSERT_TRUE(p.Start());
  EXPECT_TRUE(IsWindowVisible(p.main()));
  std::string all;
  EXPECT_TRUE(uitest::WaitFor(
      [&] {
        all = Copy(p, uitest::kCmdCopyAll);
        return all.find("Failed to load configuration.") != std::string::npos;
      },
      5000))
      << all;
  EXPECT_NE(all.find("Error, code "), std::string::npos) << all;
  SendMessageA(p.Item(uitest::kCheckNow), BM_CLICK, 0, 0);
  Sleep(1500);
  all = Copy(p, uitest::kCmdCopyAll);
  EXPECT_EQ(all.find("checking for new mail"), std::string::npos) << all;
  EXPECT_EQ(p.Close(), 0u);
}

}  // namespace
