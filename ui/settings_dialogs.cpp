// The connection, modem, SMTP and operator dialogs. Values are read from
// and written to the shared settings only under their lock; the worker's
// cycle works on its own copy and never sees a dialog's edit half done.
#include "ui/settings_dialogs.h"

#include <cstring>
#include <iterator>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/message_table.h"
#include "core/text.h"
#include "delivery/gsm_probe.h"
#include "delivery/gsm_sender.h"
#include "platform/serial.h"
#include "platform/tls.h"
#include "scheduler/dialup.h"
#include "ui/config_page.h"
#include "ui/resource.h"

namespace ui {

namespace {

// Connection Settings (313).
enum : int {
  kConnGroup = 1145,
  kConnLocal = 1117,
  kConnModem = 1118,
  kConnLabel = 1123,
  kConnList = 1119,
  kConnEdit = 1120,
  kConnSecurityLabel = 1198,
  kConnSecurity = 1199,
  kConnPinLabel = 1200,
  kConnPin = 1201,
  kConnPinNote = 1202,
  kConnSecurityGroup = 1206,
  kConnMailboxGroup = 1280,
  kConnProtocolLabel = 1281,
  kConnProtocol = 1282,
  kConnFolderLabel = 1283,
  kConnFolder = 1284,
  kConnFolderNote = 1285,
};
// Modem Settings (315).
enum : int {
  kModemPortLabel = 1172,
  kModemPort = 1182,
  kModemGroup = 1174,
  kModemBaudLabel = 1173,
  kModemBaud = 1184,
  kModemBitsLabel = 1175,
  kModemBits = 1185,
  kModemParityLabel = 1176,
  kModemParity = 1186,
  kModemStopLabel = 1177,
  kModemStop = 1187,
  kModemFlowLabel = 1178,
  kModemFlow = 1188,
  kModemPinLabel = 1196,
  kModemPin = 1197,
  kModemGsmGroup = 1207,
  kModemFind = 1300,
  kModemFound = 1301,
};
// The message table has no entry for the PIN's label and its frame.
constexpr char kPinLabel[] = "SIM P&IN :";
constexpr char kGsmGroup[] = "GSM Modem";
// SMTP Settings (366).
enum : int {
  // Control numbers are unique only within one dialog: 1186 is the group box here and the parity
  // list in the modem dialog. Always pair a number with its own dialog's window.
  kSmtpGroup = 1186,
  kSmtpLabel = 1185,
  kSmtpServer = 1187,
  kSmtpSecurityLabel = 1198,
  kSmtpSecurity = 1199,
  kSmtpUserLabel = 1200,
  kSmtpUser = 1201,
  kSmtpPasswordLabel = 1202,
  kSmtpPassword = 1203,
  kSmtpPinLabel = 1204,
  kSmtpPin = 1205,
};
// Operator Properties (367).
enum : int {
  kOperGroup = 1193,
  kOperPutLabel = 1143,
  // Body and subject form a radio pair and must stay adjacent, body first, for the range given to
  // CheckRadioButton.
  kOperBody = 1124,
  kOperSubject = 1125,
  kOperDomainLabel = 1191,
  kOperDomain = 1195,
  kOperSizeLabel = 1190,
  kOperSize = 1194,
  kOperChars = 1192,
};

constexpr char kNotLoaded[] = "Remote access library is not loaded.";
constexpr char kRasCaption[] = "RAS";

// Pairs a control with the number of its text in the message table.
struct ItemText {
  int id;
  int entry;
};

// Sets the caption and the listed texts from the message table. The Cancel button gets entry 3 in
// each dialog that calls this, so it does not appear in their tables.
void SetTexts(HWND dialog, int caption, const ItemText* items, size_t count) {
  SetWindowTextA(dialog, core::Msg(caption));
  for (size_t i = 0; i < count; ++i)
    SetDlgItemTextA(dialog, items[i].id, core::Msg(items[i].entry));
  SetDlgItemTextA(dialog, IDCANCEL, core::Msg(3));
}

// Runs the given function while the settings lock is held. Callers only copy fields inside it;
// saving, file work and closing the dialog wait until the lock has been released.
template <typename F>
void WithShared(F use) {
  core::LockSettings();
  use(core::SharedSettings());
  core::UnlockSettings();
}

// One line of a drop-down list: the text shown and the number stored in the configuration for it.
struct ListItem {
  const char* text;
  int32_t data;
};

constexpr ListItem kBaudRates[] = {
    {"1200", 1200},   {"2400", 2400},     {"4800", 4800},     {"9600", 9600},
    {"14400", 14400}, {"19200", 19200},   {"38400", 38400},   {"56000", 56000},
    {"57600", 57600}, {"115200", 115200}, {"128000", 128000}, {"256000", 256000},
};
constexpr ListItem kDataBits[] = {{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}};
// The numbers are the Windows serial port codes for parity, not positions chosen here, so
// reordering the lines must not change them.
constexpr ListItem kParities[] = {
    {"None", 0}, {"Odd", 1}, {"Even", 2}, {"Mark", 3}, {"Space", 4},
};
// Here too the data are the Windows codes and not the counts: one stop bit is 0, one and a half is
// 1, and two is 2.
constexpr ListItem kStopBits[] = {{"1", 0}, {"1.5", 1}, {"2", 2}};
constexpr ListItem kFlowControls[] = {{"None", 0}, {"Xon/Xoff", 1}, {"Hardware", 2}};
constexpr const char* kPorts[] = {"COM1", "COM2", "COM3", "COM4"};

// The TLS modes of a mail connection. The message table has no entries for
// these newer controls, so their texts are kept here.
constexpr ListItem kPop3Modes[] = {
    {"By port (995: TLS)", core::kSecurityByPort},
    {"None", core::kSecurityNone},
    {"STLS, required", core::kSecurityStartTls},
    {"TLS from the start", core::kSecurityImplicit},
};
// Over IMAP the port that means TLS is 993, and the upgrade is STARTTLS.
constexpr ListItem kImapModes[] = {
    {"By port (993: TLS)", core::kSecurityByPort},
    {"None", core::kSecurityNone},
    {"STARTTLS, required", core::kSecurityStartTls},
    {"TLS from the start", core::kSecurityImplicit},
};
constexpr ListItem kProtocols[] = {
    {"POP3", core::kProtocolPop3},
    {"IMAP, new mail at once (IDLE)", core::kProtocolImap},
};
constexpr ListItem kSmtpModes[] = {
    {"By port (465: TLS)", core::kSecurityByPort},
    {"None", core::kSecurityNone},
    {"STARTTLS, required", core::kSecurityStartTls},
    {"TLS from the start", core::kSecurityImplicit},
};
struct OwnText {
  int id;
  const char* text;
};

void SetOwnTexts(HWND dialog, std::initializer_list<OwnText> texts) {
  for (const OwnText& t : texts) SetDlgItemTextA(dialog, t.id, t.text);
}

// Reads a fingerprint field: empty, or 64 hex digits (colons and blanks
// between them allowed), kept as "AB:CD:...". False leaves *out as it was.
bool ReadFingerprint(HWND dialog, int id, char (&out)[core::kLimitCertPin + 1]) {
  // The buffer holds one character more than the limit. An entry that is too long therefore shows
  // up as too long in the check below, where a buffer of the exact size would cut it silently and
  // let it pass.
  char text[core::kLimitCertPin + 2] = {};
  GetDlgItemTextA(dialog, id, text, sizeof text);
  TrimText(text);
  if (text[0] == '\0') {
    out[0] = '\0';
    return true;
  }
  uint8_t digest[32];
  if (std::strlen(text) > static_cast<size_t>(core::kLimitCertPin) ||
      !plat::ParseFingerprint(text, digest)) {
    return false;
  }
  // Stored in the one standard form, whatever separators were typed, so the field shows it that
  // way the next time.
  core::CopyText(out, plat::FormatFingerprint(digest).c_str());
  return true;
}

// Says why OK did nothing and puts the focus into the field to correct.
void Refuse(HWND dialog, int id, const char* why) {
  MessageBoxA(dialog, why, core::Msg(2), MB_OK | MB_ICONWARNING);
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, id)), TRUE);
}

// Why a field was refused. The message table has no entries for these.
constexpr char kBadFingerprint[] =
    "The certificate fingerprint is the SHA-256 digest of the server's certificate: 64 "
    "hexadecimal digits, with or without colons. Leave it empty to trust the system's "
    "authorities.";
constexpr char kBadPin[] =
    "The SIM PIN has 4 to 8 digits. Leave it empty when the SIM asks for none.";
constexpr char kBadFolder[] =
    "Enter the IMAP folder's name in plain letters (ASCII), such as INBOX or Alerts/Servers.";
constexpr char kNoDomain[] = "Enter the operator's mail domain, such as sms.example.net.";
constexpr char kNoSize[] = "Enter the largest number of characters the operator takes in one SMS.";

// The characters each kind of field takes: what its registry value reads
// back (a read limit counts the terminating zero).
constexpr size_t kServerChars = core::kLimitServer - 1;
constexpr size_t kPinChars = core::kLimitCertPin - 1;
constexpr size_t kDomainChars = core::kLimitDomain - 1;

// Empties the list, adds the items with their data and selects the one
// whose data is wanted, or the first.
template <size_t N>
void FillList(HWND list, const ListItem (&items)[N], int32_t wanted) {
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  // Starts at the first line, so a stored value missing from the list selects that line, and OK
  // then saves it. A stored baud rate of 300, for instance, would show as 1200.
  LRESULT select = 0;
  for (const ListItem& item : items) {
    // The list reports where it put the line, and both the data and the selection use that index.
    // An item that could not be added is skipped.
    LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text));
    if (at < 0) continue;
    SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), item.data);
    if (item.data == wanted) select = at;
  }
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
}

// Returns the number attached to the selected line. With nothing selected it gives back the
// fallback, for which callers pass the present value, so the setting stays unchanged.
int32_t SelectedData(HWND list, int32_t fallback) {
  LRESULT at = SendMessageA(list, CB_GETCURSEL, 0, 0);
  if (at == CB_ERR) return fallback;
  return static_cast<int32_t>(SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
}

}  // namespace

// Reads leading digits and stops at the first other character: "12a" gives 12, while "abc" and an
// empty text give 0. A number above the limit becomes the limit: with a limit of 160, "999" passes
// through 9 and 99, and at 999 returns 160. Leaving the loop there also keeps the 64-bit value
// from overflowing, however many digits follow.
uint32_t TypedCount(const char* text, uint32_t limit) {
  uint64_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > limit) return limit;
  }
  return static_cast<uint32_t>(value);
}

// Writes the configuration from a snapshot, so the file is not written from the live settings.
// Dialogs call it after their own changes are in the shared settings and the lock is released;
// called earlier, it would save the old values.
void SaveSharedSettings() {
  core::Settings copy;
  core::TakeSnapshot(&copy);
  core::ConfigSave(copy);
}

// ---- Connection Settings

CConnectionSettingsDialog::CConnectionSettingsDialog(HWND parent)
    : CDialog(IDD_CONNECTION_SETTINGS, parent) {
  WithShared([this](core::Settings& s) {
    core::CopyText(entry_name_, s.config.RasEntry);
    security_ = s.config.Pop3Security;
    core::CopyText(cert_pin_, s.config.Pop3CertPin);
    sign_in_.Copy(s.config);
    protocol_ =
        s.config.MailProtocol == core::kProtocolImap ? core::kProtocolImap : core::kProtocolPop3;
    core::CopyText(folder_, s.config.ImapFolder);
  });
  use_dialup_ = entry_name_[0] != '\0' && scheduler::DialUpEntries() != nullptr ? 1 : 0;
}

// The list, its label and the edit button are of use only with dial-up, so they are switched
// together.
void CConnectionSettingsDialog::EnableEntryControls(bool on) {
  for (int id : {kConnList, kConnLabel, kConnEdit}) EnableWindow(GetDlgItem(window_, id), on);
}

bool CConnectionSettingsDialog::LoadData() {
  CheckRadioButton(window_, kConnLocal, kConnModem, use_dialup_ == 1 ? kConnModem : kConnLocal);
  EnableEntryControls(use_dialup_ == 1);
  SetDlgItemTextA(window_, kConnPin, cert_pin_);
  SetDlgItemTextA(window_, kConnFolder, folder_);
  return true;
}

// The folder is read over IMAP only, and the TLS modes name the protocol's
// own port and upgrade command.
void CConnectionSettingsDialog::ShowProtocol(int32_t protocol) {
  const bool imap = protocol == core::kProtocolImap;
  HWND modes = GetDlgItem(window_, kConnSecurity);
  const int32_t security = SelectedData(modes, security_);
  if (imap) {
    FillList(modes, kImapModes, security);
  } else {
    FillList(modes, kPop3Modes, security);
  }
  for (int id : {kConnFolderLabel, kConnFolder, kConnFolderNote}) {
    EnableWindow(GetDlgItem(window_, id), imap);
  }
}

// Asks the system for the entries again and rebuilds the list, selecting entry_name_ if it is
// found and the first line if not. False means that there is no list to choose from, and
// OnInitDialog then blocks the dial-up choice. It also runs after an entry was edited, so it must
// be repeatable.
bool CConnectionSettingsDialog::FillEntries() {
  HWND list = GetDlgItem(window_, kConnList);
  if (list == nullptr) return false;
  scheduler::DialUpListEntries();
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  const std::vector<std::string>* entries = scheduler::DialUpEntries();
  if (entries == nullptr) return false;
  for (const std::string& name : *entries) {
    // Empty names cannot be told from "no dial-up", and longer names would exceed the length kept
    // for an entry, so neither is offered.
    if (name.empty() || name.size() > static_cast<size_t>(core::kLimitRasEntry) - 1) continue;
    SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  if (SendMessageA(list, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(entry_name_)) == CB_ERR) {
    SendMessageA(list, CB_SETCURSEL, 0, 0);
  }
  return true;
}

bool CConnectionSettingsDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  static const ItemText kTexts[] = {
      {kConnGroup, 58}, {kConnLocal, 59}, {kConnModem, 60}, {kConnLabel, 61}, {kConnEdit, 62},
  };
  SetTexts(window_, 57, kTexts, sizeof kTexts / sizeof kTexts[0]);
  SetOwnTexts(window_, {{kConnSecurityGroup, "Security"},
                        {kConnSecurityLabel, "Mailbox &security :"},
                        {kConnPinLabel, "Certificate &fingerprint :"},
                        {kConnPinNote, "SHA-256; empty: the system's authorities"},
                        {kConnMailboxGroup, "Mailbox"},
                        {kConnProtocolLabel, "Read the mailbox &with :"},
                        {kConnFolderLabel, "IM&AP folder :"},
                        {kConnFolderNote, "Empty: INBOX; mail stays unread there"}});
  FillList(GetDlgItem(window_, kConnProtocol), kProtocols, protocol_);
  ShowProtocol(protocol_);
  LimitField(window_, kConnPin, kPinChars);
  LimitField(window_, kConnFolder, kServerChars);
  sign_in_.Init(window_);
  if (!FillEntries()) {
    // Without an entry list only the local network can be chosen.
    CheckRadioButton(window_, kConnLocal, kConnModem, kConnLocal);
    EnableEntryControls(false);
    EnableWindow(GetDlgItem(window_, kConnModem), FALSE);
  }
  return true;
}

// Takes the name shown in the list into entry_name_. An empty list gives an empty name, which
// EditEntry and SaveData both treat as no entry.
void CConnectionSettingsDialog::ReadListText() {
  char text[kEntryNameRoom] = {};
  GetWindowTextA(GetDlgItem(window_, kConnList), text, sizeof text);
  core::CopyText(entry_name_, text);
}

// Opens the system's dialog for the selected entry, or for a new one when none is selected. If the
// library is not available, it says so and disables the button, so the message appears once per
// opening of the dialog.
void CConnectionSettingsDialog::EditEntry() {
  if (!scheduler::DialUpAvailable()) {
    MessageBoxA(window_, kNotLoaded, kRasCaption, MB_OK | MB_ICONERROR);
    EnableWindow(GetDlgItem(window_, kConnEdit), FALSE);
    return;
  }
  // The name is read from the list first, because the user may have selected another entry since
  // the dialog opened.
  ReadListText();
  const uintptr_t owner = reinterpret_cast<uintptr_t>(window_);
  const uint32_t rc = entry_name_[0] != '\0' ? scheduler::DialUpEditEntry(owner, entry_name_)
                                             : scheduler::DialUpCreateEntry(owner);
  if (rc != 0) return;  // the user cancelled the system's dialog
  // The entry may be new or renamed, so the list is rebuilt. Reading the text back then brings
  // entry_name_ into line with what the list really selected.
  FillEntries();
  ReadListText();
}

bool CConnectionSettingsDialog::OnCommand(WPARAM wparam, LPARAM) {
  if (sign_in_.OnCommand(window_, wparam)) return true;
  if (LOWORD(wparam) == kConnProtocol && HIWORD(wparam) == CBN_SELCHANGE) {
    ShowProtocol(SelectedData(GetDlgItem(window_, kConnProtocol), protocol_));
    return true;
  }
  if (HIWORD(wparam) != BN_CLICKED) return false;
  switch (LOWORD(wparam)) {
    case kConnLocal:
      EnableEntryControls(false);
      return true;
    case kConnModem:
      EnableEntryControls(true);
      return true;
    case kConnEdit:
      EditEntry();
      return true;
    default:
      return false;
  }
}

bool CConnectionSettingsDialog::SaveData() {
  use_dialup_ = IsDlgButtonChecked(window_, kConnModem) == BST_CHECKED ? 1 : 0;
  if (use_dialup_ == 1) {
    ReadListText();
    if (entry_name_[0] == '\0') use_dialup_ = 0;
  } else {
    entry_name_[0] = '\0';
  }
  security_ = SelectedData(GetDlgItem(window_, kConnSecurity), security_);
  protocol_ = SelectedData(GetDlgItem(window_, kConnProtocol), protocol_);
  char folder[core::kLimitServer + 1] = {};
  GetDlgItemTextA(window_, kConnFolder, folder, sizeof folder);
  TrimText(folder);
  // IMAP names a folder in ASCII (others in a modified UTF-7 this field
  // does not take); a line break would end the command.
  for (const char* c = folder; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20 || static_cast<unsigned char>(*c) >= 0x7f) {
      Refuse(window_, kConnFolder, kBadFolder);
      return false;
    }
  }
  core::CopyText(folder_, folder[0] != '\0' ? folder : core::kDefaultImapFolder);
  sign_in_.Save(window_);
  if (!ReadFingerprint(window_, kConnPin, cert_pin_)) {
    Refuse(window_, kConnPin, kBadFingerprint);
    return false;
  }
  return true;
}

void CConnectionSettingsDialog::OnOK() {
  if (!SaveData()) return;
  WithShared([this](core::Settings& s) {
    core::CopyText(s.config.RasEntry, use_dialup_ == 1 ? entry_name_ : "");
    s.config.Pop3Security = security_;
    core::CopyText(s.config.Pop3CertPin, cert_pin_);
    s.config.MailProtocol = protocol_;
    core::CopyText(s.config.ImapFolder, folder_);
    sign_in_.Store(s.config);
  });
  SaveSharedSettings();
  EndDialog(window_, IDOK);
}

// ---- Modem Settings

CModemSettingsDialog::CModemSettingsDialog(HWND parent) : CDialog(IDD_MODEM_SETTINGS, parent) {
  WithShared([this](core::Settings& s) {
    const core::Config& c = s.config;
    core::CopyText(port_, c.CommPort);
    baud_rate_ = c.ModemBaudRate;
    data_bits_ = c.ModemByteSize;
    parity_ = c.ModemParity;
    stop_bits_ = c.ModemStopBits;
    core::CopyText(pin_, c.GsmPin);
  });
}

CModemSettingsDialog::~CModemSettingsDialog() {
  // Clears the PIN from memory when the dialog object goes. SecureZeroMemory is used because a
  // compiler may drop a plain memset on memory that is not read again.
  SecureZeroMemory(pin_, sizeof pin_);
}

bool CModemSettingsDialog::LoadData() {
  // A drop-down list shows no such text; the selection follows in
  // OnInitDialog once the list is filled.
  SetDlgItemTextA(window_, kModemPort, port_);
  SetDlgItemTextA(window_, kModemPin, pin_);
  return false;
}

bool CModemSettingsDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  static const ItemText kTexts[] = {
      {kModemGroup, 44},       {kModemPortLabel, 45}, {kModemBaudLabel, 46}, {kModemBitsLabel, 47},
      {kModemParityLabel, 48}, {kModemStopLabel, 49}, {kModemFlowLabel, 50},
  };
  SetTexts(window_, 43, kTexts, sizeof kTexts / sizeof kTexts[0]);
  SetDlgItemTextA(window_, kModemGsmGroup, kGsmGroup);
  SetDlgItemTextA(window_, kModemPinLabel, kPinLabel);
  SendDlgItemMessageA(window_, kModemPin, EM_LIMITTEXT, delivery::kGsmPinMaxDigits, 0);
  FillPorts();
  FillList(GetDlgItem(window_, kModemBaud), kBaudRates, baud_rate_);
  FillList(GetDlgItem(window_, kModemBits), kDataBits, data_bits_);
  FillList(GetDlgItem(window_, kModemStop), kStopBits, stop_bits_);
  FillList(GetDlgItem(window_, kModemParity), kParities, parity_);
  // Filled like the others and never read: the port has no flow setting.
  FillList(GetDlgItem(window_, kModemFlow), kFlowControls, 0);
  return true;
}

// The four ports of old, then the ports the system has (a USB stick is
// often COM5 and up), then the stored port when it is none of them, so
// that OK never puts another port in its place.
void CModemSettingsDialog::FillPorts() {
  HWND ports = GetDlgItem(window_, kModemPort);
  SendMessageA(ports, CB_RESETCONTENT, 0, 0);
  std::vector<std::string> names(std::begin(kPorts), std::end(kPorts));
  for (const std::string& name : plat::ListSerialPorts()) names.push_back(name);
  if (port_[0] != '\0') names.push_back(port_);
  std::vector<std::string> listed;
  for (const std::string& name : names) {
    bool seen = false;
    for (const std::string& l : listed) seen = seen || core::EqualNoCase(l.c_str(), name.c_str());
    if (seen) continue;
    listed.push_back(name);
    SendMessageA(ports, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  }
  SelectPort(port_);
}

void CModemSettingsDialog::SelectPort(const char* port) {
  HWND ports = GetDlgItem(window_, kModemPort);
  const LRESULT n = SendMessageA(ports, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    char item[core::kLimitShort + 1] = {};
    if (SendMessageA(ports, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >=
        static_cast<LRESULT>(sizeof item)) {
      continue;
    }
    SendMessageA(ports, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
    if (core::EqualNoCase(item, port)) {
      SendMessageA(ports, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
      return;
    }
  }
  SendMessageA(ports, CB_SETCURSEL, 0, 0);
}

// Asks the selected port and then each other listed port for a modem, with
// the line settings as chosen, and selects the first that answers. The dialog waits meanwhile
// (about two seconds for each port that is there and silent).
void CModemSettingsDialog::FindModem() {
  if (!SaveData()) return;
  core::Config c{};
  c.ModemBaudRate = baud_rate_;
  c.ModemByteSize = data_bits_;
  c.ModemParity = parity_;
  c.ModemStopBits = stop_bits_;
  core::CopyText(c.GsmPin, pin_);
  // The selected port first: the user's own guess is the likeliest.
  HWND ports = GetDlgItem(window_, kModemPort);
  std::vector<std::string> names = {port_};
  const LRESULT n = SendMessageA(ports, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    char item[core::kLimitShort + 1] = {};
    if (SendMessageA(ports, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) <
        static_cast<LRESULT>(sizeof item)) {
      SendMessageA(ports, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
      if (!core::EqualNoCase(item, port_)) names.push_back(item);
    }
  }
  HWND found_text = GetDlgItem(window_, kModemFound);
  SetWindowTextA(found_text, "Searching...");
  UpdateWindow(found_text);
  HCURSOR old = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  delivery::FoundModem found;
  const bool ok = delivery::FindModem(names, c, &found);
  SetCursor(old);
  SecureZeroMemory(c.GsmPin, sizeof c.GsmPin);
  if (!ok) {
    SetWindowTextA(found_text, "No modem answered.");
    return;
  }
  SelectPort(found.port.c_str());
  std::string what = found.port + ": " + found.maker;
  if (!found.model.empty()) what += " " + found.model;
  SetWindowTextA(found_text, what.c_str());
}

bool CModemSettingsDialog::OnCommand(WPARAM wparam, LPARAM) {
  if (HIWORD(wparam) != BN_CLICKED || LOWORD(wparam) != kModemFind) return false;
  FindModem();
  return true;
}

bool CModemSettingsDialog::SaveData() {
  char port[core::kLimitShort + 1] = {};
  GetWindowTextA(GetDlgItem(window_, kModemPort), port, sizeof port);
  core::CopyText(port_, port);
  baud_rate_ = SelectedData(GetDlgItem(window_, kModemBaud), baud_rate_);
  data_bits_ = SelectedData(GetDlgItem(window_, kModemBits), data_bits_);
  parity_ = SelectedData(GetDlgItem(window_, kModemParity), parity_);
  stop_bits_ = SelectedData(GetDlgItem(window_, kModemStop), stop_bits_);
  char pin[core::kLimitPin + 2] = {};
  GetDlgItemTextA(window_, kModemPin, pin, sizeof pin);
  const size_t n = std::strlen(pin);
  bool digits = n <= static_cast<size_t>(core::kLimitPin);
  for (size_t i = 0; i < n; ++i) digits = digits && pin[i] >= '0' && pin[i] <= '9';
  const bool valid =
      n == 0 || (digits && n >= delivery::kGsmPinMinDigits && n <= delivery::kGsmPinMaxDigits);
  if (valid) core::CopyText(pin_, pin);
  SecureZeroMemory(pin, sizeof pin);
  if (valid) return true;
  Refuse(window_, kModemPin, kBadPin);
  return false;
}

void CModemSettingsDialog::OnOK() {
  if (!SaveData()) return;
  bool new_pin = false;
  std::string data_dir;
  WithShared([this, &new_pin, &data_dir](core::Settings& s) {
    core::Config& c = s.config;
    core::CopyText(c.CommPort, port_);
    c.ModemBaudRate = baud_rate_;
    c.ModemByteSize = data_bits_;
    c.ModemParity = parity_;
    c.ModemStopBits = stop_bits_;
    // Compared before the next line overwrites the stored PIN; after the copy the two would always
    // be equal.
    new_pin = std::strcmp(c.GsmPin, pin_) != 0;
    core::CopyText(c.GsmPin, pin_);
    // Copied out under the lock, so that the refused-PIN record can be dealt with after the lock
    // is released.
    data_dir = c.DataDir;
  });
  // A PIN the SIM refused is never offered again; a new one is tried.
  if (new_pin) delivery::ForgetRefusedPin(data_dir);
  SaveSharedSettings();
  EndDialog(window_, IDOK);
}

// ---- SMTP Settings

CSmtpSettingsDialog::CSmtpSettingsDialog(HWND parent) : CDialog(IDD_SMTP_SETTINGS, parent) {
  WithShared([this](core::Settings& s) {
    const core::Config& c = s.config;
    core::CopyText(server_, c.SmtpServer);
    security_ = c.SmtpSecurity;
    core::CopyText(user_, c.SmtpUsername);
    core::CopyText(password_, c.SmtpPassword);
    core::CopyText(cert_pin_, c.SmtpCertPin);
    sign_in_.Copy(c);
  });
}

CSmtpSettingsDialog::~CSmtpSettingsDialog() {
  SecureZeroMemory(password_, sizeof password_);
}

void CSmtpSettingsDialog::StoreSecureMail() const {
  WithShared([this](core::Settings& s) {
    core::Config& c = s.config;
    c.SmtpSecurity = security_;
    core::CopyText(c.SmtpUsername, user_);
    core::CopyText(c.SmtpPassword, password_);
    core::CopyText(c.SmtpCertPin, cert_pin_);
    sign_in_.Store(c);
  });
}

bool CSmtpSettingsDialog::OnCommand(WPARAM wparam, LPARAM) {
  return sign_in_.OnCommand(window_, wparam);
}

bool CSmtpSettingsDialog::LoadData() {
  SetDlgItemTextA(window_, kSmtpServer, server_);
  SetDlgItemTextA(window_, kSmtpUser, user_);
  SetDlgItemTextA(window_, kSmtpPassword, password_);
  SetDlgItemTextA(window_, kSmtpPin, cert_pin_);
  return false;
}

bool CSmtpSettingsDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  static const ItemText kTexts[] = {{kSmtpGroup, 52}, {kSmtpLabel, 53}};
  SetTexts(window_, 51, kTexts, sizeof kTexts / sizeof kTexts[0]);
  SetOwnTexts(window_, {{kSmtpSecurityLabel, "S&ecurity :"},
                        {kSmtpUserLabel, "&User name :"},
                        {kSmtpPasswordLabel, "Pass&word :"},
                        {kSmtpPinLabel, "&Fingerprint :"}});
  FillList(GetDlgItem(window_, kSmtpSecurity), kSmtpModes, security_);
  LimitField(window_, kSmtpServer, kServerChars);
  LimitField(window_, kSmtpUser, kServerChars);
  LimitField(window_, kSmtpPassword, core::kMaxPassword);
  LimitField(window_, kSmtpPin, kPinChars);
  sign_in_.Init(window_);
  return true;
}

bool CSmtpSettingsDialog::SaveData() {
  GetDlgItemTextA(window_, kSmtpServer, server_, sizeof server_);
  TrimText(server_);
  security_ = SelectedData(GetDlgItem(window_, kSmtpSecurity), security_);
  GetDlgItemTextA(window_, kSmtpUser, user_, sizeof user_);
  TrimText(user_);
  // The password is taken as typed: blanks may belong to it.
  GetDlgItemTextA(window_, kSmtpPassword, password_, sizeof password_);
  sign_in_.Save(window_);
  if (!ReadFingerprint(window_, kSmtpPin, cert_pin_)) {
    Refuse(window_, kSmtpPin, kBadFingerprint);
    return false;
  }
  return true;
}

// ---- Operator Properties

COperatorPropertiesDialog::COperatorPropertiesDialog(HWND parent)
    : CDialog(IDD_OPERATOR_PROPERTIES, parent) {
  // Copies the whole operator record, so the fields this dialog does not show keep their values
  // while the shown ones are edited.
  WithShared([this](core::Settings& s) { record_ = s.config.CustomOperator; });
}

bool COperatorPropertiesDialog::LoadData() {
  SetDlgItemTextA(window_, kOperDomain, record_.Domain);
  // Type 2 selects the subject and any other value the body. SaveData writes back only 1 or 2, so
  // a stored 0 would come back as 1.
  CheckRadioButton(window_, kOperBody, kOperSubject, record_.Type == 2 ? kOperSubject : kOperBody);
  SetDlgItemInt(window_, kOperSize, static_cast<UINT>(record_.SmsLen), FALSE);
  return false;
}

bool COperatorPropertiesDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  static const ItemText kTexts[] = {
      {kOperGroup, 95},       {kOperPutLabel, 54},  {kOperBody, 55},  {kOperSubject, 56},
      {kOperDomainLabel, 96}, {kOperSizeLabel, 41}, {kOperChars, 42},
  };
  SetTexts(window_, 94, kTexts, sizeof kTexts / sizeof kTexts[0]);
  LimitField(window_, kOperDomain, kDomainChars);
  LimitField(window_, kOperSize, kCountDigits);
  return true;
}

bool COperatorPropertiesDialog::SaveData() {
  record_.Type = IsDlgButtonChecked(window_, kOperBody) == BST_CHECKED ? 1 : 2;
  char size[32] = {};
  GetDlgItemTextA(window_, kOperSize, size, sizeof size);
  TrimText(size);
  const uint32_t sms_len = TypedCount(size, kMaxSmsLen);
  record_.SmsLen = static_cast<int32_t>(sms_len);
  char domain[core::kLimitDomain + 1] = {};
  GetDlgItemTextA(window_, kOperDomain, domain, sizeof domain);
  TrimText(domain);
  core::CopyText(record_.Domain, domain);
  // A size of 0 would cut every text into empty pieces.
  if (record_.Domain[0] == '\0') {
    Refuse(window_, kOperDomain, kNoDomain);
    return false;
  }
  if (sms_len < 1) {
    Refuse(window_, kOperSize, kNoSize);
    return false;
  }
  return true;
}

}  // namespace ui
