// The setup commands on the real system under Wine, run through the
// interpreter from small scripts: files and folders, HKEY_LOCAL_MACHINE
// values, services, the window check, the proposed folder and shortcuts.
#if defined(_WIN32)
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "setup/setup_app.h"
#include "support/test_util.h"

namespace {

using setuptest::PathExists;
using testutil::ReadFile;
using testutil::WriteFile;

// The registry tests write below this one key in HKEY_LOCAL_MACHINE, so TearDown can clear what
// they leave with a single recursive delete.
const char* const kTestKey = "Software\\Quillon\\SetupCommandTest";

// Ignores case, as Windows paths do: a target read back from a shortcut may differ in case from
// the one the script gave.
bool SameTextPath(const std::string& a, const std::string& b) {
  return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

// The current directory and the script's folder are both dir_, so a bare name such as a.txt in a
// script means a file there, whichever of the two it is resolved against.
class SetupCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    GetCurrentDirectoryA(MAX_PATH, old_cwd_);
    SetCurrentDirectoryA(dir_.path().c_str());
  }
  void TearDown() override {
    // Leave dir_ before it is destroyed: Windows does not remove a folder that is a process's
    // current directory.
    SetCurrentDirectoryA(old_cwd_);
    // TearDown also runs after a failed ASSERT, so values left by a broken test do not reach the
    // next one.
    setuptest::DeleteMachineKey(kTestKey);
  }
  // Runs script (lines joined with "\n", each ending in one) and returns
  // RunSetupScript's result; SetupMessage holds the failure.
  int Run(const std::vector<std::string>& lines, int service_mode = 0, int program_group = 1) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    const std::string script = dir_.File("test.dat");
    // Each Run replaces the same test.dat, but what earlier scripts did to disk and registry stays
    // for the rest of the test.
    WriteFile(script, text);
    setup::ScriptContext ctx;
    std::snprintf(ctx.script_path, sizeof ctx.script_path, "%s", script.c_str());
    // Only the name is passed on; no folder is made here. A test that needs inst on disk creates
    // it itself.
    std::snprintf(ctx.install_dir, sizeof ctx.install_dir, "%s", dir_.File("inst").c_str());
    ctx.service_mode = service_mode;
    // Fixed at 1, so a service made through Run starts automatically. The test that varies this
    // builds its own context.
    ctx.service_autostart = 1;
    ctx.program_group = program_group;
    return setup::RunSetupScript(ctx);
  }
  std::string Msg() const { return setup::SetupMessage; }
  testutil::TempDir dir_;
  char old_cwd_[MAX_PATH] = {};
};

// A keep flag of 1 leaves an existing copy alone and is still a success. Both 0 and the
// non-numeric "yes" overwrite it.
TEST_F(SetupCommands, CopyFileKeepFlagAndMissingSource) {
  const std::string dest = dir_.File("dest");
  CreateDirectoryA(dest.c_str(), nullptr);
  struct Case {
    const char* keep;
    const char* expected;
  } cases[] = {{"1", "old"}, {"0", "new"}, {"yes", "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    // Both files are written anew each round. After the "0" case the copy already holds "new", and
    // "yes" would then pass without copying anything.
    WriteFile(dir_.File("a.txt"), "new");
    WriteFile(dest + "\\a.txt", "old");
    ASSERT_EQ(Run({std::string("CopyFile,a.txt,") + dest + "," + c.keep, "ShowInfo,after"}), 1)
        << Msg();
    EXPECT_EQ(ReadFile(dest + "\\a.txt"), c.expected);
  }
  // Onto a folder with no copy yet, the keep flag copies as well.
  ASSERT_EQ(Run({"CopyFile,a.txt," + dir_.path() + "\\dest2,1"}), 0);
  // Code 3 is ERROR_PATH_NOT_FOUND: dest2 does not exist and CopyFile does not create it. The
  // message names the source as the script wrote it.
  EXPECT_EQ(Msg(), "CopyFile() failed: a.txt, code 3");
  ASSERT_EQ(Run({"CopyFile,nothere.txt," + dest + ",0", "CreateDir," + dir_.File("never")}), 0);
  // Code 2 is ERROR_FILE_NOT_FOUND, this time for the source.
  EXPECT_EQ(Msg(), "CopyFile() failed: nothere.txt, code 2");
  // A failing command ends the script, so the CreateDir line after it must not have run.
  EXPECT_FALSE(PathExists(dir_.File("never")));
}

TEST_F(SetupCommands, CreateDirAndDelFile) {
  // None of the three folders exists yet: one command has to make the missing parents too.
  ASSERT_EQ(Run({"CreateDir," + dir_.File("one\\two\\three")}), 1) << Msg();
  EXPECT_EQ(GetFileAttributesA(dir_.File("one\\two\\three").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  ASSERT_EQ(Run({"CreateDir," + dir_.File("one\\two\\")}), 1) << Msg();  // exists already
  ASSERT_EQ(Run({"CreateDir,C:\\"}), 0);
  // Code 123 is ERROR_INVALID_NAME. A bare drive root is refused, although an ordinary folder that
  // exists is accepted just above.
  EXPECT_EQ(Msg(), "Unable to create directory, code 123");
  // A file where a folder should be.
  WriteFile(dir_.File("file"), "x");
  ASSERT_EQ(Run({"CreateDir," + dir_.File("file\\sub")}), 0);
  // rfind from position 0 tests for a prefix, which leaves the system's code open.
  EXPECT_EQ(Msg().rfind("Unable to create directory, code ", 0), 0u) << Msg();

  WriteFile(dir_.File("gone.txt"), "x");
  // A missing file and a folder given as a file are both passed over: the script still runs to its
  // end and returns 1.
  ASSERT_EQ(Run({"DelFile," + dir_.File("gone.txt"), "DelFile," + dir_.File("never.txt"),
                 "DelFile," + dir_.File("one"), "ShowInfo,after"}),
            1);
  EXPECT_FALSE(PathExists(dir_.File("gone.txt")));
}

TEST_F(SetupCommands, DelDirSparesTheRemovalFiles) {
  const std::string inst = dir_.File("inst");
  CreateDirectoryA(inst.c_str(), nullptr);
  CreateDirectoryA((inst + "\\sub").c_str(), nullptr);
  CreateDirectoryA((inst + "\\sub\\deeper").c_str(), nullptr);
  // The mixed case of Setup.EXE and the second setup.exe in sub show that spared names are matched
  // without regard to case and at any depth.
  for (const char* f : {"Setup.EXE", "uninst.dat", "Tellurio.exe", "operator.ini", "sub\\a.txt",
                        "sub\\deeper\\b.txt", "sub\\setup.exe"})
    WriteFile(inst + "\\" + f, "x");
  // %INSTDIR% stands for the inst folder that Run puts in the context. The drive root, with or
  // without its backslash, is passed over without failing the script.
  ASSERT_EQ(Run({"DelDir,%INSTDIR%", "DelDir,C:\\", "DelDir,C:", "ShowInfo,after"}), 1) << Msg();
  // Tellurio.exe and operator.ini are gone, since only the setup program and uninst.dat are
  // spared.
  EXPECT_EQ(testutil::ListDir(inst), (std::vector<std::string>{"Setup.EXE", "sub", "uninst.dat"}));
  // The spared setup.exe keeps its folder too.
  EXPECT_EQ(testutil::ListDir(inst + "\\sub"), (std::vector<std::string>{"setup.exe"}));

  // Without spared files the folder itself goes.
  const std::string other = dir_.File("other");
  CreateDirectoryA(other.c_str(), nullptr);
  WriteFile(other + "\\x.txt", "x");
  ASSERT_EQ(Run({"DelDir," + other}), 1);
  EXPECT_FALSE(PathExists(other));
  // The two drive root lines of the first script must have left the system drive alone.
  EXPECT_TRUE(PathExists("C:\\windows"));
}

// The removal's own folder and vendor key go only when nothing is left in
// them: another program's file or key keeps them.
TEST_F(SetupCommands, DelDirIfEmptyAndDelRegKeyIfEmpty) {
  const std::string empty = dir_.File("empty"), used = dir_.File("used");
  CreateDirectoryA(empty.c_str(), nullptr);
  CreateDirectoryA(used.c_str(), nullptr);
  WriteFile(used + "\\other.txt", "x");
  ASSERT_EQ(Run({"DelDirIfEmpty," + empty, "DelDirIfEmpty," + used,
                 "DelDirIfEmpty," + dir_.File("never"), "ShowInfo,after"}),
            1)
      << Msg();
  EXPECT_FALSE(PathExists(empty));
  EXPECT_EQ(testutil::ListDir(used), (std::vector<std::string>{"other.txt"}));

  const std::string sub = std::string(kTestKey) + "\\Product";
  struct Case {
    const char* name;
    bool subkey, value, gone;
  } cases[] = {{"empty", false, false, true},
               {"another product's key", true, false, false},
               {"a value", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setuptest::DeleteMachineKey(kTestKey);
    std::vector<std::string> lines;
    if (c.subkey) lines.push_back("AddRegVal," + sub + ",Name,REG_SZ,x");
    if (c.value) lines.push_back(std::string("AddRegVal,") + kTestKey + ",Name,REG_SZ,x");
    if (!c.subkey && !c.value)
      lines.push_back(std::string("AddRegVal,") + kTestKey + ",Gone,REG_SZ,x");
    if (!c.subkey && !c.value) lines.push_back(std::string("DelRegVal,") + kTestKey + ",Gone");
    lines.push_back(std::string("DelRegKeyIfEmpty,") + kTestKey);
    lines.push_back("DelRegKeyIfEmpty,Software\\Quillon\\NoSuchKey");
    ASSERT_EQ(Run(lines), 1) << Msg();
    HKEY key;
    const bool exists =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    if (exists) RegCloseKey(key);
    EXPECT_EQ(exists, !c.gone);
  }
}

// Returns the bytes as stored, including a string's closing zero. The result is empty when the key
// or value is missing or the data exceeds the 512 byte buffer.
std::vector<unsigned char> RegValue(const char* name, DWORD* type) {
  HKEY key;
  std::vector<unsigned char> out;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
  BYTE buf[512];
  // Goes in as the room in buf and comes back as the number of bytes stored.
  DWORD size = sizeof buf;
  if (RegQueryValueExA(key, name, nullptr, type, buf, &size) == ERROR_SUCCESS)
    out.assign(buf, buf + size);
  RegCloseKey(key);
  return out;
}

TEST_F(SetupCommands, AddRegValTypes) {
  const std::string k = kTestKey;
  // The type name may be in lower case, the last line has to create two levels of subkeys, and its
  // number is accepted after a space.
  ASSERT_EQ(
      Run({"AddRegVal," + k + ",Text,REG_SZ,C:\\Program Files\\T",
           "AddRegVal," + k + ",Path,reg_expand_sz,%SystemRoot%\\x",
           "AddRegVal," + k + ",Minus,REG_DWORD,-5", "AddRegVal," + k + ",Bytes,REG_BINARY,0aFF",
           "AddRegVal," + k + "\\Sub\\Deeper,Deep,REG_DWORD, 300"}),
      1)
      << Msg();
  // The data is compared byte for byte. -5 is 0xFFFFFFFB in 32 bits, stored low byte first as fb
  // ff ff ff; "0aFF" gives one byte for each two hex digits. Strings keep their closing zero, and
  // %SystemRoot% is stored unexpanded.
  const struct {
    const char* name;
    DWORD type;
    std::vector<unsigned char> data;
  } expected[] = {
      {"Text",
       REG_SZ,
       {'C', ':', '\\', 'P', 'r', 'o', 'g', 'r', 'a', 'm', ' ', 'F', 'i', 'l', 'e', 's', '\\', 'T',
        0}},
      {"Path",
       REG_EXPAND_SZ,
       {'%', 'S', 'y', 's', 't', 'e', 'm', 'R', 'o', 'o', 't', '%', '\\', 'x', 0}},
      {"Minus", REG_DWORD, {0xfb, 0xff, 0xff, 0xff}},
      {"Bytes", REG_BINARY, {0x0a, 0xff}},
  };
  for (const auto& e : expected) {
    // Reset each round, so that a value that cannot be read does not pass with the type of the one
    // before.
    DWORD type = 0;
    EXPECT_EQ(RegValue(e.name, &type), e.data) << e.name;
    EXPECT_EQ(type, e.type) << e.name;
  }
  ASSERT_EQ(Run({"ShowInfo,x", "AddRegVal," + k + ",Bad,REG_QWORD,1", "ShowInfo,y"}), 0);
  EXPECT_EQ(Msg(), "Install script syntax error, line 2");
  ASSERT_EQ(Run({"AddRegVal,\\" + k + ",Bad,REG_SZ,1"}), 0);
  // Code 161 is ERROR_BAD_PATHNAME: the leading backslash passes the interpreter and is refused by
  // the registry.
  EXPECT_EQ(Msg(), "RegCreateKeyEx() failed, code 161");

  // Values and keys go again; missing ones are no failure.
  ASSERT_EQ(Run({"DelRegVal," + k + ",Minus", "DelRegVal," + k + ",Nothing",
                 "DelRegVal,Software\\Quillon\\NoSuchKey,X", "ShowInfo,after"}),
            1);
  DWORD type;
  EXPECT_TRUE(RegValue("Minus", &type).empty());
  // Deleting one value leaves its neighbours in the key.
  EXPECT_FALSE(RegValue("Bytes", &type).empty());
  // The test key still holds Sub\Deeper here, so DelRegKey has to remove a whole tree. The last
  // line names a top-level key and must do nothing, yet not fail.
  ASSERT_EQ(Run({"DelRegKey," + k, "DelRegKey,Software\\Quillon\\NoSuchKey", "DelRegKey, Software",
                 "ShowInfo,after"}),
            1);
  HKEY key;
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(SetupCommands, SetInstDirProposesProgramFilesOrTheRecordedFolder) {
  const std::string k = kTestKey;
  const std::string pf = setuptest::ShellFolder(CSIDL_PROGRAM_FILES);
  ASSERT_FALSE(pf.empty());
  // The before lines prepare the registry. Only an InstDir value of string type is taken as the
  // earlier folder; with no key, no such value or a REG_DWORD, the proposal is Program Files plus
  // the name.
  struct Case {
    std::vector<std::string> before;
    std::string expected;
  } cases[] = {
      {{}, pf + "\\Tellurio"},
      {{"AddRegVal," + k + ",Other,REG_SZ,D:\\Elsewhere"}, pf + "\\Tellurio"},
      {{"AddRegVal," + k + ",InstDir,REG_SZ,D:\\Earlier"}, "D:\\Earlier"},
      {{"AddRegVal," + k + ",InstDir,REG_DWORD,1"}, pf + "\\Tellurio"},
  };
  for (const Case& c : cases) {
    // Each case starts without the key, so its own before lines alone decide what SetInstDir
    // finds.
    setuptest::DeleteMachineKey(kTestKey);
    std::vector<std::string> lines = c.before;
    lines.push_back("SetInstDir,Tellurio," + k);
    // The context is local to Run, so the script itself records the folder. This also shows that
    // %INSTDIR% has its new value for later lines of the same script.
    lines.push_back("AddRegVal," + k + ",Seen,REG_SZ,%INSTDIR%");
    ASSERT_EQ(Run(lines), 1) << Msg();
    DWORD type;
    std::vector<unsigned char> seen = RegValue("Seen", &type);
    // The stored string ends in a zero byte, which must be added as a counted string: appending
    // the literal "\0" would add nothing.
    EXPECT_EQ(std::string(seen.begin(), seen.end()), c.expected + std::string(1, '\0'));
  }
}

TEST_F(SetupCommands, CheckAppWindow) {
  ASSERT_EQ(Run({"CheckAppWindow,Tellurio!,SMS_MainWindow"}), 1) << Msg();
  setuptest::FakeWindow running("SMS_MainWindow", "Tellurio!");
  ASSERT_EQ(Run({"CheckAppWindow,Tellurio!,SMS_MainWindow", "ShowInfo,after"}), 0);
  EXPECT_EQ(Msg(),
            "Application \"Tellurio!\" is already running.\r\n\r\nYou must close the application "
            "before running the installation program.");
  // Another title or class is another program.
  EXPECT_EQ(Run({"CheckAppWindow,Tellurio,SMS_MainWindow", "CheckAppWindow,Tellurio!,SMS_Other"}),
            1);
}

TEST_F(SetupCommands, ServicesOnlyInServiceMode) {
  const char* name = "TellurioCommandTestSvc";
  // The blanks around the display name are deliberate: the name is expected back without them.
  // svc.exe is never created, as the service manager records the path without looking for the
  // file.
  const std::string create = std::string("CreateService,") + name +
                             ", Tellurio test service ,0,ERROR_NORMAL," + dir_.File("svc.exe");
  // Asks the service manager directly, so the result does not depend on the code under test. False
  // means the service could not be opened or read.
  auto query = [&](DWORD* start, DWORD* type, std::string* display) {
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE s = OpenServiceA(scm, name, SERVICE_QUERY_CONFIG);
    bool ok = s != nullptr;
    if (ok) {
      // The strings of the configuration lie in the same buffer, behind the structure. The display
      // name is therefore copied out before buf goes out of scope.
      BYTE buf[8192];
      DWORD need;
      auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf);
      ok = QueryServiceConfigA(s, cfg, sizeof buf, &need);
      *start = cfg->dwStartType;
      *type = cfg->dwServiceType;
      *display = cfg->lpDisplayName;
      CloseServiceHandle(s);
    }
    CloseServiceHandle(scm);
    return ok;
  };
  DWORD start = 0, type = 0;
  std::string display;
  // Without service mode the command is accepted and the script succeeds, but no service is made.
  ASSERT_EQ(Run({create}, 0), 1) << Msg();
  EXPECT_FALSE(query(&start, &type, &display));
  ASSERT_EQ(Run({create}, 1), 1) << Msg();
  ASSERT_TRUE(query(&start, &type, &display));
  EXPECT_EQ(start, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(display, "Tellurio test service");
  EXPECT_NE(setuptest::RunCapture(std::string("sc query ") + name).find(name), std::string::npos);
  // Twice is a failure with the system's code.
  ASSERT_EQ(Run({create}, 1), 0);
  // 0x431 is 1073, ERROR_SERVICE_EXISTS.
  EXPECT_EQ(Msg(), "CreateService() failed, GetLastError() returned 0x00000431");
  {
    // While another handle keeps it, a deleted service stays marked for
    // deletion, and deleting it again is a failure.
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE held = OpenServiceA(scm, name, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(held);
    // Run's default service mode of 0 applies here: unlike CreateService, DeleteService works
    // without it.
    ASSERT_EQ(Run({std::string("DeleteService,") + name}), 1) << Msg();
    EXPECT_EQ(Run({std::string("DeleteService,") + name}), 0);
    // 0x430 is 1072, ERROR_SERVICE_MARKED_FOR_DELETE.
    EXPECT_EQ(Msg(), "DeleteService() failed, GetLastError() returned 0x00000430");
    // Closing the last handle lets the service manager complete the deletion.
    CloseServiceHandle(held);
    CloseServiceHandle(scm);
  }
  // The service is gone by now, and deleting a missing one counts as success.
  ASSERT_EQ(Run({std::string("DeleteService,") + name}), 1) << Msg();
  EXPECT_FALSE(query(&start, &type, &display));
}

// The fields of CreateService as the service manager records them.
TEST_F(SetupCommands, ServiceFieldsAsRecorded) {
  const char* name = "TellurioFieldTestSvc";
  const DWORD own = SERVICE_WIN32_OWN_PROCESS;
  const DWORD interactive = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  // Blank display text falls back to the service name. "1" and "yes" make the service interactive,
  // " 0" and blanks do not; here "yes" counts as set, unlike CopyFile's keep flag. Error control
  // names may be in either case, and the unknown ERROR_LOUD becomes SERVICE_ERROR_IGNORE.
  const struct {
    const char* display;
    const char* interactive;
    const char* error_control;
    int autostart;
    const char* shown_display;
    DWORD type, error, start;
  } cases[] = {
      {"Shown name", "1", "ERROR_CRITICAL", 1, "Shown name", interactive, SERVICE_ERROR_CRITICAL,
       SERVICE_AUTO_START},
      {"Shown name", " 0", "error_severe", 0, "Shown name", own, SERVICE_ERROR_SEVERE,
       SERVICE_DEMAND_START},
      {"   ", "  ", "ERROR_NORMAL", 1, name, own, SERVICE_ERROR_NORMAL, SERVICE_AUTO_START},
      {"Shown name", "yes", "ERROR_LOUD", 1, "Shown name", interactive, SERVICE_ERROR_IGNORE,
       SERVICE_AUTO_START},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.interactive) + " " + c.error_control);
    std::string script = std::string("CreateService,") + name + "," + c.display + "," +
                         c.interactive + "," + c.error_control + "," + dir_.File("svc.exe");
    const std::string file = dir_.File("svc.dat");
    WriteFile(file, script + "\n");
    // Run always asks for automatic start, so the context is filled in here to vary it.
    setup::ScriptContext ctx;
    std::snprintf(ctx.script_path, sizeof ctx.script_path, "%s", file.c_str());
    ctx.service_mode = 1;
    ctx.service_autostart = c.autostart;
    ASSERT_EQ(setup::RunSetupScript(ctx), 1) << Msg();
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE svc = OpenServiceA(scm, name, SERVICE_QUERY_CONFIG);
    ASSERT_TRUE(svc);
    BYTE buf[8192];
    DWORD need;
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf);
    EXPECT_TRUE(QueryServiceConfigA(svc, cfg, sizeof buf, &need));
    EXPECT_EQ(cfg->dwServiceType, c.type);
    EXPECT_EQ(cfg->dwErrorControl, c.error);
    EXPECT_EQ(cfg->dwStartType, c.start);
    EXPECT_STREQ(cfg->lpDisplayName, c.shown_display);
    // Closed before the DeleteService below. An open handle would keep the service marked for
    // deletion, and the next case could not create the same name.
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    ASSERT_EQ(Run({std::string("DeleteService,") + name}), 1) << Msg();
  }
}

TEST_F(SetupCommands, ShortcutsInTheProgramGroupAndTheStartupFolder) {
  const std::string programs = setuptest::ShellFolder(CSIDL_COMMON_PROGRAMS);
  const std::string startup = setuptest::ShellFolder(CSIDL_COMMON_STARTUP);
  ASSERT_FALSE(programs.empty());
  ASSERT_FALSE(startup.empty());
  const std::string group = programs + "\\Tellurio Command Test";
  const std::string target = dir_.File("prog.exe");
  WriteFile(target, "MZ");
  ASSERT_EQ(
      Run({"ShellOpen", "ShellSetGroup,Tellurio Command Test", "ShellCreateGroup",
           "ShellCreateLink," + target + ",NULL,Plain,0",
           "ShellCreateLink," + target + ",-u C:\\x y\\uninst.dat,With args,1",
           "ShellCreateLinkStartup," + target + ",NULL,Tellurio Command Test,0", "ShellClose"}),
      1)
      << Msg();
  struct Link {
    std::string file, args;
  } links[] = {
      {group + "\\Plain.lnk", ""},
      {group + "\\With args.lnk", "-u C:\\x y\\uninst.dat"},
      {startup + "\\Tellurio Command Test.lnk", ""},
  };
  for (const Link& l : links) {
    SCOPED_TRACE(l.file);
    std::string t, a;
    ASSERT_TRUE(setuptest::ReadShortcut(l.file, &t, &a));
    EXPECT_TRUE(SameTextPath(t, target)) << t;
    EXPECT_EQ(a, l.args);
  }
  // The name is the description, the icon is the target's, its index the
  // digit given, and no working folder is set. A program group shortcut
  // opens a normal window; the Startup one asks for a minimised one, which
  // starts a tray program in the tray at logon.
  const struct {
    std::string file, description;
    int icon;
    int show;
  } details[] = {
      {group + "\\Plain.lnk", "Plain", 0, SW_SHOWNORMAL},
      {group + "\\With args.lnk", "With args", 1, SW_SHOWNORMAL},
      {startup + "\\Tellurio Command Test.lnk", "Tellurio Command Test", 0, SW_SHOWMINNOACTIVE},
  };
  for (const auto& d : details) {
    SCOPED_TRACE(d.file);
    setuptest::ShortcutDetails got;
    ASSERT_TRUE(setuptest::ReadShortcutDetails(d.file, &got));
    EXPECT_EQ(got.description, d.description);
    EXPECT_TRUE(SameTextPath(got.icon_path, target)) << got.icon_path;
    EXPECT_EQ(got.icon_index, d.icon);
    EXPECT_EQ(got.working_dir, "");
    EXPECT_EQ(got.show, d.show);
  }

  // A group named before the shell is opened is the group it works in.
  ASSERT_EQ(Run({"ShellSetGroup,Tellurio Command Test Early", "ShellOpen", "ShellCreateGroup",
                 "ShellClose"}),
            1)
      << Msg();
  EXPECT_TRUE(PathExists(programs + "\\Tellurio Command Test Early"));
  RemoveDirectoryA((programs + "\\Tellurio Command Test Early").c_str());

  // With the program group option off, nothing is made in a group.
  ASSERT_EQ(Run({"ShellOpen", "ShellSetGroup,Tellurio Command Test Off", "ShellCreateGroup",
                 "ShellCreateLink," + target + ",NULL,Plain,0", "ShellClose"},
                0, 0),
            1);
  EXPECT_FALSE(PathExists(programs + "\\Tellurio Command Test Off"));

  // A group that still holds a shortcut stays; deleting a link never
  // touches the Startup folder.
  ASSERT_EQ(Run({"ShellOpen", "ShellSetGroup,Tellurio Command Test", "ShellDeleteLink,Plain",
                 "ShellDeleteLink,Tellurio Command Test", "ShellDeleteLink,Never made",
                 "ShellDeleteGroup", "ShellClose"}),
            1);
  EXPECT_FALSE(PathExists(group + "\\Plain.lnk"));
  EXPECT_TRUE(PathExists(group + "\\With args.lnk"));
  EXPECT_TRUE(PathExists(startup + "\\Tellurio Command Test.lnk"));
  ASSERT_EQ(Run({"ShellOpen", "ShellSetGroup,Tellurio Command Test", "ShellDeleteLink,With args",
                 "ShellDeleteGroup", "ShellDeleteGroup", "ShellClose"}),
            1);
  EXPECT_FALSE(PathExists(group));
  DeleteFileA((startup + "\\Tellurio Command Test.lnk").c_str());
}

}  // namespace
#endif
