// setup.exe as a user meets it under Wine: its command lines, the wizard
// with its checks, exit confirmation and folder picker, a real installation
// and removal with the shipped scripts (files, HKEY_LOCAL_MACHINE values,
// the installed-programs entry, shortcuts), the running-program check, and
// a service made in service mode. Pictures of the windows are written to
// the build tree's screenshots folder.
#if defined(_WIN32)
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "setup/values.h"
#include "support/test_util.h"

namespace {

using setuptest::ChildTexts;
using setuptest::Click;
using setuptest::FindChild;
using setuptest::PathExists;
using setuptest::Process;
using testutil::ReadFile;

constexpr int kDestinationEdit = 1002;
constexpr int kBrowse = 1005;
constexpr int kInstall = 1006;
constexpr int kFolderEdit = 1007;
constexpr int kProgramGroup = 1011;
constexpr int kProgressText = 1001;
const char* const kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tellurio";

std::string BuildFile(const std::string& name) {
  return testutil::HostPath(std::string(TELLURIO_BINARY_DIR) + "/" + name);
}
std::string SourceFile(const std::string& name) {
  return testutil::HostPath(std::string(TELLURIO_SOURCE_DIR) + "/" + name);
}

// The program that the installation copies: the tray program once it is
// built, until then the command-line runner stands in for it here.
std::string ProgramToInstall() {
  const std::string real = BuildFile("Tellurio.exe");
  return PathExists(real) ? real : BuildFile("tellurio-cli.exe");
}

void Copy(const std::string& from, const std::string& to) {
  ASSERT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE)) << from << " " << GetLastError();
}

// The release zip as the package fixture unpacked it, or "" when there is
// none.
std::string UnpackedPackage() {
  const std::string base = BuildFile("package-test");
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((base + "\\Tellurio-*-win32").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return "";
  FindClose(h);
  return base + "\\" + fd.cFileName;
}

// Until the package carries the tray program, the test puts the stand-in
// where the package would have it.
void AddStandIn(const std::string& dir) {
  if (!PathExists(dir + "\\Tellurio.exe")) Copy(ProgramToInstall(), dir + "\\Tellurio.exe");
}

// A folder laid out like the release package: a copy of the unpacked zip
// (or, without one, of the files it is made of).
void MakeMedia(const std::string& dir, bool with_script = true) {
  const std::string package = UnpackedPackage();
  Copy(package.empty() ? BuildFile("setup.exe") : package + "\\setup.exe", dir + "\\setup.exe");
  if (!with_script) return;
  for (const char* f : {"Setup.dat", "uninst.dat", "operator.ini", "script.mo"})
    Copy(package.empty() ? SourceFile(std::string("resources/") + f) : package + "\\" + f,
         dir + "\\" + f);
  AddStandIn(dir);
}

std::string Quoted(const std::string& path) {
  return "\"" + path + "\"";
}

// A dialog of the process with this title that holds control id.
HWND WaitDialog(const Process& p, const char* title, int id, DWORD ms = 30000) {
  for (DWORD waited = 0;; waited += 50) {
    HWND w = setuptest::WaitWindow(p, "#32770", title, 0);
    if (w && FindChild(w, id)) return w;
    if (waited >= ms) return nullptr;
    Sleep(50);
  }
}

// Waits for a message box, returns its text and presses button; icon, when
// given, receives the icon it shows.
std::string AnswerBox(const Process& p, const char* caption, int button,
                      std::string* icon = nullptr) {
  HWND box = WaitDialog(p, caption, button);
  if (!box) return "(no box \"" + std::string(caption) + "\")";
  std::string text = setuptest::StaticTexts(box);
  if (icon) *icon = setuptest::BoxIcon(box);
  Click(box, button);
  setuptest::WaitGone(box);
  return text;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void Picture(HWND w, const char* name) {
  const std::string dir = BuildFile("screenshots");
  CreateDirectoryA(dir.c_str(), nullptr);
  setuptest::SaveWindowPicture(w, dir + "\\" + name);
}

std::string RegString(HKEY root, const char* key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return "(no key)";
  char buf[1024] = {};
  DWORD size = sizeof buf - 1, type = 0;
  std::string out = "(no value)";
  if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) ==
      ERROR_SUCCESS)
    out = type == REG_DWORD ? std::to_string(*reinterpret_cast<DWORD*>(buf)) : std::string(buf);
  RegCloseKey(k);
  return out;
}

bool KeyExists(const char* key) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

void RemoveTree(const std::string& dir) {
  std::string list = dir + std::string(2, '\0');
  SHFILEOPSTRUCTA op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = list.c_str();
  op.fFlags = FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  SHFileOperationA(&op);
}

bool SamePath(const std::string& a, const std::string& b) {
  return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// The pixels of a bitmap file, 0x00RRGGBB, top row first.
std::vector<unsigned> BitmapFile(const std::string& path, int* width, int* height) {
  std::vector<unsigned> out;
  HBITMAP b = static_cast<HBITMAP>(
      LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  if (!b) return out;
  BITMAP bm;
  GetObjectA(b, sizeof bm, &bm);
  *width = bm.bmWidth;
  *height = bm.bmHeight;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  out.resize(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
  HDC dc = GetDC(nullptr);
  GetDIBits(dc, b, 0, bm.bmHeight, out.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(b);
  for (unsigned& px : out) px &= 0xFFFFFFu;
  return out;
}

std::string Hex(unsigned colour) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", colour);
  return buf;
}

// Where the background's picture shows its words (its pixels not of its
// corner's colour), in the background's client coordinates.
RECT TitleWords() {
  int pw = 0, ph = 0;
  const std::vector<unsigned> picture =
      BitmapFile(SourceFile("resources/setup/background.bmp"), &pw, &ph);
  RECT r = {pw, ph, 0, 0};
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x)
      if (picture[static_cast<size_t>(y) * pw + x] != picture[0]) {
        r.left = std::min<LONG>(r.left, x);
        r.top = std::min<LONG>(r.top, y);
        r.right = std::max<LONG>(r.right, x + 1);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
  OffsetRect(&r, 10, 10);
  return r;
}

// The wizard lies inside the background and clear of its title's words.
void CheckWizardClearOfTitle(HWND background, HWND wizard) {
  RECT client, dialog, words = TitleWords();
  GetClientRect(background, &client);
  GetWindowRect(wizard, &dialog);
  MapWindowPoints(nullptr, background, reinterpret_cast<POINT*>(&dialog), 2);
  RECT overlap;
  EXPECT_FALSE(IntersectRect(&overlap, &dialog, &words))
      << "the wizard covers the title from " << overlap.left << "," << overlap.top << " to "
      << overlap.right << "," << overlap.bottom;
  EXPECT_GE(dialog.left, 0);
  EXPECT_GE(dialog.top, 0);
  EXPECT_LE(dialog.right, client.right);
  EXPECT_LE(dialog.bottom, client.bottom);
}

// The background window as the user sees it beside the wizard: three
// quarters of a maximised window, centred, the gradient's bands down its
// left edge and its picture at 10,10, drawn only where the picture is not
// of its corner's colour. The wizard shows its own picture in its frame.
void CheckBackgroundAndWizardPictures(HWND background, HWND wizard) {
  RECT r;
  ASSERT_TRUE(GetWindowRect(background, &r));
  const int w = r.right - r.left, h = r.bottom - r.top;
  EXPECT_EQ(w, GetSystemMetrics(SM_CXMAXIMIZED) / 4 * 3);
  EXPECT_EQ(h, GetSystemMetrics(SM_CYMAXIMIZED) / 4 * 3);
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - w) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);
  const LONG style = GetWindowLongA(background, GWL_STYLE);
  EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);

  RECT client;
  GetClientRect(background, &client);
  POINT origin = {0, 0};
  ClientToScreen(background, &origin);
  RECT dialog;
  GetWindowRect(wizard, &dialog);
  const int free_width = dialog.left - origin.x;  // left of the wizard
  ASSERT_GT(free_width, 60);
  setup::Rgb gradient[setup::kGradientColours];
  setup::BuildGradient(gradient);
  const setup::Bands bands = setup::GradientBands(client.bottom);
  ASSERT_FALSE(bands.whole);
  auto row_colour = [&](int y) {
    const setup::Rgb& c = gradient[setup::BandColour(y / bands.height, bands.count)];
    return (static_cast<unsigned>(c.r) << 16) | (c.g << 8) | c.b;
  };
  const std::vector<unsigned> edge =
      setuptest::ScreenPixels(origin.x + 2, origin.y, 1, client.bottom);
  ASSERT_EQ(edge.size(), static_cast<size_t>(client.bottom));
  int wrong = 0;
  for (int y = 0; y < client.bottom; ++y)
    if (edge[y] != row_colour(y) && wrong++ < 3)
      ADD_FAILURE() << "gradient row " << y << ": " << Hex(edge[y]) << ", not "
                    << Hex(row_colour(y));

  int pw = 0, ph = 0;
  const std::vector<unsigned> picture =
      BitmapFile(SourceFile("resources/setup/background.bmp"), &pw, &ph);
  ASSERT_FALSE(picture.empty());
  const int cw = pw < free_width - 10 ? pw : free_width - 10;
  const int ch = ph < client.bottom - 10 ? ph : client.bottom - 10;
  const std::vector<unsigned> shown = setuptest::ScreenPixels(origin.x + 10, origin.y + 10, cw, ch);
  ASSERT_EQ(shown.size(), static_cast<size_t>(cw) * ch);
  const unsigned transparent = picture[0];
  int opaque = 0;
  wrong = 0;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      const unsigned own = picture[static_cast<size_t>(y) * pw + x];
      const unsigned expected = own == transparent ? row_colour(y + 10) : own;
      opaque += own != transparent;
      if (shown[static_cast<size_t>(y) * cw + x] != expected && wrong++ < 3)
        ADD_FAILURE() << "picture pixel " << x << "," << y << ": "
                      << Hex(shown[static_cast<size_t>(y) * cw + x]) << ", not " << Hex(expected);
    }
  EXPECT_GT(opaque, 0) << "the part checked holds none of the picture";

  // The wizard's picture fills its frame from its top-left corner; the
  // frame's sunken edge is drawn over the outermost pixels.
  HWND area = FindChild(wizard, 1200);
  ASSERT_TRUE(area);
  RECT frame;
  GetWindowRect(area, &frame);
  int ww = 0, wh = 0;
  const std::vector<unsigned> own = BitmapFile(SourceFile("resources/setup/wizard.bmp"), &ww, &wh);
  ASSERT_FALSE(own.empty());
  const int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  const std::vector<unsigned> inside = setuptest::ScreenPixels(frame.left, frame.top, fw, fh);
  wrong = 0;
  for (int y = 1; y < fh - 1 && y < wh; ++y)
    for (int x = 1; x < fw - 1 && x < ww; ++x) {
      const unsigned got = inside[static_cast<size_t>(y) * fw + x];
      const unsigned expected = own[static_cast<size_t>(y) * ww + x];
      if (got != expected && wrong++ < 3)
        ADD_FAILURE() << "wizard picture pixel " << x << "," << y << ": " << Hex(got) << ", not "
                      << Hex(expected);
    }
}

// Waits for the process to end and says whether it showed a window of
// this title meanwhile.
bool EndsWithoutBox(Process& p, const char* caption, DWORD ms = 20000) {
  for (DWORD waited = 0; waited < ms; waited += 50) {
    if (setuptest::WaitWindow(p, "#32770", caption, 0)) return false;
    if (p.Wait(50) != STILL_ACTIVE) return true;
  }
  return false;
}

// Leaves the wizard through Cancel and "E&xit Setup".
void ExitWizard(const Process& p, HWND wizard) {
  Click(wizard, IDCANCEL);
  HWND confirm = WaitDialog(p, "Exit Setup", IDOK);
  ASSERT_TRUE(confirm);
  Click(confirm, IDCANCEL);
}

TEST(SetupProgram, CommandLinesThatRunNothing) {
  testutil::TempDir media;
  MakeMedia(media.path());
  const std::string exe = Quoted(media.File("setup.exe"));
  // Nothing asked, with the installation script beside it (a double click
  // on setup.exe in the unpacked package): it installs as with "-i".
  {
    Process p = setuptest::Launch(exe, "C:\\");
    HWND wizard = WaitDialog(p, "Setup", kDestinationEdit);
    ASSERT_TRUE(wizard) << "no wizard";
    ExitWizard(p, wizard);
    // A deliberate cancel is no failure: no "Setup Failed", nothing else.
    EXPECT_TRUE(EndsWithoutBox(p, "Setup Failed"));
    EXPECT_EQ(p.Wait(20000), 0u);
  }
  // Nothing asked and no script beside it: no window at all, exit code 0.
  testutil::TempDir bare;
  MakeMedia(bare.path(), false);
  {
    Process p = setuptest::Launch(Quoted(bare.File("setup.exe")), bare.path());
    ASSERT_TRUE(p.Started());
    DWORD code = STILL_ACTIVE;
    for (int i = 0; i < 200 && code == STILL_ACTIVE; ++i) {
      EXPECT_FALSE(setuptest::HasWindow(p, "SWC_MainWindow"));
      code = p.Wait(50);
    }
    EXPECT_EQ(code, 0u);
  }
  // Malformed command lines fail before any window of setup's own.
  for (const char* args : {"-u", "-uninst.dat", "-x", "-i now", "-U C:\\x\\uninst.dat", "/i"}) {
    SCOPED_TRACE(args);
    Process p = setuptest::Launch(exe + " " + args, media.path());
    std::string icon;
    EXPECT_EQ(AnswerBox(p, "Setup", IDOK, &icon), "Setup failed.\n");
    EXPECT_EQ(icon, "error");
    EXPECT_EQ(p.Wait(20000), 0u);
    EXPECT_FALSE(PathExists("C:\\Program Files\\Tellurio"));
  }
}

TEST(SetupProgram, MissingScriptIsNamedWithTheSystemsCode) {
  testutil::TempDir media;
  MakeMedia(media.path(), false);
  // "-i" in capitals installs as well.
  Process p = setuptest::Launch(Quoted(media.File("setup.exe")) + " -I", "C:\\");
  std::string icon;
  EXPECT_EQ(AnswerBox(p, "Setup Failed", IDOK, &icon),
            "Unable to open file \"" + media.File("Setup.dat") + "\", code 2\n");
  EXPECT_EQ(icon, "error");
  EXPECT_EQ(p.Wait(20000), 0u);

  // A removal script path is taken as written after the first space: with
  // its quotes, its spaces and a leading space of its own.
  const std::string missing = media.File("no such folder\\uninst.dat");
  const std::string paths[] = {missing, "\"" + missing + "\"", " " + missing};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Process r = setuptest::Launch(Quoted(media.File("setup.exe")) + " -u " + path, "C:\\");
    AnswerBox(r, "Setup", IDYES);
    // The system's code depends on how the path is malformed.
    const std::string text = AnswerBox(r, "Setup Failed", IDOK);
    EXPECT_EQ(text.rfind("Unable to open file \"" + path + "\", code ", 0), 0u) << text;
    EXPECT_EQ(r.Wait(20000), 0u);
  }
}

// Leaves the exit confirmation: by its "E&xit Setup" button, or by closing it.
enum class Leave { kExitButton, kCloseBox };

TEST(SetupProgram, WizardChecksCancelResumeAndExit) {
  for (Leave leave : {Leave::kExitButton, Leave::kCloseBox}) {
    SCOPED_TRACE(leave == Leave::kExitButton ? "exit button" : "close box");
    testutil::TempDir media;
    MakeMedia(media.path());
    Process p = setuptest::Launch(Quoted(media.File("setup.exe")) + " -i", media.path());
    // The progress dialog comes first, until the script shows the wizard,
    // and is hidden while the wizard is up.
    HWND progress = WaitDialog(p, "", kProgressText);
    ASSERT_TRUE(progress);
    char first[64] = {};
    GetWindowTextA(GetDlgItem(progress, kProgressText), first, sizeof first);
    EXPECT_STREQ(first, "Initializing...");
    HWND wizard = WaitDialog(p, "Setup", kDestinationEdit);
    ASSERT_TRUE(wizard);
    EXPECT_FALSE(IsWindowVisible(progress));
    HWND edit = FindChild(wizard, kDestinationEdit);
    EXPECT_TRUE(SamePath(setuptest::EditText(edit),
                         setuptest::ShellFolder(CSIDL_PROGRAM_FILES) + "\\Tellurio"));
    EXPECT_EQ(IsDlgButtonChecked(wizard, kProgramGroup), static_cast<UINT>(BST_CHECKED));
    const std::string wizard_texts = ChildTexts(wizard);
    for (const char* text :
         {"Destination &Directory", "&Browse...", "Create &program group", "&Install", "Cancel"})
      EXPECT_TRUE(Contains(wizard_texts, std::string(text) + "\n")) << text;
    if (leave == Leave::kExitButton) {
      Sleep(300);  // painted by now
      HWND background = setuptest::WaitWindow(p, "SWC_MainWindow", "Setup");
      ASSERT_TRUE(background);
      Picture(background, "setup-wizard.bmp");
      CheckBackgroundAndWizardPictures(background, wizard);
      CheckWizardClearOfTitle(background, wizard);
    }

    // An empty or blank destination is refused and the wizard stays.
    for (const char* blank : {"", "  \t "}) {
      setuptest::SetEditText(edit, blank);
      Click(wizard, kInstall);
      std::string icon;
      EXPECT_EQ(AnswerBox(p, "Setup", IDOK, &icon), "Please, enter destination directory.\n");
      EXPECT_EQ(icon, "warning");
      EXPECT_TRUE(IsWindow(wizard));
      EXPECT_EQ(setuptest::EditText(edit), "");
    }
    // Leaving the field trims it.
    setuptest::SetEditText(edit, "  C:\\Tellurio Trimmed  ");
    PostMessageA(wizard, WM_COMMAND, MAKEWPARAM(kDestinationEdit, EN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(edit));
    Sleep(200);
    EXPECT_EQ(setuptest::EditText(edit), "C:\\Tellurio Trimmed");

    // Cancel, then Resume: everything as it was.
    Click(wizard, IDCANCEL);
    HWND confirm = WaitDialog(p, "Exit Setup", IDOK);
    ASSERT_TRUE(confirm);
    const std::string confirm_texts = ChildTexts(confirm);
    for (const char* text :
         {"&Resume", "E&xit Setup",
          "Setup is not complete. If you quit the Setup program now, the application will not be "
          "installed.",
          "You may run the Setup program at a later time to complete the installation.",
          "To continue installing the application, click Resume. To quit the Setup program, click "
          "Exit Setup."})
      EXPECT_TRUE(Contains(confirm_texts, std::string(text) + "\n")) << text;
    Click(confirm, IDOK);
    EXPECT_TRUE(setuptest::WaitGone(confirm));
    EXPECT_TRUE(IsWindowVisible(wizard));
    EXPECT_EQ(setuptest::EditText(edit), "C:\\Tellurio Trimmed");

    Click(wizard, IDCANCEL);
    confirm = WaitDialog(p, "Exit Setup", IDOK);
    ASSERT_TRUE(confirm);
    if (leave == Leave::kExitButton)
      Click(confirm, IDCANCEL);
    else
      PostMessageA(confirm, WM_CLOSE, 0, 0);
    // The user chose to stop: setup ends without reporting a failure.
    EXPECT_TRUE(EndsWithoutBox(p, "Setup Failed"));
    EXPECT_EQ(p.Wait(20000), 0u);
    EXPECT_FALSE(PathExists("C:\\Tellurio Trimmed"));
  }
}

// At 144 DPI the wizard's frame is half as large again as at 96: its
// picture still fills it, and the larger dialog still leaves the title's
// words free (the background grows for it where three quarters of the
// screen leave no room).
TEST(SetupProgram, WizardAt144Dpi) {
  // The display's resolution is read as a program starts: this test runs
  // alone in its own entry, with the display at 144 DPI (scripts/wine-dpi).
  if (testutil::Env("TELLURIO_TEST_DPI") != "144") GTEST_SKIP() << "runs at 144 DPI only";
  testutil::TempDir media;
  MakeMedia(media.path());
  Process p = setuptest::Launch(Quoted(media.File("setup.exe")) + " -i", media.path());
  HWND wizard = WaitDialog(p, "Setup", kDestinationEdit);
  ASSERT_TRUE(wizard);
  HWND background = setuptest::WaitWindow(p, "SWC_MainWindow", "Setup");
  ASSERT_TRUE(background);
  Sleep(300);  // painted by now
  HWND area = FindChild(wizard, 1200);
  ASSERT_TRUE(area);
  RECT frame;
  GetWindowRect(area, &frame);
  const int fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  int ww = 0, wh = 0;
  BitmapFile(SourceFile("resources/setup/wizard.bmp"), &ww, &wh);
  EXPECT_TRUE(fw > ww || fh > wh) << "the frame is not larger than the picture: not at 144 DPI";
  // Inside the frame's edge no pixel is left of the dialog's own colour.
  const std::vector<unsigned> inside = setuptest::ScreenPixels(frame.left, frame.top, fw, fh);
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const unsigned face_rgb = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
  int bare = 0;
  for (int y = 2; y < fh - 2; ++y)
    for (int x = 2; x < fw - 2; ++x) bare += inside[static_cast<size_t>(y) * fw + x] == face_rgb;
  EXPECT_EQ(bare, 0) << "pixels of the frame without picture";
  CheckWizardClearOfTitle(background, wizard);
  Picture(background, "setup-wizard-144dpi.bmp");
  ExitWizard(p, wizard);
  EXPECT_EQ(p.Wait(20000), 0u);
}

TEST(SetupProgram, ADestinationTooLongForTheScriptIsRefusedNotCut) {
  testutil::TempDir media;
  MakeMedia(media.path());
  Process p = setuptest::Launch(Quoted(media.File("setup.exe")) + " -i", media.path());
  HWND wizard = WaitDialog(p, "Setup", kDestinationEdit);
  ASSERT_TRUE(wizard);
  const std::string cut = "C:\\Tellurio Long";
  setuptest::SetEditText(FindChild(wizard, kDestinationEdit), cut + "\\" + std::string(280, 'x'));
  Click(wizard, kInstall);
  EXPECT_EQ(AnswerBox(p, "Setup Failed", IDOK), "Unable to create directory, code 206\n");
  EXPECT_EQ(p.Wait(20000), 0u);
  EXPECT_FALSE(PathExists(cut));
}

TEST(SetupProgram, FolderPickerStartsInTheNearestExistingFolder) {
  testutil::TempDir media;
  MakeMedia(media.path());
  Process p = setuptest::Launch(Quoted(media.File("setup.exe")) + " -i", media.path());
  HWND wizard = WaitDialog(p, "Setup", kDestinationEdit);
  ASSERT_TRUE(wizard);
  HWND edit = FindChild(wizard, kDestinationEdit);
  const std::string existing = media.path();
  setuptest::SetEditText(edit, existing + "\\Not yet\\Deeper");
  PostMessageA(wizard, WM_COMMAND, MAKEWPARAM(kDestinationEdit, EN_KILLFOCUS),
               reinterpret_cast<LPARAM>(edit));

  struct Case {
    int button;  // of the picker
    std::string destination;
  } cases[] = {{IDCANCEL, existing + "\\Not yet\\Deeper"},
               // A folder picked is proposed with the product's own folder in
               // it, so that nothing is installed among another program's files.
               {IDOK, existing + "\\Tellurio"}};
  for (const Case& c : cases) {
    Click(wizard, kBrowse);
    HWND picker = WaitDialog(p, "Select Folder", IDOK);
    ASSERT_TRUE(picker);
    HWND folder = FindChild(picker, kFolderEdit);
    ASSERT_TRUE(folder);
    std::string shown;
    for (int i = 0; i < 100 && !SamePath(shown, existing); ++i) {
      Sleep(50);
      shown = setuptest::EditText(folder);
    }
    EXPECT_TRUE(SamePath(shown, existing)) << shown;
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(picker, 0x480)));  // the file name box is hidden
    char ok[64] = {};
    GetWindowTextA(GetDlgItem(picker, IDOK), ok, sizeof ok);
    EXPECT_STREQ(ok, "&Select");
    PostMessageA(picker, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED), 0);
    EXPECT_TRUE(setuptest::WaitGone(picker));
    Sleep(200);
    EXPECT_TRUE(SamePath(setuptest::EditText(edit), c.destination)) << setuptest::EditText(edit);
  }
  ExitWizard(p, wizard);
  EXPECT_EQ(p.Wait(20000), 0u);
}

struct Installed {
  std::string dir;
  std::string programs;  // the program group folder
  std::string startup;   // the Startup folder
};

// Installs from a package folder through the wizard into dest, as a user
// does; the program is started from another folder than the package's.
void InstallThroughWizard(const std::string& media, const std::string& dest, bool group,
                          bool pictures) {
  Process p = setuptest::Launch(Quoted(media + "\\setup.exe") + " -i", "C:\\");
  HWND wizard = WaitDialog(p, "Setup", kDestinationEdit);
  ASSERT_TRUE(wizard);
  setuptest::SetEditText(FindChild(wizard, kDestinationEdit), dest);
  if (!group) Click(wizard, kProgramGroup);
  Click(wizard, kInstall);
  if (pictures) {
    HWND progress = WaitDialog(p, "", kProgressText);
    ASSERT_TRUE(progress);
    char text[256] = {};
    for (int i = 0; i < 200; ++i) {
      GetWindowTextA(GetDlgItem(progress, kProgressText), text, sizeof text);
      if (std::string(text) == "Copying Tellurio...") break;
      Sleep(20);
    }
    EXPECT_STREQ(text, "Copying Tellurio...");
    Sleep(150);
    Picture(setuptest::WaitWindow(p, "SWC_MainWindow", "Setup"), "setup-progress.bmp");
  }
  HWND note = WaitDialog(p, "Setup Note", IDOK, 60000);
  ASSERT_TRUE(note) << "no completion note";
  EXPECT_EQ(ChildTexts(note), "OK\nInstallation was successful.\n");
  if (pictures) Picture(setuptest::WaitWindow(p, "SWC_MainWindow", "Setup"), "setup-note.bmp");
  Click(note, IDOK);
  EXPECT_EQ(p.Wait(20000), 0u);
}

TEST(SetupProgram, InstallsFromTheReleasePackageAndRemovesAgain) {
  const std::string package = UnpackedPackage();
  ASSERT_FALSE(package.empty()) << "the release zip was not unpacked";
  AddStandIn(package);
  // The package holds setup, its two scripts and the files they copy.
  EXPECT_EQ(testutil::ListDir(package),
            (std::vector<std::string>{"Setup.dat", "Tellurio.exe", "operator.ini", "script.mo",
                                      "setup.exe", "uninst.dat"}));
  const std::string dir = setuptest::ShellFolder(CSIDL_PROGRAM_FILES) + "\\Tellurio Wine Test";
  const std::string programs = setuptest::ShellFolder(CSIDL_COMMON_PROGRAMS) + "\\Tellurio";
  const std::string startup = setuptest::ShellFolder(CSIDL_COMMON_STARTUP);
  RemoveTree(dir);
  InstallThroughWizard(package, dir, true, true);
  if (HasFatalFailure()) return;

  // The files, copies of the package's.
  EXPECT_EQ(testutil::ListDir(dir),
            (std::vector<std::string>{"Tellurio.exe", "operator.ini", "script.mo", "setup.exe",
                                      "uninst.dat"}));
  EXPECT_EQ(ReadFile(dir + "\\Tellurio.exe"), ReadFile(ProgramToInstall()));
  EXPECT_EQ(ReadFile(dir + "\\uninst.dat"), ReadFile(SourceFile("resources/uninst.dat")));

  // The registry as reg.exe shows it, and the installed-programs entry.
  const std::string inst_dir =
      setuptest::RunCapture("reg query \"HKLM\\Software\\Quillon\\Tellurio\" /v InstDir");
  EXPECT_TRUE(Contains(inst_dir, "InstDir")) << inst_dir;
  EXPECT_TRUE(Contains(inst_dir, dir)) << inst_dir;
  const std::string entry =
      setuptest::RunCapture(std::string("reg query \"HKLM\\") + kUninstallKey + "\"");
  for (const char* name : {"DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                           "InstallLocation", "UninstallString"})
    EXPECT_TRUE(Contains(entry, name)) << entry;
  const struct {
    const char* name;
    std::string value;
  } values[] = {
      {"DisplayName", "Tellurio"},
      {"DisplayVersion", "1.0"},
      {"Publisher", "Quillon"},
      {"DisplayIcon", dir + "\\Tellurio.exe"},
      {"InstallLocation", dir},
      {"UninstallString", "\"" + dir + "\\setup.exe\" -u " + dir + "\\uninst.dat"},
      {"NoModify", "1"},
      {"NoRepair", "1"},
  };
  for (const auto& v : values)
    EXPECT_EQ(RegString(HKEY_LOCAL_MACHINE, kUninstallKey, v.name), v.value) << v.name;

  // The shortcuts and their targets.
  const struct {
    std::string lnk, target, args;
  } links[] = {
      {programs + "\\Tellurio.lnk", dir + "\\Tellurio.exe", ""},
      {programs + "\\Uninstall Tellurio.lnk", dir + "\\setup.exe", "-u " + dir + "\\uninst.dat"},
      {startup + "\\Tellurio.lnk", dir + "\\Tellurio.exe", ""},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.lnk);
    std::string target, args;
    ASSERT_TRUE(setuptest::ReadShortcut(l.lnk, &target, &args));
    EXPECT_TRUE(SamePath(target, l.target)) << target;
    EXPECT_EQ(args, l.args);
  }

  const std::string uninstall = RegString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString");
  auto unchanged = [&] {
    EXPECT_EQ(testutil::ListDir(dir).size(), 5u);
    EXPECT_TRUE(KeyExists(kUninstallKey));
    EXPECT_TRUE(PathExists(programs + "\\Tellurio.lnk"));
    EXPECT_TRUE(PathExists(startup + "\\Tellurio.lnk"));
  };
  {
    // Removal answered No changes nothing.
    Process p = setuptest::Launch(uninstall, "C:\\");
    std::string icon;
    EXPECT_TRUE(Contains(AnswerBox(p, "Setup", IDNO, &icon),
                         "Do you really want to remove Tellurio and its components from your "
                         "system?"));
    EXPECT_EQ(icon, "question");
    // No progress dialog comes on the way out.
    DWORD code = STILL_ACTIVE;
    for (int i = 0; i < 400 && code == STILL_ACTIVE; ++i) {
      EXPECT_FALSE(WaitDialog(p, "", kProgressText, 0));
      code = p.Wait(50);
    }
    EXPECT_EQ(code, 0u);
    unchanged();
  }
  {
    // While the program runs neither installation nor removal goes ahead.
    setuptest::FakeWindow running("SMS_MainWindow", "Tellurio!");
    Process remove = setuptest::Launch(uninstall, "C:\\");
    AnswerBox(remove, "Setup", IDYES);
    std::string icon;
    std::string text = AnswerBox(remove, "Setup Failed", IDOK, &icon);
    EXPECT_EQ(icon, "error");
    // A message box shows the text's line breaks as they are; compare the words.
    EXPECT_TRUE(Contains(text, "Application \"Tellurio!\" is already running.")) << text;
    EXPECT_TRUE(
        Contains(text, "You must close the application before running the installation program."))
        << text;
    EXPECT_EQ(remove.Wait(20000), 0u);
    Process install = setuptest::Launch(Quoted(package + "\\setup.exe") + " -i", package);
    text = AnswerBox(install, "Setup Failed", IDOK);
    EXPECT_TRUE(Contains(text, "Application \"Tellurio!\" is already running.")) << text;
    EXPECT_EQ(install.Wait(20000), 0u);
    unchanged();
  }
  // What the folder holds beside the installation: another program's file
  // (the folder may have been one the user had) and the data folder of an
  // earlier version, with the user's seen list.
  testutil::WriteFile(dir + "\\other.txt", "another program's");
  CreateDirectoryA((dir + "\\alice").c_str(), nullptr);
  testutil::WriteFile(dir + "\\alice\\uidl", "seen");
  {
    // Removal through the installed-programs entry takes away what the
    // installation put there, and only that, but the two files it runs
    // from.
    Process p = setuptest::Launch(uninstall, "C:\\");
    AnswerBox(p, "Setup", IDYES);
    std::string icon;
    EXPECT_EQ(AnswerBox(p, "Setup", IDOK, &icon), "Uninstallation was completed.\n");
    EXPECT_EQ(icon, "information");
    EXPECT_EQ(p.Wait(20000), 0u);
  }
  EXPECT_EQ(testutil::ListDir(dir),
            (std::vector<std::string>{"alice", "other.txt", "setup.exe", "uninst.dat"}));
  EXPECT_EQ(ReadFile(dir + "\\alice\\uidl"), "seen");
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_FALSE(KeyExists("Software\\Quillon\\Tellurio"));
  EXPECT_FALSE(KeyExists("Software\\Quillon")) << "the vendor's key, left empty, goes too";
  EXPECT_FALSE(PathExists(programs));
  EXPECT_FALSE(PathExists(startup + "\\Tellurio.lnk"));
  EXPECT_TRUE(PathExists(startup));
  RemoveTree(dir);
}

TEST(SetupProgram, ServiceModeAndWithoutProgramGroup) {
  testutil::TempDir media;
  MakeMedia(media.path());
  const char* service = "TellurioWizardTestSvc";
  testutil::WriteFile(media.File("Setup.dat"),
                      "RunWizard\n"
                      "CreateDir,%INSTDIR%\n"
                      "CopyFile,setup.exe,%INSTDIR%,0\n"
                      "CopyFile,uninst.dat,%INSTDIR%,0\n"
                      "CreateService.NT,TellurioWizardTestSvc,Tellurio wizard test,0,ERROR_NORMAL,"
                      "%INSTDIR%\\Tellurio.exe\n"
                      "ShellOpen\n"
                      "ShellSetGroup,Tellurio Wizard Test\n"
                      "ShellCreateGroup\n"
                      "ShellCreateLink,%INSTDIR%\\setup.exe,NULL,Setup,0\n"
                      "ShellClose\n");
  testutil::WriteFile(media.File("uninst.dat"),
                      "DeleteService.NT,TellurioWizardTestSvc\nDelDir,%INSTDIR%\n");
  const std::string dir = media.File("installed");
  InstallThroughWizard(media.path(), dir, false, false);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(
      PathExists(setuptest::ShellFolder(CSIDL_COMMON_PROGRAMS) + "\\Tellurio Wizard Test"));
  std::string query = setuptest::RunCapture(std::string("sc query ") + service);
  EXPECT_TRUE(Contains(query, service)) << query;
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenServiceA(scm, service, SERVICE_QUERY_CONFIG);
  ASSERT_TRUE(s);
  BYTE buf[8192];
  DWORD need;
  auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf);
  ASSERT_TRUE(QueryServiceConfigA(s, cfg, sizeof buf, &need));
  EXPECT_EQ(cfg->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_TRUE(SamePath(cfg->lpBinaryPathName, dir + "\\Tellurio.exe")) << cfg->lpBinaryPathName;
  CloseServiceHandle(s);

  Process p =
      setuptest::Launch(Quoted(dir + "\\setup.exe") + " -u " + dir + "\\uninst.dat", "C:\\");
  AnswerBox(p, "Setup", IDYES);
  EXPECT_EQ(AnswerBox(p, "Setup", IDOK), "Uninstallation was completed.\n");
  EXPECT_EQ(p.Wait(20000), 0u);
  s = OpenServiceA(scm, service, SERVICE_QUERY_CONFIG);
  EXPECT_FALSE(s);
  if (s) CloseServiceHandle(s);
  CloseServiceHandle(scm);
}

// Runs a program of the machine under Wine (a Linux one, by its path);
// its exit code, or -1 when it could not be started.
int RunHost(const std::string& command_line) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string line = command_line;
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, 20000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// A folder nobody may write while the object lives, as Program Files is to
// a user on Windows: its write permission taken away and, since the tests
// may run as root, which writes anyway, the folder made immutable.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& dir) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, dir.c_str(), -1, wide, MAX_PATH);
    if (char* name = unix_name ? unix_name(wide) : nullptr) {
      path_ = name;
      HeapFree(GetProcessHeap(), 0, name);
    }
    probe_ = dir + "\\" + kProbe;
    // A Linux program started from Wine is not waited for (and on a busy
    // machine may not start at all): the folder is read-only once a file
    // can no longer be made in it, asked again every two seconds.
    for (int attempt = 0; attempt < 10 && Writable(); ++attempt) {
      RunHost("/bin/chmod a-w " + path_);
      RunHost("/usr/bin/chattr +i " + path_);
      for (int i = 0; i < 40 && Writable(); ++i) Sleep(50);
    }
  }
  ~ReadOnlyFolder() {
    for (int attempt = 0; attempt < 10 && !Writable(); ++attempt) {
      RunHost("/usr/bin/chattr -i " + path_);
      RunHost("/bin/chmod u+w " + path_);
      for (int i = 0; i < 40 && !Writable(); ++i) Sleep(50);
    }
    // A probe made just before the folder turned read-only stayed there.
    for (const std::string& name : left_) DeleteFileA(name.c_str());
  }
  // True when a new file can be made in the folder. Each probe has a name
  // of its own and is removed at once, or, when the folder turned
  // read-only meanwhile, once it is writable again.
  bool Writable() {
    const std::string name = probe_ + std::to_string(++probes_);
    HANDLE f = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    if (!DeleteFileA(name.c_str())) left_.push_back(name);
    return true;
  }
  // The folder's names without the probes.
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& n : testutil::ListDir(dir))
      if (n.rfind(kProbe, 0) != 0) names.push_back(n);
    return names;
  }
  static constexpr const char* kProbe = "read-only-probe-";
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

 private:
  std::string path_;
  std::string probe_;
  int probes_ = 0;
  std::vector<std::string> left_;
};

// The user's local application data folder moved below a profile whose
// name has accents, as the shell finds it, while the object lives.
class AccentedLocalAppData {
 public:
  static constexpr const wchar_t* kPath = L"C:\\users\\Zo\u00eb \u00c5ngstr\u00f6m\\AppData\\Local";
  AccentedLocalAppData() {
    RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                    nullptr);
    DWORD size = sizeof old_;
    had_ = RegQueryValueExW(key_, L"Local AppData", nullptr, &type_, reinterpret_cast<BYTE*>(old_),
                            &size) == ERROR_SUCCESS;
    RegSetValueExW(key_, L"Local AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(kPath),
                   static_cast<DWORD>((wcslen(kPath) + 1) * sizeof(wchar_t)));
  }
  ~AccentedLocalAppData() {
    if (had_)
      RegSetValueExW(key_, L"Local AppData", 0, type_, reinterpret_cast<const BYTE*>(old_),
                     static_cast<DWORD>((wcslen(old_) + 1) * sizeof(wchar_t)));
    RegCloseKey(key_);
    RemoveTree("C:\\users\\Zo\xeb \xc5ngstr\xf6m");
  }
  AccentedLocalAppData(const AccentedLocalAppData&) = delete;
  AccentedLocalAppData& operator=(const AccentedLocalAppData&) = delete;
  // The program's data folder there, in the ANSI code page.
  static std::string DataFolder() {
    return "C:\\users\\Zo\xeb \xc5ngstr\xf6m\\AppData\\Local\\Tellurio";
  }

 private:
  static constexpr const wchar_t* kShellFolders =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key_ = nullptr;
  DWORD type_ = REG_EXPAND_SZ;
  bool had_ = false;
  wchar_t old_[MAX_PATH] = {};
};

// The installed program, started from its Startup shortcut, comes up in
// the tray: it needs the tray program itself, not a stand-in. Its program
// folder is read-only, as on Windows: the data folder is the user's own
// local application data (below a profile name with accents), and the data
// folder an earlier version kept in the program folder moves there.
TEST(SetupProgram, StartupShortcutStartsTheProgram) {
  if (!PathExists(BuildFile("Tellurio.exe"))) GTEST_SKIP() << "Tellurio.exe is not built";
  testutil::TempDir media;
  MakeMedia(media.path());
  const std::string dir = media.File("installed");
  InstallThroughWizard(media.path(), dir, true, false);
  if (HasFatalFailure()) return;
  char user[256] = {};
  DWORD user_size = sizeof user;
  ASSERT_TRUE(GetUserNameA(user, &user_size));
  const std::string old_data = dir + "\\" + user;
  CreateDirectoryA(old_data.c_str(), nullptr);
  testutil::WriteFile(old_data + "\\uidl", std::string(72, 's'));
  testutil::WriteFile(old_data + "\\001.sms", "waiting");
  const char* const config_key = "Software\\Quillon\\Tellurio";
  setuptest::DeleteUserKey(config_key);
  {
    // The earlier version stored the folder it had computed.
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, config_key, 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, "DataDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(old_data.c_str()),
                   static_cast<DWORD>(old_data.size() + 1));
    RegCloseKey(k);
  }
  const std::vector<std::string> installed = testutil::ListDir(dir);
  AccentedLocalAppData local;
  std::unique_ptr<ReadOnlyFolder> read_only(new ReadOnlyFolder(dir));
  ASSERT_FALSE(read_only->Writable()) << "the program folder could not be made read-only";
  // Started as the shell starts it at logon: the shortcut's target and
  // arguments, in the window state the shortcut asks for. (Wine's shell,
  // opening the shortcut file, starts it in a normal window whatever the
  // shortcut says; Windows' takes the shortcut's.)
  const std::string lnk = setuptest::ShellFolder(CSIDL_COMMON_STARTUP) + "\\Tellurio.lnk";
  setuptest::ShortcutDetails details;
  std::string target, args;
  ASSERT_TRUE(setuptest::ReadShortcut(lnk, &target, &args));
  ASSERT_TRUE(setuptest::ReadShortcutDetails(lnk, &details));
  EXPECT_EQ(details.show, SW_SHOWMINNOACTIVE);
  STARTUPINFOA start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESHOWWINDOW;
  start.wShowWindow = static_cast<WORD>(details.show);
  PROCESS_INFORMATION run = {};
  std::string command = Quoted(target) + (args.empty() ? "" : " " + args);
  ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &start, &run))
      << GetLastError();
  CloseHandle(run.hThread);
  HWND main = nullptr;
  for (int i = 0; i < 400 && !main; ++i, Sleep(50))
    main = FindWindowA("SMS_MainWindow", "Tellurio!");
  EXPECT_TRUE(main) << "the program's window did not come up";
  if (main) {
    // Started at logon, it stays in the tray: its window is not shown.
    Sleep(500);
    EXPECT_FALSE(IsWindowVisible(main));
    // The installed copy, and its icon in the tray: the shell knows an icon
    // by its window and number, so changing its tip succeeds only while it
    // is there.
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    char image[MAX_PATH] = {};
    DWORD size = sizeof image;
    // Built for Windows XP, whose headers lack the call; the system has it.
    using QueryImage = BOOL(WINAPI*)(HANDLE, DWORD, LPSTR, PDWORD);
    auto query_image = reinterpret_cast<QueryImage>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameA")));
    ASSERT_TRUE(query_image);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_TRUE(process);
    EXPECT_TRUE(query_image(process, 0, image, &size));
    CloseHandle(process);
    EXPECT_TRUE(SamePath(image, dir + "\\Tellurio.exe")) << image;
    bool tray = false;
    for (int i = 0; i < 100 && !tray; ++i, Sleep(50)) {
      NOTIFYICONDATAA probe = {};
      probe.cbSize = NOTIFYICONDATAA_V1_SIZE;
      probe.hWnd = main;
      probe.uID = 3;
      probe.uFlags = NIF_TIP;
      lstrcpynA(probe.szTip, "Tellurio!", sizeof probe.szTip);
      tray = Shell_NotifyIconA(NIM_MODIFY, &probe) != FALSE;
    }
    EXPECT_TRUE(tray) << "no icon in the tray";
    // While it runs, its removal is refused.
    Process refused =
        setuptest::Launch(Quoted(dir + "\\setup.exe") + " -u " + dir + "\\uninst.dat", "C:\\");
    AnswerBox(refused, "Setup", IDYES);
    EXPECT_TRUE(Contains(AnswerBox(refused, "Setup Failed", IDOK),
                         "Application \"Tellurio!\" is already running."));
    EXPECT_EQ(refused.Wait(20000), 0u);
    EXPECT_TRUE(PathExists(dir + "\\Tellurio.exe"));
    PostMessageA(main, WM_CLOSE, 0, 0);
  }
  // It saves its configuration as it ends.
  EXPECT_EQ(WaitForSingleObject(run.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(run.hProcess);
  // Nothing was written into the program folder; the seen list and the
  // waiting text are in the user's own data folder, which the program
  // stored on its way out.
  EXPECT_EQ(ReadOnlyFolder::Names(dir), installed);
  EXPECT_TRUE(testutil::ListDir(old_data).empty());
  const std::string now = AccentedLocalAppData::DataFolder();
  EXPECT_EQ(ReadFile(now + "\\uidl"), std::string(72, 's'));
  EXPECT_EQ(ReadFile(now + "\\001.sms"), "waiting");
  EXPECT_EQ(RegString(HKEY_CURRENT_USER, config_key, "DataDir"), now);
  read_only.reset();
  setuptest::DeleteUserKey(config_key);
  Process p =
      setuptest::Launch(Quoted(dir + "\\setup.exe") + " -u " + dir + "\\uninst.dat", "C:\\");
  AnswerBox(p, "Setup", IDYES);
  EXPECT_EQ(AnswerBox(p, "Setup", IDOK), "Uninstallation was completed.\n");
  EXPECT_EQ(p.Wait(20000), 0u);
}

}  // namespace
#endif
