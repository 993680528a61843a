// The Settings page. The members mirror the configuration fields the page
// shows; every change is written through to the shared settings under their
// lock, so the worker's snapshot never sees half a text.
#include "ui/config_page.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/app_state.h"
#include "core/message_table.h"
#include "core/operators.h"
#include "core/text.h"
#include "platform/socket.h"
#include "scheduler/worker.h"
#include "ui/dialogs.h"
#include "ui/provider_dialog.h"
#include "ui/resource.h"

namespace ui {

namespace {

constexpr UINT_PTR kBusyTimer = 101;
constexpr UINT kBusyMs = 1000;
constexpr int kIntervalMax = 3600;  // the up-down control's range, minutes
constexpr int kSplitMax = 10;
// The largest interval in minutes whose seconds still fit CheckInterval.
constexpr int kIntervalTyped = INT_MAX / 60;
constexpr int kSplitTyped = INT_MAX;
constexpr char kExampleCentre[] = "0261730452";
// The characters each text field takes: what its registry value reads back
// (a read limit counts the terminating zero). Longer text could be typed
// and saved, and the next start would refuse the value.
constexpr size_t kServerChars = core::kLimitServer - 1;  // Pop3Server, Email
constexpr size_t kShortChars = core::kLimitShort - 1;    // Pop3Username, Nr, SmsGwNr
constexpr size_t kIntervalDigits = 8;                    // kIntervalTyped has eight
// SendType: delivery by a modem that dials a centre, and by a GSM modem,
// which sends through the SIM's own centre unless one is given.
constexpr int32_t kSendModem = 1;
constexpr int32_t kSendGsm = 2;
// The HTTP way: an SMS provider's API, a phone's gateway app, a push.
constexpr int32_t kSendHttp = 3;
constexpr char kOtherName[] = "Other";
// The one operator name the modem layout offers.
constexpr char kModemOperator[] = "GSM modem";
// And the HTTP layout's, with the text of its button.
constexpr char kHttpOperator[] = "SMS provider (HTTP)";
constexpr char kProviderButton[] = "Provider Settings...";
constexpr COLORREF kLinkColour = RGB(0, 0, 196);

// Writes to the shared configuration happen here only, under the lock.
template <typename F>
void WithSettings(F change) {
  core::LockSettings();
  change(core::SharedSettings());
  core::UnlockSettings();
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the default value of an open key as a text; the errors of the
// browser search.
LONG ReadDefaultText(HKEY key, char* out, DWORD size) {
  DWORD type = 0;
  DWORD bytes = size;
  LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_BADKEY;
  if (bytes >= size) bytes = size - 1;
  out[bytes] = '\0';
  return ERROR_SUCCESS;
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// A typed count: blanks, a sign and digits; no digits or a minus sign read
// as 0, and a count beyond any limit stops growing at the first digit too
// many.
long long CountValue(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
  }
  return negative ? 0 : value;
}

}  // namespace

size_t TrimText(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && IsBlank(text[n - 1])) --n;
  text[n] = '\0';
  size_t start = 0;
  while (start < n && IsBlank(text[start])) ++start;
  if (start > 0) std::memmove(text, text + start, n - start + 1);
  return n - start;
}

bool FindBrowser(char* path, size_t size, bool from_http_class) {
  if (size < MAX_PATH) return Fail(ERROR_INSUFFICIENT_BUFFER);
  char cls[MAX_PATH + 1] = "http";
  if (!from_http_class) {
    HKEY ext = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ".htm", 0, KEY_READ, &ext) != ERROR_SUCCESS &&
        RegOpenKeyExA(HKEY_CLASSES_ROOT, ".html", 0, KEY_READ, &ext) != ERROR_SUCCESS) {
      return Fail(ERROR_NO_ASSOCIATION);
    }
    LONG rc = ReadDefaultText(ext, cls, MAX_PATH);
    RegCloseKey(ext);
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
  }
  char key_name[MAX_PATH + 32];
  std::snprintf(key_name, sizeof key_name, "%s\\Shell\\Explore\\command", cls);
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, key_name, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    std::snprintf(key_name, sizeof key_name, "%s\\Shell\\open\\command", cls);
    rc = RegOpenKeyExA(HKEY_CLASSES_ROOT, key_name, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));
  }
  char command[MAX_PATH + 1];
  rc = ReadDefaultText(key, command, MAX_PATH);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Fail(static_cast<DWORD>(rc));

  const char* begin = command;
  size_t length = 0;
  if (command[0] == '"') {
    begin = command + 1;
    const char* close = std::strchr(begin, '"');
    if (close == nullptr) return Fail(ERROR_INVALID_NAME);
    length = static_cast<size_t>(close - begin);
  } else {
    const char* exe = std::strstr(command, ".exe ");
    if (exe == nullptr) return Fail(ERROR_INVALID_NAME);
    length = static_cast<size_t>(exe - command) + 4;
  }
  if (length > MAX_PATH - 1) length = MAX_PATH - 1;
  std::memcpy(path, begin, length);
  path[length] = '\0';
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(path, &found);
  if (h == INVALID_HANDLE_VALUE) {
    path[0] = '\0';
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  FindClose(h);
  return true;
}

CConfigPage::CConfigPage() {
  ReadConfig();
}

CConfigPage::~CConfigPage() = default;

void CConfigPage::ShowProtocol() {
  core::LockSettings();
  const bool imap = core::SharedSettings().config.MailProtocol == core::kProtocolImap;
  core::UnlockSettings();
  // The message table has no entry for the IMAP label.
  SetDlgItemTextA(window_, IDC_LABEL_SERVER, imap ? "&IMAP Server :" : core::Msg(9));
}

bool CConfigPage::ModemLayout() const {
  core::LockSettings();
  const int32_t way = core::SharedSettings().config.SendType;
  const bool modem = way == kSendModem || way == kSendGsm || way == kSendHttp;
  core::UnlockSettings();
  return modem;
}

bool CConfigPage::HttpLayout() const {
  core::LockSettings();
  const bool http = core::SharedSettings().config.SendType == kSendHttp;
  core::UnlockSettings();
  return http;
}

void CConfigPage::ReadConfig() {
  WithSettings([this](core::Settings& s) {
    core::Config& c = s.config;
    core::CopyText(server_, c.Pop3Server);
    core::CopyText(user_, c.Pop3Username);
    core::CopyText(password_, c.Pop3Password);
    core::CopyText(email_, c.Email);
    core::CopyText(number_, c.Nr);
    core::CopyText(operator_, c.OperatorName);
    // A dialling modem needs a centre, so an empty one shows the example;
    // for a GSM modem an empty centre means the SIM's own and stays empty.
    if (c.SmsGwNr[0] == '\0' && c.SendType != kSendGsm && c.SendType != kSendHttp) {
      core::CopyText(c.SmsGwNr, kExampleCentre);
    }
    core::CopyText(sms_centre_, c.SmsGwNr);
    interval_ = c.CheckInterval / 60;
    if (interval_ <= 0) interval_ = 1;
    split_ = c.FwOptSplit;
  });
  if (window_ == nullptr) return;
  if (!ModemLayout() && operators_.Handle() != nullptr) {
    SendMessageA(operators_.Handle(), CB_RESETCONTENT, 0, 0);
    core::OperatorList names;
    core::LockSettings();
    names = core::SharedSettings().operators;
    core::UnlockSettings();
    for (int i = 0; i < names.Count(); ++i) {
      SendMessageA(operators_.Handle(), CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(names.At(i).Name));
    }
    SendMessageA(operators_.Handle(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(core::Msg(137)));
  }
  LoadData();
}

// Ticks the default format's boxes from a copy of the shared settings and
// returns that copy.
core::Config CConfigPage::ShowFormat() {
  core::Config c;
  core::LockSettings();
  c = core::SharedSettings().config;
  core::UnlockSettings();
  CheckDlgButton(window_, IDC_FW_FROM, c.FwOptFrom != 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(window_, IDC_FW_SUBJ, c.FwOptSubj != 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(window_, IDC_FW_BODY, c.FwOptBody != 0 ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(window_, IDC_FW_DATE, c.FwOptDate != 0 ? BST_CHECKED : BST_UNCHECKED);
  return c;
}

bool CConfigPage::LoadData() {
  ShowProtocol();
  SetDlgItemTextA(window_, IDC_POP3_SERVER, server_);
  SetDlgItemTextA(window_, IDC_POP3_USER, user_);
  SetDlgItemTextA(window_, IDC_POP3_PASSWORD, password_);
  SetDlgItemTextA(window_, IDC_EMAIL, email_);
  SetDlgItemTextA(window_, IDC_NUMBER, number_);
  SetDlgItemTextA(window_, IDC_SMS_CENTRE, sms_centre_);
  SetDlgItemInt(window_, IDC_INTERVAL, static_cast<UINT>(interval_), FALSE);
  SetDlgItemInt(window_, IDC_SPLIT, static_cast<UINT>(split_), FALSE);
  const core::Config c = ShowFormat();
  CheckDlgButton(window_, IDC_RUN_MINIMIZED, c.RunMinimized != 0 ? BST_CHECKED : BST_UNCHECKED);
  if (!ModemLayout() && operators_.Handle() != nullptr) {
    const char* wanted = core::EqualNoCase(operator_, kOtherName) ? core::Msg(137) : operator_;
    LRESULT at = SendMessageA(operators_.Handle(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(wanted));
    SendMessageA(operators_.Handle(), CB_SETCURSEL, at == CB_ERR ? 0 : at, 0);
    PostMessageA(window_, WM_COMMAND, MAKEWPARAM(IDC_OPERATOR, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(operators_.Handle()));
  }
  return false;
}

bool CConfigPage::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowTextA(window_, core::Msg(7));
  static const struct {
    int id;
    int entry;
  } kTexts[] = {
      {IDC_GROUP_ACCOUNT, 8},     {IDC_LABEL_SERVER, 9},
      {IDC_CONNECTION, 10},       {IDC_LABEL_USER, 11},
      {IDC_LABEL_PASSWORD, 12},   {IDC_LABEL_EMAIL, 25},
      {IDC_SMTP_BUTTON, 19},      {IDC_LABEL_INTERVAL, 13},
      {IDC_LABEL_MINUTES, 14},    {IDC_CHECK_NOW, 15},
      {IDC_GROUP_FORWARD_TO, 16}, {IDC_LABEL_NUMBER, 18},
      {IDC_EXAMPLE_NUMBER, 20},   {IDC_LABEL_OPERATOR, 22},
      {IDC_OPERATOR_BUTTON, 17},  {IDC_LABEL_SMS_CENTRE, 24},
      {IDC_EXAMPLE_CENTRE, 21},   {IDC_GROUP_FORWARD_WHAT, 29},
      {IDC_FW_FROM, 30},          {IDC_FW_SUBJ, 31},
      {IDC_FW_BODY, 32},          {IDC_FW_DATE, 33},
      {IDC_LABEL_SPLIT, 34},      {IDC_LABEL_SMS, 35},
      {IDC_FILTER, 36},           {IDC_HOME_PAGE, 38},
      {IDC_RUN_MINIMIZED, 40},    {IDCANCEL, 3},
  };
  for (const auto& t : kTexts) SetDlgItemTextA(window_, t.id, core::Msg(t.entry));
  ShowProtocol();
  SendDlgItemMessageA(window_, IDC_INTERVAL_SPIN, UDM_SETRANGE32, 1, kIntervalMax);
  static const struct {
    int id;
    size_t chars;
  } kLimits[] = {
      {IDC_POP3_SERVER, kServerChars},
      {IDC_POP3_USER, kShortChars},
      {IDC_POP3_PASSWORD, core::kMaxPassword},
      {IDC_EMAIL, kServerChars},
      {IDC_NUMBER, kShortChars},
      {IDC_SMS_CENTRE, kShortChars},
      {IDC_INTERVAL, kIntervalDigits},
      {IDC_SPLIT, kCountDigits},
  };
  for (const auto& l : kLimits) LimitField(window_, l.id, l.chars);
  operators_.AttachDlgItem(window_, IDC_OPERATOR);
  const bool modem = ModemLayout();
  const bool http = HttpLayout();
  if (modem) {
    SendMessageA(operators_.Handle(), CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(http ? kHttpOperator : kModemOperator));
    SendMessageA(operators_.Handle(), CB_SETCURSEL, 0, 0);
  }
  ShowFormat();
  SendDlgItemMessageA(window_, IDC_SPLIT_SPIN, UDM_SETRANGE32, 1, kSplitMax);
  SetTimer(window_, kBusyTimer, kBusyMs, nullptr);
  if (modem) {
    SetDlgItemTextA(window_, IDC_OPERATOR_BUTTON, core::Msg(23));
    for (int id : {IDC_LABEL_EMAIL, IDC_EMAIL, IDC_SMTP_BUTTON}) {
      ShowWindow(GetDlgItem(window_, id), SW_HIDE);
    }
    for (int id : {IDC_LABEL_SMS_CENTRE, IDC_SMS_CENTRE, IDC_EXAMPLE_CENTRE, IDC_OPERATOR_BUTTON}) {
      ShowWindow(GetDlgItem(window_, id), SW_SHOW);
    }
  }
  if (http) {
    // A provider needs no SMS centre; its own settings hold all it needs.
    SetDlgItemTextA(window_, IDC_OPERATOR_BUTTON, kProviderButton);
    for (int id : {IDC_LABEL_SMS_CENTRE, IDC_SMS_CENTRE, IDC_EXAMPLE_CENTRE}) {
      ShowWindow(GetDlgItem(window_, id), SW_HIDE);
    }
  }
  if (!FindBrowser(browser_, sizeof browser_, true) &&
      !FindBrowser(browser_, sizeof browser_, false)) {
    browser_[0] = '\0';
  }
  return false;
}

bool CConfigPage::PreTranslateMessage(MSG* msg) {
  if (window_ == nullptr) return false;
  // A letter typed on a focused button or check box would be taken as the
  // mnemonic of a control and toggle a box the user never meant: on the
  // page a mnemonic needs Alt. Keys of its own (Space) come as key-downs.
  if (msg->message == WM_CHAR && IsChild(window_, msg->hwnd)) {
    char cls[16] = {};
    GetClassNameA(msg->hwnd, cls, sizeof cls);
    if (lstrcmpiA(cls, "Button") == 0) return true;
  }
  // Alt+letter while the focus is outside the page (the tab strip): the
  // page's mnemonics still answer, as the page is what the user sees.
  if (msg->message == WM_SYSCHAR && msg->hwnd != window_ && !IsChild(window_, msg->hwnd)) {
    MSG own = *msg;
    own.hwnd = window_;
    return CDialog::PreTranslateMessage(&own);
  }
  return CDialog::PreTranslateMessage(msg);
}

void CConfigPage::OnClose() {
  KillTimer(window_, kBusyTimer);
  CDialog::OnClose();
}

void CConfigPage::StoreText(int id, int notification, char* member, size_t member_size,
                            size_t limit, char* field, size_t field_size) {
  char text[core::kMaxPassword + 2];
  if (limit + 1 > sizeof text) limit = sizeof text - 1;
  GetDlgItemTextA(window_, id, text, static_cast<int>(limit + 1));
  TrimText(text);
  core::CopyText(member, member_size, text);
  WithSettings([&](core::Settings&) { core::CopyText(field, field_size, text); });
  if (notification == EN_KILLFOCUS) SetDlgItemTextA(window_, id, text);
}

int CConfigPage::StoreNumber(int id, int notification, int largest) {
  char text[32] = {};
  GetDlgItemTextA(window_, id, text, sizeof text);
  long long value = CountValue(text);
  if (value <= 0) value = 1;
  if (value > largest) value = largest;
  if (notification == EN_KILLFOCUS) SetDlgItemInt(window_, id, static_cast<UINT>(value), FALSE);
  return static_cast<int>(value);
}

void CConfigPage::OnOperatorChange() {
  char text[core::kLimitShort + 1] = {};
  GetWindowTextA(operators_.Handle(), text, sizeof text);
  core::CopyText(operator_, text);
  const bool other = std::strcmp(text, core::Msg(137)) == 0;
  WithSettings([&](core::Settings& s) {
    core::CopyText(s.config.OperatorName, other ? kOtherName : text);
    // The operator in use follows the selection at once.
    core::SelectOperator(s);
  });
  HWND button = GetDlgItem(window_, IDC_OPERATOR_BUTTON);
  if (other) {
    ShowWindow(button, SW_SHOW);
  } else if (!ModemLayout()) {
    ShowWindow(button, SW_HIDE);
  }
}

void CConfigPage::OpenHomePage() {
  if (browser_[0] == '\0') return;
  // The browser is started by its path with the address as its one
  // argument: no command line is built from registry text for the system
  // to split again.
  char command[MAX_PATH * 2 + 8];
  std::snprintf(command, sizeof command, "\"%s\" %s", browser_, core::Msg(38));
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(browser_, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

bool CConfigPage::OnCommand(WPARAM wparam, LPARAM) {
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  const bool text_event = code == EN_CHANGE || code == EN_KILLFOCUS;
  core::Config& c = core::SharedSettings().config;  // written only under the lock
  switch (id) {
    case IDC_POP3_SERVER:
      if (text_event)
        StoreText(id, code, server_, sizeof server_, kServerChars, c.Pop3Server,
                  sizeof c.Pop3Server);
      return text_event;
    case IDC_POP3_USER:
      if (text_event)
        StoreText(id, code, user_, sizeof user_, kShortChars, c.Pop3Username,
                  sizeof c.Pop3Username);
      return text_event;
    case IDC_POP3_PASSWORD:
      // The whole stored password: a cut one would be written back.
      if (text_event)
        StoreText(id, code, password_, sizeof password_, core::kMaxPassword, c.Pop3Password,
                  sizeof c.Pop3Password);
      return text_event;
    case IDC_EMAIL:
      if (code == EN_SETFOCUS) {
        if (email_[0] == '\0' && user_[0] != '\0' && server_[0] != '\0') {
          // The address names the mail domain: a ":port" of the server
          // setting belongs to the connection, not to the address.
          std::string host;
          uint16_t port = 0;
          plat::SplitHostPort(server_, 0, &host, &port);
          core::FormatText(email_, sizeof email_, "%s@%s", user_, host.c_str());
          SetDlgItemTextA(window_, IDC_EMAIL, email_);
        }
        return true;
      }
      if (text_event) {
        StoreText(id, code, email_, sizeof email_, kServerChars, c.Email, sizeof c.Email);
        if (code == EN_KILLFOCUS) {
          SendDlgItemMessageA(window_, IDC_EMAIL, EM_SETSEL, 0, -1);
          InvalidateRect(GetDlgItem(window_, IDC_EMAIL), nullptr, TRUE);
        }
      }
      return text_event;
    case IDC_NUMBER:
      if (text_event) StoreText(id, code, number_, sizeof number_, kShortChars, c.Nr, sizeof c.Nr);
      return text_event;
    case IDC_SMS_CENTRE:
      if (text_event)
        StoreText(id, code, sms_centre_, sizeof sms_centre_, kShortChars, c.SmsGwNr,
                  sizeof c.SmsGwNr);
      return text_event;
    case IDC_INTERVAL:
      if (text_event) {
        interval_ = StoreNumber(id, code, kIntervalTyped);
        WithSettings([this](core::Settings& s) { s.config.CheckInterval = interval_ * 60; });
      }
      return text_event;
    case IDC_SPLIT:
      if (text_event) {
        split_ = StoreNumber(id, code, kSplitTyped);
        WithSettings([this](core::Settings& s) { s.config.FwOptSplit = split_; });
      }
      return text_event;
    case IDC_FW_FROM:
    case IDC_FW_SUBJ:
    case IDC_FW_BODY:
    case IDC_FW_DATE:
    case IDC_RUN_MINIMIZED: {
      const int32_t on = IsDlgButtonChecked(window_, id) == BST_CHECKED ? 1 : 0;
      WithSettings([id, on](core::Settings& s) {
        core::Config& k = s.config;
        int32_t* field = id == IDC_FW_FROM   ? &k.FwOptFrom
                         : id == IDC_FW_SUBJ ? &k.FwOptSubj
                         : id == IDC_FW_BODY ? &k.FwOptBody
                         : id == IDC_FW_DATE ? &k.FwOptDate
                                             : &k.RunMinimized;
        *field = on;
      });
      return true;
    }
    case IDC_OPERATOR:
      if (code == CBN_SELCHANGE) OnOperatorChange();
      return code == CBN_SELCHANGE;
    case IDC_CHECK_NOW:
      EnableWindow(GetDlgItem(window_, IDC_CHECK_NOW), FALSE);
      scheduler::RequestCheck();
      return true;
    case IDC_CONNECTION:
      RunConnectionSettings(window_);
      ShowProtocol();
      SetFocus(window_);
      return true;
    case IDC_SMTP_BUTTON: {
      char server[core::kLimitServer + 1];
      core::LockSettings();
      core::CopyText(server, core::SharedSettings().config.SmtpServer);
      core::UnlockSettings();
      if (RunSmtpSettings(window_, server) == IDOK) {
        WithSettings([&server](core::Settings& s) { core::CopyText(s.config.SmtpServer, server); });
      }
      SetFocus(window_);
      return true;
    }
    case IDC_OPERATOR_BUTTON:
      if (HttpLayout()) {
        RunProviderSettings(window_);
      } else if (ModemLayout()) {
        RunModemSettings(window_);
      } else {
        core::OperatorInfo op;
        core::LockSettings();
        op = core::SharedSettings().config.CustomOperator;
        core::UnlockSettings();
        if (RunOperatorProperties(window_, &op) == IDOK) {
          WithSettings([&op](core::Settings& s) {
            s.config.CustomOperator = op;
            core::SelectOperator(s);
          });
        }
      }
      SetFocus(window_);
      return true;
    case IDC_FILTER:
      RunMessageFilter(window_);
      SetFocus(window_);
      return true;
    case IDC_LIMITS_BUTTON:
      RunLimits(window_);
      SetFocus(window_);
      return true;
    case IDC_HOME_PAGE:
      if (code == STN_CLICKED) OpenHomePage();
      return true;
    default:
      return false;
  }
}

INT_PTR CConfigPage::DialogProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == kBusyTimer) {
    EnableWindow(GetDlgItem(window_, IDC_CHECK_NOW), core::App().Busy.load() == 0);
    return 0;
  }
  if (message == WM_CTLCOLORSTATIC &&
      reinterpret_cast<HWND>(lparam) == GetDlgItem(window_, IDC_HOME_PAGE) && browser_[0] != '\0') {
    HDC dc = reinterpret_cast<HDC>(wparam);
    SetTextColor(dc, kLinkColour);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
  }
  return 0;
}

}  // namespace ui
