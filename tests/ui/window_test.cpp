// The main window as the user meets it: where it opens, what it keeps of
// its placement, minimising into the tray and coming back, the tray icon
// that returns when the shell forgets it, the page keys, the splash, and
// the configuration saved when the session ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "driver.h"

namespace {

using uitest::Program;

const char kOperators[] =
    "SendType:smtp\n\nName:Example Mobile\nType:1\nDomain:sms.example-mobile.net\nSmsLen:160\n\n";

std::string DataDirValue(const Program& p) {
  std::string escaped;
  for (char c : p.DataDir()) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "\"DataDir\"=\"" + escaped + "\"\r\n";
}

std::string Placement(int x, int y, int w, int h) {
  char text[200];
  std::snprintf(text, sizeof text,
                "\"WinPosX\"=dword:%08x\r\n\"WinPosY\"=dword:%08x\r\n\"WinSizeX\"=dword:%08x\r\n"
                "\"WinSizeY\"=dword:%08x\r\n",
                static_cast<unsigned>(x), static_cast<unsigned>(y), static_cast<unsigned>(w),
                static_cast<unsigned>(h));
  return text;
}

RECT Rect(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

using uitest::FocusOf;

HWND SplashOf(const Program& p) {
  HWND w = FindWindowA("Mfx_SplashWindow", "SplashWindow");
  return w != nullptr && GetWindow(w, GW_OWNER) == p.main() ? w : nullptr;
}

// The splash picture's pixels at a few points, from the program file, as
// 0xRRGGBB; the points as offsets into the picture.
struct Sample {
  POINT at;
  COLORREF colour;
};
std::vector<Sample> SplashSamples(const std::string& program) {
  std::vector<Sample> out;
  HMODULE file = LoadLibraryExA(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (file == nullptr) return out;
  HBITMAP bmp = static_cast<HBITMAP>(
      LoadImageA(file, MAKEINTRESOURCEA(103), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (bmp != nullptr) {
    BITMAP info{};
    GetObjectA(bmp, sizeof info, &info);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, bmp);
    for (POINT at : {POINT{info.bmWidth / 2, info.bmHeight / 2}, POINT{10, 10},
                     POINT{info.bmWidth - 10, info.bmHeight - 10}, POINT{info.bmWidth / 4, 150}}) {
      out.push_back({at, GetPixel(mem, at.x, at.y)});
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(bmp);
  }
  FreeLibrary(file);
  return out;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ClearConfig(); }
  void TearDown() override { uitest::ClearConfig(); }
  bool Start(Program& p, const std::string& values = "") {
    uitest::ImportReg(uitest::RegFile(DataDirValue(p) + values));
    return p.Start();
  }
};

TEST_F(WindowTest, PlacementAtStartUp) {
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  const struct {
    const char* name;
    std::string values;
    bool centred;  // enlarged from the default to the minimum and centred
    int x, y, w, h;
  } kCases[] = {
      {"nothing stored", "", true, 0, 0, 0, 0},
      {"minimised marker", Placement(-1, -1, 0, 0), true, 0, 0, 0, 0},
      {"maximised marker", Placement(-1, -1, -1, -1), true, 0, 0, 0, 0},
      {"stored", Placement(100, 120, 650, 560), false, 100, 120, 650, 560},
      {"beyond the right edge", Placement(cx + 10, 50, 640, 560), false, 0, 0, 640, 560},
      {"negative", Placement(-30, 40, 640, 560), false, 0, 0, 640, 560},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    uitest::ClearConfig();
    Program p(kOperators);
    ASSERT_TRUE(Start(p, c.values));
    const RECT r = Rect(p.main());
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (c.centred) {
      // The whole page fits, and the window is no larger than it needs.
      const RECT page = Rect(p.page());
      EXPECT_GT(w, page.right - page.left);
      EXPECT_GT(h, page.bottom - page.top);
      EXPECT_LT(w, page.right - page.left + 60);
      EXPECT_EQ(r.left, (cx - w) / 2);
      EXPECT_EQ(r.top, (cy - h) / 2);
    } else {
      EXPECT_EQ(r.left, c.x);
      EXPECT_EQ(r.top, c.y);
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
    ASSERT_EQ(p.Close(), 0u);
    DWORD x = 0, y = 0, sx = 0, sy = 0;
    EXPECT_TRUE(uitest::ReadDword("WinPosX", &x) && uitest::ReadDword("WinPosY", &y) &&
                uitest::ReadDword("WinSizeX", &sx) && uitest::ReadDword("WinSizeY", &sy));
    EXPECT_EQ(static_cast<int>(x), r.left);
    EXPECT_EQ(static_cast<int>(y), r.top);
    EXPECT_EQ(static_cast<int>(sx), w);
    EXPECT_EQ(static_cast<int>(sy), h);
  }
}

TEST_F(WindowTest, ResizedWindowGrowsTheLogAndIsSavedWhereItWas) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p, Placement(100, 120, 650, 560)));
  const RECT page_before = Rect(p.page()), log_before = Rect(p.log());
  SetWindowPos(p.main(), nullptr, 70, 90, 750, 660, SWP_NOZORDER);
  EXPECT_TRUE(uitest::WaitFor([&] { return Rect(p.main()).left == 70; }, 2000));
  const RECT page = Rect(p.page()), log = Rect(p.log());
  // The page keeps its own size; the log window takes what was added.
  EXPECT_EQ(page.right - page.left, page_before.right - page_before.left);
  EXPECT_EQ(page.bottom - page.top, page_before.bottom - page_before.top);
  EXPECT_EQ(log.right - log.left, log_before.right - log_before.left + 100);
  EXPECT_EQ(log.bottom - log.top, log_before.bottom - log_before.top + 100);
  ASSERT_EQ(p.Close(), 0u);
  DWORD x = 0, y = 0, sx = 0, sy = 0;
  ASSERT_TRUE(uitest::ReadDword("WinPosX", &x) && uitest::ReadDword("WinPosY", &y) &&
              uitest::ReadDword("WinSizeX", &sx) && uitest::ReadDword("WinSizeY", &sy));
  EXPECT_EQ(x, 70u);
  EXPECT_EQ(y, 90u);
  EXPECT_EQ(sx, 750u);
  EXPECT_EQ(sy, 660u);
}

TEST_F(WindowTest, MinimisingHidesIntoTheTrayAndAClickBringsItBack) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p, Placement(80, 60, 640, 560)));
  ShowWindow(p.main(), SW_MINIMIZE);
  EXPECT_TRUE(uitest::WaitFor([&] { return !IsWindowVisible(p.main()); }, 3000));
  EXPECT_TRUE(p.TrayIconPresent());
  PostMessageA(p.main(), uitest::kTrayMessage, 3, WM_LBUTTONDOWN);
  EXPECT_TRUE(
      uitest::WaitFor([&] { return IsWindowVisible(p.main()) && !IsIconic(p.main()); }, 3000));
  EXPECT_EQ(Rect(p.main()).left, 80);

  // Closed while minimised: the markers are kept, and the next start uses
  // the default placement.
  ShowWindow(p.main(), SW_MINIMIZE);
  EXPECT_TRUE(uitest::WaitFor([&] { return !IsWindowVisible(p.main()); }, 3000));
  ASSERT_EQ(p.Close(), 0u);
  const struct {
    const char* name;
    DWORD value;
  } kMarkers[] = {
      {"WinPosX", 0xFFFFFFFF}, {"WinPosY", 0xFFFFFFFF}, {"WinSizeX", 0}, {"WinSizeY", 0}};
  for (const auto& m : kMarkers) {
    DWORD v = 1234;
    EXPECT_TRUE(uitest::ReadDword(m.name, &v));
    EXPECT_EQ(v, m.value) << m.name;
  }
}

TEST_F(WindowTest, ClosedWhileMaximisedKeepsTheMarker) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p, Placement(80, 60, 640, 560)));
  ShowWindow(p.main(), SW_MAXIMIZE);
  EXPECT_TRUE(uitest::WaitFor([&] { return IsZoomed(p.main()) != FALSE; }, 3000));
  ASSERT_EQ(p.Close(), 0u);
  for (const char* name : {"WinPosX", "WinPosY", "WinSizeX", "WinSizeY"}) {
    DWORD v = 1234;
    EXPECT_TRUE(uitest::ReadDword(name, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu) << name;
  }
}

TEST_F(WindowTest, TrayIconComesBackWhenTheShellForgetsIt) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  ASSERT_TRUE(p.TrayIconPresent());
  NOTIFYICONDATAA gone{};
  gone.cbSize = NOTIFYICONDATAA_V1_SIZE;
  gone.hWnd = p.main();
  gone.uID = 3;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &gone));
  EXPECT_FALSE(p.TrayIconPresent());
  EXPECT_TRUE(uitest::WaitFor([&] { return p.TrayIconPresent(); }, 9000));
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(WindowTest, PageKeysSwitchTabsFromAnEditField) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  const struct {
    const char* name;
    WORD vk;
    bool ctrl, shift, alt;
    bool logs;  // the page shown afterwards
  } kKeys[] = {
      {"Alt+2", '2', false, false, true, true},
      {"Alt+1", '1', false, false, true, false},
      {"Ctrl+Tab", VK_TAB, true, false, false, true},
      {"Ctrl+Tab again", VK_TAB, true, false, false, false},
      {"Ctrl+PgDn", VK_NEXT, true, false, false, true},
      {"Ctrl+PgUp", VK_PRIOR, true, false, false, false},
      {"Ctrl+Shift+Tab", VK_TAB, true, true, false, true},
  };
  p.Focus(p.Item(uitest::kServer));
  for (const auto& k : kKeys) {
    SCOPED_TRACE(k.name);
    p.Keys(k.vk, k.ctrl, k.shift, k.alt);
    EXPECT_EQ(IsWindowVisible(p.log()) != FALSE, k.logs);
    EXPECT_EQ(IsWindowVisible(p.page()) != FALSE, !k.logs);
    EXPECT_EQ(SendMessageA(p.tabs(), TCM_GETCURSEL, 0, 0), k.logs ? 1 : 0);
    if (k.logs) {
      EXPECT_EQ(FocusOf(p.main()), p.log());
    } else {
      p.Focus(p.Item(uitest::kServer));
    }
  }
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(WindowTest, SplashIsCentredAndGoesByItself) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  HWND splash = SplashOf(p);
  ASSERT_NE(splash, nullptr);
  const RECT r = Rect(splash);
  EXPECT_EQ(r.right - r.left, 360);
  EXPECT_EQ(r.bottom - r.top, 200);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 360) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - 200) / 2);
  // It is seen, above the main window it belongs to, for as long as it is
  // there: also once the main window has been shown and activated. Seen
  // means its picture is on the screen; a look counts only while the splash
  // is shown both before and after it, for a closing splash is hidden for
  // a moment before it is gone.
  const std::vector<Sample> samples = SplashSamples(p.folder() + "\\Tellurio.exe");
  ASSERT_FALSE(samples.empty()) << "no splash picture in the program";
  int seen = 0, seen_over_main = 0, hidden = 0;
  const DWORD shown = GetTickCount();
  DWORD hidden_at = 0;
  EXPECT_TRUE(uitest::WaitFor(
      [&] {
        if (!IsWindow(splash) || !IsWindowVisible(splash)) return true;
        const bool main_shown = IsWindowVisible(p.main()) != FALSE;
        HDC screen = GetDC(nullptr);
        bool all = true;
        for (const Sample& s : samples) {
          all = all && GetPixel(screen, r.left + s.at.x, r.top + s.at.y) == s.colour;
        }
        ReleaseDC(nullptr, screen);
        if (!IsWindow(splash) || !IsWindowVisible(splash)) return true;
        if (all) {
          ++seen;
          if (main_shown) ++seen_over_main;
        } else if (GetTickCount() - shown > 300) {
          // Allowing for the first paint.
          if (hidden++ == 0) hidden_at = GetTickCount() - shown;
        }
        return false;
      },
      4000));
  EXPECT_GT(seen, 0) << "the splash picture never reached the screen";
  EXPECT_GT(seen_over_main, 0) << "not seen once the main window was shown";
  EXPECT_EQ(hidden, 0) << "covered " << hidden_at << " ms after the start";
  // Gone, it leaves the main window the active one.
  EXPECT_TRUE(uitest::WaitFor([&] { return GetForegroundWindow() == p.main(); }, 3000));
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(WindowTest, FirstPressWhileTheSplashIsShownOnlyClosesIt) {
  const struct {
    const char* name;
    bool key;
  } kPresses[] = {{"click on a check box", false}, {"Alt+2", true}};
  for (const auto& press : kPresses) {
    SCOPED_TRACE(press.name);
    uitest::ClearConfig();
    Program p(kOperators);
    ASSERT_TRUE(Start(p));
    HWND splash = SplashOf(p);
    ASSERT_NE(splash, nullptr);
    HWND box = p.Item(uitest::kRunMinimized);
    auto click = [box] {
      PostMessageA(box, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
      PostMessageA(box, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    };
    if (press.key) {
      PostMessageA(p.Item(uitest::kServer), WM_SYSKEYDOWN, '2', 0x20000001);
      PostMessageA(p.Item(uitest::kServer), WM_SYSKEYUP, '2', 0xE0000001);
    } else {
      click();
    }
    EXPECT_TRUE(uitest::WaitFor([&] { return !IsWindow(splash); }, 1000));
    EXPECT_EQ(SendMessageA(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(IsWindowVisible(p.page()));
    // The next press is delivered as usual.
    click();
    EXPECT_TRUE(
        uitest::WaitFor([&] { return SendMessageA(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 1000));
    EXPECT_EQ(p.Close(), 0u);
  }
}

// The number of different colours the screen shows inside the window: one
// for a control that was never drawn, a few for a label's text on its face.
int Colours(HWND w) {
  std::vector<DWORD> seen = uitest::ScreenPixels(Rect(w));
  std::sort(seen.begin(), seen.end());
  return static_cast<int>(std::unique(seen.begin(), seen.end()) - seen.begin());
}

TEST_F(WindowTest, MaximisedAndRestoredThePageIsDrawnWhole) {
  Program p(kOperators);
  uitest::ImportReg(uitest::RegFile(DataDirValue(p)));
  ASSERT_TRUE(p.StartPastSplash());
  // Labels, buttons and a group frame of the page, each drawn with its text.
  const int kControls[] = {1132, 1133, uitest::kCheckNow, 1131, 1140, uitest::kFwFrom};
  for (UINT command : {SC_MAXIMIZE, SC_RESTORE, SC_MAXIMIZE, SC_RESTORE}) {
    SCOPED_TRACE(command == SC_MAXIMIZE ? "maximised" : "restored");
    DWORD_PTR done = 0;
    SendMessageTimeoutA(p.main(), WM_SYSCOMMAND, command, 0, SMTO_ABORTIFHUNG, 5000, &done);
    ASSERT_TRUE(uitest::WaitFor(
        [&] { return (IsZoomed(p.main()) != FALSE) == (command == SC_MAXIMIZE); }, 3000));
    // What the window has to repaint is painted before the screen is read.
    Sleep(300);
    SendMessageTimeoutA(p.main(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &done);
    for (int id : kControls) EXPECT_GT(Colours(p.Item(id)), 1) << "control " << id << " is blank";
  }
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(WindowTest, EndOfSessionSavesWhatWasTyped) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  p.Type(uitest::kServer, "typed.example.org");
  DWORD_PTR answer = 0;
  ASSERT_TRUE(
      SendMessageTimeoutA(p.main(), WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer));
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE));
  ASSERT_TRUE(
      SendMessageTimeoutA(p.main(), WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 40000, &answer));
  // Saved before the system ends the process, as it does after this.
  EXPECT_EQ(uitest::ReadText("Pop3Server"), "typed.example.org");
}

}  // namespace
