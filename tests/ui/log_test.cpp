// The log window as the user meets it: the lines of a check appear and are
// drawn, Copy All and Copy Screen put them on the clipboard, the view
// follows the end and Home goes to the start, and Clear (menu and
// Ctrl+Delete) empties it. A configuration that cannot be loaded is
// reported there and no check runs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "support/script_server.h"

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

// The clipboard's UTF-16 text, or L"<empty>".
std::wstring ClipboardWide() {
  std::wstring out = L"<empty>";
  if (!uitest::WaitFor([] { return OpenClipboard(nullptr) != FALSE; }, 2000))
    return L"<not opened>";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const wchar_t* p = static_cast<const wchar_t*>(GlobalLock(h))) {
      out = p;
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  return out;
}

std::wstring Wide(const std::string& utf8) {
  std::wstring out(utf8.size(), L'\0');
  out.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(),
                                                     static_cast<int>(utf8.size()), &out[0],
                                                     static_cast<int>(out.size()))));
  return out;
}

// The pixels of one row of the log that differ from the background, as
// drawn on the screen, and as the text drawn in the log's font would ink
// them: equal when the row shows exactly that text.
std::vector<bool> RowInk(HWND log, int row, int line_height) {
  RECT client;
  GetClientRect(log, &client);
  POINT origin{0, row * line_height};
  ClientToScreen(log, &origin);
  const COLORREF background = GetSysColor(COLOR_WINDOW);
  // COLORREF is 0x00BBGGRR, the screen's pixels 0x00RRGGBB.
  const DWORD face =
      (GetRValue(background) << 16) | (GetGValue(background) << 8) | GetBValue(background);
  std::vector<bool> ink;
  for (DWORD pixel : uitest::ScreenPixels(
           RECT{origin.x, origin.y, origin.x + client.right, origin.y + line_height})) {
    ink.push_back(pixel != face);
  }
  return ink;
}

// The log's font (a 10-point "Arial" of the default character set, as on
// an English system) and its row height.
HFONT LogFont(int* line_height) {
  HDC screen = GetDC(nullptr);
  HFONT font = CreateFontW(-MulDiv(10, GetDeviceCaps(screen, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL,
                           FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_CHARACTER_PRECIS,
                           CLIP_CHARACTER_PRECIS, DRAFT_QUALITY, FIXED_PITCH | FF_MODERN, L"Arial");
  HGDIOBJ old = SelectObject(screen, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(screen, &tm);
  *line_height = tm.tmHeight - tm.tmInternalLeading / 2 + 1;
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return font;
}

std::vector<bool> TextInk(const std::wstring& text, HFONT font, int width, int line_height) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, width, line_height);
  HGDIOBJ old = SelectObject(mem, bmp);
  HGDIOBJ old_font = SelectObject(mem, font);
  RECT all{0, 0, width, line_height};
  const COLORREF background = GetSysColor(COLOR_WINDOW);
  HBRUSH brush = CreateSolidBrush(background);
  FillRect(mem, &all, brush);
  DeleteObject(brush);
  SetBkColor(mem, background);
  SetTextColor(mem, RGB(0, 0, 0));
  TextOutW(mem, 2, 0, text.c_str(), static_cast<int>(text.size()));
  std::vector<bool> ink;
  for (int y = 0; y < line_height; ++y) {
    for (int x = 0; x < width; ++x) ink.push_back(GetPixel(mem, x, y) != background);
  }
  SelectObject(mem, old_font);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ink;
}

// The tooltip of the program that is shown, if any.
struct FindTip {
  DWORD pid;
  HWND found;
};
BOOL CALLBACK FindShownTip(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<FindTip*>(lp);
  char cls[32] = {};
  GetClassNameA(w, cls, sizeof cls);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  if (owner == f->pid && lstrcmpiA(cls, TOOLTIPS_CLASSA) == 0 && IsWindowVisible(w)) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}
HWND ShownTip(DWORD pid) {
  FindTip find{pid, nullptr};
  EnumWindows(FindShownTip, reinterpret_cast<LPARAM>(&find));
  return find.found;
}

std::wstring WindowWide(HWND w) {
  wchar_t text[1024] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000,
                      &got);
  return text;
}

TEST_F(LogTest, LinesInAnyScriptAndWiderThanTheWindowAreShownWhole) {
  // A mailbox that refuses the user with a reply in Czech, Russian and an
  // emoji, long enough to be wider than the window.
  const std::string refusal =
      "-ERR Uživatel nebyl nalezen, příliš žluťoučký kůň; пользователь не найден 😀 "
      "(the mailbox of this user does not exist on this server)";
  testutil::ScriptServer server({
      testutil::Send("+OK ready\r\n"),
      testutil::Expect("USER ann", refusal + "\r\n"),
      testutil::ExpectPrefix("QUIT", "+OK\r\n").CloseAfterReply(),
  });
  Program p(kOperators);
  std::string escaped;
  for (char c : p.DataDir()) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  uitest::ImportReg(uitest::RegFile("\"DataDir\"=\"" + escaped + "\"\r\n\"Pop3Server\"=\"" +
                                    server.Address() + "\"\r\n\"Pop3Username\"=\"ann\"\r\n"));
  ASSERT_TRUE(p.StartPastSplash());
  p.Keys('2', false, false, true);  // Alt+2: the Logs page
  ASSERT_TRUE(IsWindowVisible(p.log()));
  SendMessageA(p.log(), WM_COMMAND, uitest::kCmdCheckNow, 0);
  const std::wstring wanted = L"Error, code 0: Failed to open mailbox: " + Wide(refusal);
  std::wstring all;
  ASSERT_TRUE(uitest::WaitFor(
      [&] {
        SendMessageA(p.log(), WM_COMMAND, uitest::kCmdCopyAll, 0);
        all = ClipboardWide();
        return all.find(wanted) != std::wstring::npos;
      },
      10000))
      << "copied as UTF-16 in full";
  // Programs that read 8-bit text get it in their code page, not as UTF-8.
  const std::string ansi = uitest::ClipboardText();
  EXPECT_NE(ansi.find("Failed to open mailbox: -ERR U"), std::string::npos) << ansi;
  EXPECT_EQ(ansi.find("\xC5\xBE"), std::string::npos) << "UTF-8 bytes as 8-bit text";
  Sleep(1300);  // one refresh after the last line

  // Drawn as that text, and wider than the window: the bar is there.
  EXPECT_NE(GetWindowLongA(p.log(), GWL_STYLE) & WS_HSCROLL, 0);
  std::vector<std::wstring> rows;
  {
    SendMessageA(p.log(), WM_COMMAND, uitest::kCmdCopyScreen, 0);
    std::wistringstream in(ClipboardWide());
    for (std::wstring line; std::getline(in, line);) {
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      rows.push_back(line);
    }
  }
  int row = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] == wanted) row = static_cast<int>(i);
  }
  ASSERT_GE(row, 0);
  int line_height = 0;
  HFONT font = LogFont(&line_height);
  RECT client;
  GetClientRect(p.log(), &client);
  EXPECT_EQ(RowInk(p.log(), row, line_height), TextInk(wanted, font, client.right, line_height))
      << "the row does not show the line's text";
  DeleteObject(font);

  // Hovering over it shows the whole line.
  POINT over{client.right / 2, row * line_height + line_height / 2};
  ClientToScreen(p.log(), &over);
  SetCursorPos(over.x - 5, over.y);
  Sleep(100);
  SetCursorPos(over.x, over.y);
  INPUT move{};
  move.type = INPUT_MOUSE;
  move.mi.dwFlags = MOUSEEVENTF_MOVE;
  SendInput(1, &move, sizeof move);
  DWORD pid = 0;
  GetWindowThreadProcessId(p.main(), &pid);
  HWND tip = nullptr;
  EXPECT_TRUE(uitest::WaitFor([&] { return (tip = ShownTip(pid)) != nullptr; }, 5000))
      << "no tip over the cut line";
  if (tip != nullptr) {
    EXPECT_EQ(WindowWide(tip), wanted);
  }
  // Cleared, nothing is wider than the window: the bar goes.
  SendMessageA(p.log(), WM_COMMAND, uitest::kCmdClear, 0);
  EXPECT_TRUE(
      uitest::WaitFor([&] { return (GetWindowLongA(p.log(), GWL_STYLE) & WS_HSCROLL) == 0; }, 3000))
      << "a bar with nothing to scroll";
  server.Wait();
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
