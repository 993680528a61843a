// The four settings dialogs of the running Tellurio.exe, opened from the
// Settings page's buttons: what each shows, what OK takes over and when it
// reaches the registry (connection and modem at once, SMTP server and
// operator at the next save), and that Cancel, Escape and the close box
// change nothing. The connection dialog meets Wine's own dial-up library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "dialog_driver.h"
#include "support/test_util.h"
#include "layouts.h"

namespace {

using uitest::Program;

using dlgtest::kModemOperators;
// Shorter name for the operator set most tests start with. The set decides what the operator
// button opens: with this one it is "Operator - properties", with kModemOperators it is "Modem
// Settings". A test must therefore pick the set that matches the caption it waits for.
constexpr const char* kOperators = dlgtest::kGatewayOperators;

// Builds one line of registry-file text for Start. Dword("OperSmsLen", 160) gives
// "OperSmsLen"=dword:000000a0 and a line break, since the number is written as eight hex digits.
// Apart from the name the line takes 19 characters, so names up to 76 fit the buffer. With a
// longer one snprintf would cut the end, line break included, and the next value would run into
// it.
std::string Dword(const char* name, DWORD value) {
  char line[96];
  std::snprintf(line, sizeof line, "\"%s\"=dword:%08lx\r\n", name,
                static_cast<unsigned long>(value));
  return line;
}

// Reads a stored number without reporting whether it was there. The start value 0xDEADBEEF is one
// that no test expects, so a read that leaves v untouched cannot pass for a stored 0, which
// MailProtocol and FormatFilterType are compared with.
DWORD Number(const char* name) {
  DWORD v = 0xDEADBEEF;
  uitest::ReadDword(name, &v);
  return v;
}

// Gives each test an empty configuration, whatever ran before it, and the helpers to start the
// program and to leave a dialog. The dialogs belong to another process, so tests act on them
// through window messages and judge the outcome by the controls and the registry.
class SettingsTest : public ::testing::Test {
 protected:
  // Cleared before as well as after: a run that was broken off never reached its TearDown, and its
  // values would otherwise be read as stored settings here.
  void SetUp() override { uitest::ClearConfig(); }
  void TearDown() override { uitest::ClearConfig(); }
  // Values are registry lines joined together, each with its own line break, as Dword makes them.
  // Without them the program starts on its defaults. False means the program did not get as far as
  // a test needs, so callers wrap this in ASSERT_TRUE.
  bool Start(Program& p, const std::string& values = "") {
    return dlgtest::StartPastSplash(p, values);
  }
  // Ends a dialog the three ways that take nothing over.
  enum class Away { kCancel, kEscape, kCloseBox };
  // Returns without waiting for the dialog to end; callers follow it with WaitGone before they
  // open another one or read the registry.
  static void Leave(HWND dialog, Away how) {
    switch (how) {
      case Away::kCancel:
        dlgtest::Click(dialog, IDCANCEL);
        break;
      case Away::kEscape:
        // The key is meant for the window that has the keyboard, so the dialog is brought to the
        // front before Escape is sent.
        dlgtest::Activate(dialog);
        dlgtest::Keys(dialog, VK_ESCAPE);
        break;
      case Away::kCloseBox:
        // SC_CLOSE is the system command a click on the close box produces. It is posted, not
        // sent, so the test goes on without waiting for the other process to handle it.
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    }
  }
};

TEST_F(SettingsTest, ConnectionSettingsWithWinesDialUpLibrary) {
  // Wine's library loads but knows no phonebook: only the local network.
  Program p(kOperators);
  // An entry is stored so that OK has something to clear. ReadText gives "<missing>" for an absent
  // value, so the wait for an empty RasEntry below needs a value that is there and empty.
  ASSERT_TRUE(Start(p, "\"RasEntry\"=\"Office\"\r\n"));
  p.Type(uitest::kServer, "pop.typed-before.example");
  HWND d = dlgtest::Open(p, dlgtest::kConnectionButton, "Connection Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::CompareLayout(d, dlgtest::kConnectionLayout), "");
  dlgtest::Picture(d, "connection-settings");
  // The local network is chosen although "Office" is stored, because the list has no entry to
  // match it. The four dial-up controls are disabled for the same reason.
  EXPECT_TRUE(dlgtest::Checked(d, 1117));
  for (int id : {1118, 1123, 1119, 1120}) EXPECT_FALSE(dlgtest::Enabled(d, id)) << id;
  EXPECT_TRUE(dlgtest::ComboItems(d, 1119).empty());

  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // Saved at once, with what the page had taken before.
  EXPECT_TRUE(uitest::WaitFor([] { return uitest::ReadText("RasEntry").empty(); }, 3000))
      << uitest::DumpConfig();
  EXPECT_EQ(uitest::ReadText("Pop3Server"), "pop.typed-before.example");
  // The page has the focus back.
  EXPECT_TRUE(uitest::WaitFor(
      [&] {
        // IsChild is false for the window itself, so the page and the controls on it have to be
        // tested separately.
        HWND f = dlgtest::FocusOf(p.main());
        return f == p.page() || IsChild(p.page(), f);
      },
      3000));
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(SettingsTest, ConnectionSettingsWhenTheRemoteAccessServiceIsDisabled) {
  // The service switched off: the library is never loaded, no error line.
  HKEY ras = nullptr;
  // RegCreateKeyExA opens the key if it exists and creates it if not, so the test runs on a system
  // with or without this service.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\RasMan", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &ras, nullptr),
            ERROR_SUCCESS);
  // Remembers both the old number and whether there was one. The end of the test needs the
  // difference: an old value is written back, while one that did not exist is deleted, not left
  // behind as 0.
  DWORD old_start = 0, size = sizeof old_start;
  const bool had_start =
      RegQueryValueExA(ras, "Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_start),
                       &size) == ERROR_SUCCESS;
  // 4 is the start type Windows uses for a disabled service. It has to be in the registry before
  // the program starts.
  const DWORD disabled = 4;
  RegSetValueExA(ras, "Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&disabled), 4);
  {
    // The inner block ends the program's lifetime before Start is put back, so the service stays
    // disabled for as long as the program runs.
    Program p(kOperators);
    ASSERT_TRUE(Start(p, "\"RasEntry\"=\"Office\"\r\n"));
    HWND d = dlgtest::Open(p, dlgtest::kConnectionButton, "Connection Settings");
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(dlgtest::Checked(d, 1117));
    for (int id : {1118, 1123, 1119, 1120}) EXPECT_FALSE(dlgtest::Enabled(d, id)) << id;
    Leave(d, Away::kCancel);
    ASSERT_TRUE(dlgtest::WaitGone(d));
    // The dialog showed the local network as chosen, and OK would have emptied RasEntry as in the
    // test before. Cancel must leave the stored name alone even though it could not be shown.
    EXPECT_EQ(uitest::ReadText("RasEntry"), "Office") << "Cancel saved";
    EXPECT_EQ(p.Close(), 0u);
  }
  if (had_start) {
    RegSetValueExA(ras, "Start", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_start), 4);
  } else {
    RegDeleteValueA(ras, "Start");
  }
  RegCloseKey(ras);
}

TEST_F(SettingsTest, ModemSettingsShowTheStoredPortAndSaveAtOnce) {
  // The last five columns are the texts the dialog must show for the stored values. Parity and
  // stop bits are stored as numbers that differ from their texts: ModemStopBits 2 shows "2", but 0
  // shows "1", and ModemParity 0 shows "None".
  const struct {
    const char* name;
    std::string stored;
    const char *port, *baud, *bits, *parity, *stop;
  } kCases[] = {
      {"the defaults", "", "COM1", "2400", "7", "Even", "1"},
      // Values not in a list show, and are stored as, its first item; a
      // port of the user's own is listed and kept.
      {"values the lists lack",
       "\"CommPort\"=\"COM9\"\r\n" + Dword("ModemBaudRate", 300) + Dword("ModemByteSize", 9) +
           Dword("ModemParity", 7) + Dword("ModemStopBits", 5),
       "COM9", "1200", "5", "None", "1"},
      {"a port named in small letters",
       "\"CommPort\"=\"com3\"\r\n" + Dword("ModemBaudRate", 115200) + Dword("ModemByteSize", 8) +
           Dword("ModemParity", 0) + Dword("ModemStopBits", 2),
       "COM3", "115200", "8", "None", "2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not per case, so what the previous round saved has to be
    // removed here.
    uitest::ClearConfig();
    Program p(kModemOperators);
    ASSERT_TRUE(Start(p, c.stored));
    HWND d = dlgtest::Open(p, dlgtest::kOperatorButton, "Modem Settings");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dlgtest::CompareLayout(d, dlgtest::kModemLayout), "");
    EXPECT_EQ(dlgtest::Text(d, 1182), c.port);
    EXPECT_EQ(dlgtest::Text(d, 1184), c.baud);
    EXPECT_EQ(dlgtest::Text(d, 1185), c.bits);
    EXPECT_EQ(dlgtest::Text(d, 1186), c.parity);
    EXPECT_EQ(dlgtest::Text(d, 1187), c.stop);
    // 1188 is hidden but still filled: the next test reads its three items.
    EXPECT_FALSE(dlgtest::Visible(d, 1178));
    EXPECT_FALSE(dlgtest::Visible(d, 1188));
    dlgtest::Click(d, IDOK);
    ASSERT_TRUE(dlgtest::WaitGone(d));
    ASSERT_TRUE(uitest::WaitFor([&] { return uitest::ReadText("CommPort") == c.port; }, 3000))
        << uitest::DumpConfig();
    // Baud rate and data bits can be compared as text because their stored number is the number
    // shown. That does not hold for parity and stop bits, where "Even" is stored as 2.
    EXPECT_EQ(std::to_string(Number("ModemBaudRate")), c.baud);
    EXPECT_EQ(std::to_string(Number("ModemByteSize")), c.bits);
    EXPECT_EQ(p.Close(), 0u);
  }
}

TEST_F(SettingsTest, ModemListsHoldTheirItemsAndValues) {
  Program p(kModemOperators);
  ASSERT_TRUE(Start(p));
  HWND d = dlgtest::Open(p, dlgtest::kOperatorButton, "Modem Settings");
  ASSERT_NE(d, nullptr);
  dlgtest::Picture(d, "modem-settings");
  using Items = std::vector<std::string>;
  using Data = std::vector<LPARAM>;
  // The four of old first, then the ports the system has, each once.
  const Items ports = dlgtest::ComboItems(d, 1182);
  // Stops the test on a shorter list, since begin() + 4 in the next check would then point past
  // the end.
  ASSERT_GE(ports.size(), 4u);
  EXPECT_EQ(Items(ports.begin(), ports.begin() + 4), (Items{"COM1", "COM2", "COM3", "COM4"}));
  for (size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[i]), 1) << ports[i];
  }
  EXPECT_EQ(dlgtest::ComboItems(d, 1184),
            (Items{"1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
                   "115200", "128000", "256000"}));
  EXPECT_EQ(dlgtest::ComboData(d, 1184), (Data{1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000,
                                               57600, 115200, 128000, 256000}));
  EXPECT_EQ(dlgtest::ComboItems(d, 1185), (Items{"5", "6", "7", "8"}));
  EXPECT_EQ(dlgtest::ComboData(d, 1185), (Data{5, 6, 7, 8}));
  EXPECT_EQ(dlgtest::ComboItems(d, 1186), (Items{"None", "Odd", "Even", "Mark", "Space"}));
  EXPECT_EQ(dlgtest::ComboData(d, 1186), (Data{0, 1, 2, 3, 4}));
  EXPECT_EQ(dlgtest::ComboItems(d, 1187), (Items{"1", "1.5", "2"}));
  // The stop bits' values are positions, not counts: "1.5" has 1 and "2" has 2. They equal the
  // Windows constants ONESTOPBIT, ONE5STOPBITS and TWOSTOPBITS, as the parity values above equal
  // NOPARITY to SPACEPARITY. Reordering a list without its values would store another setting than
  // the one shown.
  EXPECT_EQ(dlgtest::ComboData(d, 1187), (Data{0, 1, 2}));
  EXPECT_EQ(dlgtest::ComboItems(d, 1188), (Items{"None", "Xon/Xoff", "Hardware"}));

  // The user's choice is stored by the item's value.
  dlgtest::ComboSelect(d, 1182, 1);
  // Selection is by position from 0. Position 3 is 9600 in the baud list and 8 in the data bits,
  // position 4 is "Space" (stored as 4), and position 1 is "1.5" (stored as 1).
  dlgtest::ComboSelect(d, 1184, 3);
  dlgtest::ComboSelect(d, 1185, 3);
  dlgtest::ComboSelect(d, 1186, 4);
  dlgtest::ComboSelect(d, 1187, 1);
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  ASSERT_TRUE(uitest::WaitFor([] { return uitest::ReadText("CommPort") == "COM2"; }, 3000))
      << uitest::DumpConfig();
  EXPECT_EQ(Number("ModemBaudRate"), 9600u);
  EXPECT_EQ(Number("ModemByteSize"), 8u);
  EXPECT_EQ(Number("ModemParity"), 4u);
  EXPECT_EQ(Number("ModemStopBits"), 1u);
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(SettingsTest, ModemSimPinIsCheckedStoredScrambledAndTriedAnew) {
  Program p(kModemOperators);
  ASSERT_TRUE(Start(p));
  // A PIN the SIM refused before is remembered in the data folder.
  const std::string refused = p.DataDir() + "\\pin.refused";
  // The content plays no part in the test; what counts is that the file is gone once a new PIN has
  // been accepted.
  testutil::WriteFile(refused, "x");
  HWND d = dlgtest::Open(p, dlgtest::kOperatorButton, "Modem Settings");
  ASSERT_NE(d, nullptr);
  HWND pin = GetDlgItem(d, 1197);
  // A window's style can be read from another process, so the masking is checked by it and not by
  // the text.
  EXPECT_NE(GetWindowLongA(pin, GWL_STYLE) & ES_PASSWORD, 0) << "the PIN is shown";
  // Too short, too long, the right length with a letter in it, and the shortest length allowed.
  // The accepted PIN has to come last, because the dialog and its PIN field no longer exist after
  // it.
  const struct {
    const char* typed;
    bool closes;
  } kTries[] = {{"12", false}, {"123456789", false}, {"12a4", false}, {"4321", true}};
  for (const auto& t : kTries) {
    SCOPED_TRACE(t.typed);
    uitest::SetWindowTextRemote(pin, t.typed);
    dlgtest::Click(d, IDOK);
    if (t.closes) {
      ASSERT_TRUE(dlgtest::WaitGone(d));
    } else {
      EXPECT_NE(dlgtest::Refusal(d).find("4 to 8 digits"), std::string::npos);
      EXPECT_TRUE(IsWindowVisible(d)) << "a PIN the SIM cannot take was accepted";
      EXPECT_EQ(dlgtest::FocusOf(d), pin);
    }
  }
  // Saved at once, never in the clear; the refused one is forgotten.
  ASSERT_TRUE(uitest::WaitFor([] { return uitest::ReadText("GsmPin") != "<missing>"; }, 3000))
      << uitest::DumpConfig();
  // The whole configuration is searched, so a PIN stored in the clear under some other name would
  // be found too.
  EXPECT_EQ(uitest::DumpConfig().find("4321"), std::string::npos) << uitest::DumpConfig();
  EXPECT_FALSE(testutil::FileExists(refused));

  // Opened again it holds the PIN (hidden, so the other process cannot
  // read it): OK keeps it, and emptying the field removes it.
  const std::string scrambled = uitest::ReadText("GsmPin");
  d = dlgtest::Open(p, dlgtest::kOperatorButton, "Modem Settings");
  ASSERT_NE(d, nullptr);
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // There is no change to wait for when the value must stay the same. The pause gives a wrong save
  // time to reach the registry before the comparison.
  Sleep(300);
  EXPECT_EQ(uitest::ReadText("GsmPin"), scrambled);
  d = dlgtest::Open(p, dlgtest::kOperatorButton, "Modem Settings");
  ASSERT_NE(d, nullptr);
  uitest::SetWindowTextRemote(GetDlgItem(d, 1197), "");
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // Accepts both outcomes of removal, a deleted value and an emptied one.
  EXPECT_TRUE(uitest::WaitFor([&] { return uitest::ReadText("GsmPin") != scrambled; }, 3000));
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(SettingsTest, SmtpServerIsTakenOverTrimmedAndSavedWithTheRest) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p, "\"SmtpServer\"=\"old.example.net\"\r\n"));
  HWND d = dlgtest::Open(p, dlgtest::kSmtpButton, "SMTP Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::CompareLayout(d, dlgtest::kSmtpLayout), "");
  // Control numbers are unique within one dialog only: 1187 is the server field here and the stop
  // bits list in the modem settings. Likewise 1201 is the user name here and the fingerprint in
  // the connection settings.
  EXPECT_EQ(dlgtest::Text(d, 1187), "old.example.net");
  dlgtest::Picture(d, "smtp-settings");
  // With two spaces before and a tab after it, 43 characters are typed. All 40 of the server must
  // come back, port included, so neither the field nor the saving may cut it.
  const std::string forty = "smtp.forty-characters-long.example.net:2";  // 40
  ASSERT_EQ(forty.size(), 40u);
  uitest::SetWindowTextRemote(GetDlgItem(d, 1187), "  " + forty + "\t");
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // Not saved by the dialog: the registry has the old server until the next
  // save, here the end of the program.
  EXPECT_EQ(uitest::ReadText("SmtpServer"), "old.example.net");
  EXPECT_EQ(p.Close(), 0u);
  EXPECT_EQ(uitest::ReadText("SmtpServer"), forty);
}

// A SHA-256 fingerprint as a user may paste it, and as it is kept.
const char kPastedPin[] =
    "ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67 "
    "89";
// The same 32 bytes in the stored form: capitals, with colons between the pairs, so "ab cd"
// becomes "AB:CD". The tests compare the registry with this text exactly.
const char kKeptPin[] =
    "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:"
    "89";

TEST_F(SettingsTest, SecureMailOfTheGatewayIsTakenOverWithTheServer) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p));
  HWND d = dlgtest::Open(p, dlgtest::kSmtpButton, "SMTP Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::Text(d, 1199), "By port (465: TLS)") << "an old configuration talks as before";
  EXPECT_EQ(dlgtest::ComboItems(d, 1199),
            (std::vector<std::string>{"By port (465: TLS)", "None", "STARTTLS, required",
                                      "TLS from the start"}));
  EXPECT_NE(GetWindowLongA(GetDlgItem(d, 1203), GWL_STYLE) & ES_PASSWORD, 0);
  // The position in this list is also the number stored: 2 is "STARTTLS, required", and
  // SmtpSecurity is expected to be 2 at the end.
  dlgtest::ComboSelect(d, 1199, 2);
  uitest::SetWindowTextRemote(GetDlgItem(d, 1187), "smtp.example.net:587");
  uitest::SetWindowTextRemote(GetDlgItem(d, 1201), " gateway ");
  uitest::SetWindowTextRemote(GetDlgItem(d, 1203), "gw secret");
  // Not a fingerprint: OK refuses it.
  uitest::SetWindowTextRemote(GetDlgItem(d, 1205), "AB:CD");
  dlgtest::Click(d, IDOK);
  EXPECT_NE(dlgtest::Refusal(d).find("64 hexadecimal digits"), std::string::npos);
  EXPECT_TRUE(IsWindowVisible(d)) << "a broken fingerprint was taken";
  EXPECT_EQ(dlgtest::FocusOf(d), GetDlgItem(d, 1205));
  // Only the fingerprint is typed again. The server, user name and password entered before the
  // refusal must still be in the dialog, as the checks at the end expect them saved.
  uitest::SetWindowTextRemote(GetDlgItem(d, 1205), kPastedPin);
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // Closing has to come before the reads, because these values are written when the program ends.
  EXPECT_EQ(p.Close(), 0u);
  EXPECT_EQ(uitest::ReadText("SmtpServer"), "smtp.example.net:587");
  EXPECT_EQ(Number("SmtpSecurity"), 2u);
  EXPECT_EQ(uitest::ReadText("SmtpUsername"), "gateway");
  EXPECT_EQ(uitest::ReadText("SmtpCertPin"), kKeptPin);
  EXPECT_EQ(uitest::DumpConfig().find("gw secret"), std::string::npos) << "stored in the clear";
  EXPECT_NE(uitest::ReadText("SmtpPassword"), "<missing>");
}

TEST_F(SettingsTest, SecureMailOfTheMailboxIsSavedWithTheConnection) {
  Program p(kOperators);
  // Stored numbers follow the order of the list: 0 is by port, 1 is "None", 2 is STLS and 3 is TLS
  // from the start. The stored 1 therefore shows as "None", and position 3 chosen below is saved
  // as 3.
  ASSERT_TRUE(Start(p, Dword("Pop3Security", 1)));
  HWND d = dlgtest::Open(p, dlgtest::kConnectionButton, "Connection Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::Text(d, 1199), "None");
  EXPECT_EQ(dlgtest::ComboItems(d, 1199),
            (std::vector<std::string>{"By port (995: TLS)", "None", "STLS, required",
                                      "TLS from the start"}));
  dlgtest::ComboSelect(d, 1199, 3);
  uitest::SetWindowTextRemote(GetDlgItem(d, 1201), "not hex at all");
  dlgtest::Click(d, IDOK);
  EXPECT_NE(dlgtest::Refusal(d).find("64 hexadecimal digits"), std::string::npos);
  EXPECT_TRUE(IsWindowVisible(d)) << "a broken fingerprint was taken";
  uitest::SetWindowTextRemote(GetDlgItem(d, 1201), kPastedPin);
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // Saved at once.
  ASSERT_TRUE(uitest::WaitFor([] { return Number("Pop3Security") == 3u; }, 3000))
      << uitest::DumpConfig();
  EXPECT_EQ(uitest::ReadText("Pop3CertPin"), kKeptPin);
  // An emptied field trusts the system's authorities again.
  d = dlgtest::Open(p, dlgtest::kConnectionButton, "Connection Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::Text(d, 1201), kKeptPin);
  uitest::SetWindowTextRemote(GetDlgItem(d, 1201), "");
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // Empty is not the same as missing here: the value must still exist, with no text in it.
  EXPECT_TRUE(uitest::WaitFor([] { return uitest::ReadText("Pop3CertPin").empty(); }, 3000));
  EXPECT_EQ(p.Close(), 0u);
}

// The protocol and the IMAP folder: the folder field serves IMAP alone, the
// TLS modes name the protocol's own port, a folder name IMAP cannot carry
// is refused, and the page's server label names the protocol chosen.
TEST_F(SettingsTest, TheMailboxIsReadOverImapFromTheFolderChosen) {
  Program p(kOperators);
  ASSERT_TRUE(Start(p, ""));
  EXPECT_EQ(p.ItemText(1132), "&Mail Server :");
  HWND d = dlgtest::Open(p, dlgtest::kConnectionButton, "Connection Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::ComboItems(d, 1282),
            (std::vector<std::string>{"POP3", "IMAP, new mail at once (IDLE)"}));
  EXPECT_EQ(dlgtest::Text(d, 1282), "POP3");
  EXPECT_EQ(dlgtest::Text(d, 1284), "INBOX");
  for (int id : {1283, 1284, 1285}) EXPECT_FALSE(dlgtest::Enabled(d, id)) << id;
  // The mode is chosen before the protocol on purpose. Changing the protocol renames the list's
  // items, and only a choice other than the first shows whether the selection survives that.
  dlgtest::ComboSelect(d, 1199, 2);
  dlgtest::ComboSelect(d, 1282, 1);
  // The program handles the change in its own time. Once the folder field is enabled the new
  // protocol has been taken in, and the renamed list can be read.
  ASSERT_TRUE(uitest::WaitFor([&] { return dlgtest::Enabled(d, 1284); }, 3000));
  // The mode chosen stays, under the IMAP names.
  EXPECT_EQ(dlgtest::ComboItems(d, 1199),
            (std::vector<std::string>{"By port (993: TLS)", "None", "STARTTLS, required",
                                      "TLS from the start"}));
  EXPECT_EQ(dlgtest::Text(d, 1199), "STARTTLS, required");
  // An IMAP command ends at a line break, so the text after it would reach the server as a command
  // of its own.
  uitest::SetWindowTextRemote(GetDlgItem(d, 1284), "Alerts\r\nT9 DELETE INBOX");
  dlgtest::Click(d, IDOK);
  EXPECT_NE(dlgtest::Refusal(d).find("IMAP folder"), std::string::npos);
  EXPECT_TRUE(IsWindowVisible(d)) << "a folder name with a line break was taken";
  uitest::SetWindowTextRemote(GetDlgItem(d, 1284), " Alerts/Servers ");
  dlgtest::Picture(d, "connection-settings-imap");
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  ASSERT_TRUE(uitest::WaitFor([] { return Number("MailProtocol") == 1u; }, 3000))
      << uitest::DumpConfig();
  EXPECT_EQ(uitest::ReadText("ImapFolder"), "Alerts/Servers");
  // The security number is shared by both protocols: it was chosen as "STLS, required", shown as
  // "STARTTLS, required" and stored as 2 under the POP3 name.
  EXPECT_EQ(Number("Pop3Security"), 2u);
  EXPECT_TRUE(uitest::WaitFor([&] { return p.ItemText(1132) == "&IMAP Server :"; }, 3000));
  // Back to POP3: the folder is kept for a later change of mind.
  d = dlgtest::Open(p, dlgtest::kConnectionButton, "Connection Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::Text(d, 1284), "Alerts/Servers");
  dlgtest::ComboSelect(d, 1282, 0);
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  EXPECT_TRUE(uitest::WaitFor([] { return Number("MailProtocol") == 0u; }, 3000));
  EXPECT_EQ(uitest::ReadText("ImapFolder"), "Alerts/Servers");
  EXPECT_TRUE(uitest::WaitFor([&] { return p.ItemText(1132) == "&Mail Server :"; }, 3000));
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(SettingsTest, OperatorPropertiesRefuseAnEmptyDomainAndASizeOfNothing) {
  Program p(kOperators);
  // Type 3 is neither of the two the dialog can show, and the empty domain is one that OK must
  // refuse. The type is seen again at the end, where it has become 1.
  ASSERT_TRUE(
      Start(p, Dword("OperType", 3) + "\"OperDomain\"=\"\"\r\n" + Dword("OperSmsLen", 160)));
  p.SelectOperator(1);  // "(Other)"
  // The button appears only after the program has handled the new operator, and Open needs it on
  // the page.
  ASSERT_TRUE(uitest::WaitFor([&] { return p.Visible(uitest::kOperatorButton); }, 3000));
  HWND d = dlgtest::Open(p, dlgtest::kOperatorButton, "Operator - properties");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::CompareLayout(d, dlgtest::kOperatorLayout), "");
  // A type other than 2 shows the body choice.
  EXPECT_TRUE(dlgtest::Checked(d, 1124));
  EXPECT_FALSE(dlgtest::Checked(d, 1125));
  EXPECT_EQ(dlgtest::Text(d, 1194), "160");
  dlgtest::Picture(d, "operator-properties");

  // A refusal says why nothing happened and puts the focus where the
  // user corrects it.
  const struct {
    const char* domain;
    const char* size;
    const char* why;  // nullptr: OK takes it
    int field;
  } kTries[] = {
      {"", "160", "mail domain", 1195},
      {"   ", "160", "mail domain", 1195},
      {"sms.other.example", "0", "number of characters", 1194},
      {"sms.other.example", "", "number of characters", 1194},
      {"  sms.other.example ", "140", nullptr, 0},
  };
  // Each refused row has one bad field and a good value in the other, so the message and the focus
  // can be traced to that field. Blanks alone count as an empty domain, and an empty size is
  // refused like 0. The accepted row comes last, since the dialog is gone after it.
  for (const auto& t : kTries) {
    SCOPED_TRACE(std::string("domain '") + t.domain + "' size '" + t.size + "'");
    uitest::SetWindowTextRemote(GetDlgItem(d, 1195), t.domain);
    uitest::SetWindowTextRemote(GetDlgItem(d, 1194), t.size);
    dlgtest::Click(d, IDOK);
    if (t.why == nullptr) {
      EXPECT_TRUE(dlgtest::WaitGone(d));
    } else {
      EXPECT_NE(dlgtest::Refusal(d).find(t.why), std::string::npos) << "nothing said why";
      EXPECT_TRUE(IsWindowVisible(d)) << "the dialog ended";
      EXPECT_EQ(dlgtest::FocusOf(d), GetDlgItem(d, t.field));
    }
  }
  EXPECT_EQ(Number("OperType"), 3u) << "saved before the program's next save";
  EXPECT_EQ(p.Close(), 0u);
  // Type 3 was shown with 1124 checked, and OK stores what is shown, so the saved type is 1
  // although nobody touched that choice.
  EXPECT_EQ(Number("OperType"), 1u);
  EXPECT_EQ(uitest::ReadText("OperDomain"), "sms.other.example");
  EXPECT_EQ(Number("OperSmsLen"), 140u);
  EXPECT_EQ(uitest::ReadText("OperName"), "Other");
}

TEST_F(SettingsTest, CancelEscapeAndTheCloseBoxChangeNothing) {
  // Each dialog is changed and left each way; the program's own save at
  // the end then finds the settings as they were.
  const std::string stored = "\"SmtpServer\"=\"kept.example.net\"\r\n" + Dword("OperType", 2) +
                             "\"OperDomain\"=\"kept.example\"\r\n" + Dword("OperSmsLen", 99) +
                             "\"RasEntry\"=\"Kept\"\r\n";
  Program p(kOperators);
  ASSERT_TRUE(Start(p, stored));
  p.SelectOperator(1);
  ASSERT_TRUE(uitest::WaitFor([&] { return p.Visible(uitest::kOperatorButton); }, 3000));
  // Each change is one that would be noticed if it were kept. The stored type is 2, for instance,
  // and 1124 would turn it into 1; taking over 1117 would empty RasEntry.
  const struct {
    int button;
    const char* caption;
    std::function<void(HWND)> change;
  } kDialogs[] = {
      {dlgtest::kSmtpButton, "SMTP Settings",
       [](HWND d) { uitest::SetWindowTextRemote(GetDlgItem(d, 1187), "changed.example"); }},
      {dlgtest::kOperatorButton, "Operator - properties",
       [](HWND d) {
         uitest::SetWindowTextRemote(GetDlgItem(d, 1195), "changed.example");
         dlgtest::Click(d, 1124);
       }},
      {dlgtest::kConnectionButton, "Connection Settings", [](HWND d) { dlgtest::Click(d, 1117); }},
      {dlgtest::kFilterButton, "Message Filter", [](HWND d) { dlgtest::Click(d, 1127); }},
  };
  for (const auto& dialog : kDialogs) {
    // All twelve rounds run in one program, so a change that stayed in its memory would still be
    // there for the save at the end.
    for (Away how : {Away::kCancel, Away::kEscape, Away::kCloseBox}) {
      SCOPED_TRACE(std::string(dialog.caption) + " left by " +
                   (how == Away::kCancel   ? "Cancel"
                    : how == Away::kEscape ? "Escape"
                                           : "close box"));
      HWND d = dlgtest::Open(p, dialog.button, dialog.caption);
      ASSERT_NE(d, nullptr);
      dialog.change(d);
      Leave(d, how);
      ASSERT_TRUE(dlgtest::WaitGone(d));
      // Checked in each round because the connection dialog saves at once. The SMTP and operator
      // values reach the registry at the program's own save, so they are compared after Close.
      EXPECT_EQ(uitest::ReadText("RasEntry"), "Kept") << "saved by leaving";
    }
  }
  EXPECT_EQ(p.Close(), 0u);
  EXPECT_EQ(uitest::ReadText("SmtpServer"), "kept.example.net");
  EXPECT_EQ(Number("OperType"), 2u);
  EXPECT_EQ(uitest::ReadText("OperDomain"), "kept.example");
  EXPECT_EQ(Number("OperSmsLen"), 99u);
  EXPECT_EQ(uitest::ReadText("RasEntry"), "Kept");
  // This value was not among the stored ones. Number would not return 0 for a missing one, so the
  // program must have written its unchanged default.
  EXPECT_EQ(Number("FormatFilterType"), 0u);
}

}  // namespace
