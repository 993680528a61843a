// The Provider Settings dialog (template 370). The values are copied from
// the shared settings when it is made, so Cancel, Escape and the close box
// change nothing; OK writes them back under the settings' lock and saves.
#include "ui/provider_dialog.h"

#include <string>

#include "core/text.h"
#include "delivery/http_presets.h"
#include "delivery/http_sender.h"
#include "ui/config_page.h"
#include "ui/resource.h"
#include "ui/settings_dialogs.h"

namespace ui {

namespace {

template <typename F>
void WithShared(F use) {
  core::LockSettings();
  use(core::SharedSettings());
  core::UnlockSettings();
}

// The fields each provider may use, with their controls.
struct FieldControls {
  int label;
  int edit;
};
constexpr FieldControls kAccount = {IDC_HTTP_ACCOUNT_LABEL, IDC_HTTP_ACCOUNT};
constexpr FieldControls kToken = {IDC_HTTP_TOKEN_LABEL, IDC_HTTP_TOKEN};
constexpr FieldControls kSender = {IDC_HTTP_SENDER_LABEL, IDC_HTTP_SENDER};
constexpr int kGenericControls[] = {
    IDC_HTTP_METHOD_LABEL, IDC_HTTP_METHOD, IDC_HTTP_HEADERS_LABEL, IDC_HTTP_HEADERS,
    IDC_HTTP_BODY_LABEL,   IDC_HTTP_BODY,   IDC_HTTP_SUCCESS_LABEL, IDC_HTTP_SUCCESS,
};

void Show(HWND dialog, int id, bool on) {
  ShowWindow(GetDlgItem(dialog, id), on ? SW_SHOW : SW_HIDE);
}

// The field's text as typed, cut to what the setting holds; blanks at its
// ends go, except in the token, which is taken as it is.
template <size_t N>
void ReadField(HWND dialog, int id, char (&out)[N], bool trim = true) {
  std::string text(N + 1, '\0');
  GetDlgItemTextA(dialog, id, &text[0], static_cast<int>(text.size()));
  if (trim) TrimText(&text[0]);
  core::CopyText(out, text.c_str());
  SecureZeroMemory(&text[0], text.size());
}

int SelectedProvider(HWND dialog) {
  LRESULT at = SendDlgItemMessageA(dialog, IDC_HTTP_PROVIDER, CB_GETCURSEL, 0, 0);
  return at == CB_ERR ? 0 : static_cast<int>(at);
}

}  // namespace

CProviderSettingsDialog::CProviderSettingsDialog(HWND parent)
    : CDialog(IDD_PROVIDER_SETTINGS, parent) {
  WithShared([this](core::Settings& s) { config_ = s.config; });
}

CProviderSettingsDialog::~CProviderSettingsDialog() {
  SecureZeroMemory(config_.HttpToken, sizeof config_.HttpToken);
  SecureZeroMemory(config_.Pop3Password, sizeof config_.Pop3Password);
  SecureZeroMemory(config_.SmtpPassword, sizeof config_.SmtpPassword);
  SecureZeroMemory(config_.GsmPin, sizeof config_.GsmPin);
}

bool CProviderSettingsDialog::OnInitDialog() {
  HWND list = GetDlgItem(window_, IDC_HTTP_PROVIDER);
  for (int i = 0; i < delivery::kHttpProviderCount; ++i) {
    SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(delivery::ProviderInfoAt(i).name));
  }
  delivery::HttpProvider id = delivery::HttpProvider::kTwilio;
  delivery::FindProvider(config_.HttpProvider, &id);
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(static_cast<int>(id)), 0);
  SendDlgItemMessageA(window_, IDC_HTTP_URL, EM_LIMITTEXT, core::kLimitHttpUrl, 0);
  SendDlgItemMessageA(window_, IDC_HTTP_HEADERS, EM_LIMITTEXT, core::kLimitHttpTemplate, 0);
  SendDlgItemMessageA(window_, IDC_HTTP_BODY, EM_LIMITTEXT, core::kLimitHttpTemplate, 0);
  SendDlgItemMessageA(window_, IDC_HTTP_TOKEN, EM_LIMITTEXT, core::kMaxPassword, 0);
  CDialog::OnInitDialog();
  ShowProvider();
  return true;
}

bool CProviderSettingsDialog::LoadData() {
  SetDlgItemTextA(window_, IDC_HTTP_ACCOUNT, config_.HttpAccount);
  SetDlgItemTextA(window_, IDC_HTTP_TOKEN, config_.HttpToken);
  SetDlgItemTextA(window_, IDC_HTTP_SENDER, config_.HttpSender);
  SetDlgItemTextA(window_, IDC_HTTP_URL, config_.HttpUrl);
  SetDlgItemTextA(window_, IDC_HTTP_METHOD, config_.HttpMethod);
  SetDlgItemTextA(window_, IDC_HTTP_HEADERS, config_.HttpHeaders);
  SetDlgItemTextA(window_, IDC_HTTP_BODY, config_.HttpBody);
  SetDlgItemTextA(window_, IDC_HTTP_SUCCESS, config_.HttpSuccess);
  return false;
}

void CProviderSettingsDialog::ShowProvider() {
  const delivery::HttpProviderInfo& p = delivery::ProviderInfoAt(SelectedProvider(window_));
  const struct {
    FieldControls controls;
    const char* label;
  } fields[] = {{kAccount, p.account}, {kToken, p.token}, {kSender, p.sender}};
  for (const auto& f : fields) {
    Show(window_, f.controls.label, f.label != nullptr);
    Show(window_, f.controls.edit, f.label != nullptr);
    if (f.label != nullptr) {
      SetDlgItemTextA(window_, f.controls.label, (std::string(f.label) + " :").c_str());
    }
  }
  const bool generic = p.id == delivery::HttpProvider::kGeneric;
  for (int id : kGenericControls) Show(window_, id, generic);
  std::string note = std::string("API: ") + p.version;
  std::string note2 = p.url[0] != '\0' ? std::string("An empty URL is ") + p.url
                                       : std::string("The URL is the server's own address.");
  if (generic) {
    note = "In URL and body: {number} {text} {sender} {token}";
    note2 = "Header lines are joined by |";
  }
  SetDlgItemTextA(window_, IDC_HTTP_NOTE, note.c_str());
  SetDlgItemTextA(window_, IDC_HTTP_NOTE2, note2.c_str());
  SetDlgItemTextA(window_, IDC_HTTP_RESULT, "");
}

void CProviderSettingsDialog::ReadFields(core::Config* c) {
  const delivery::HttpProviderInfo& p = delivery::ProviderInfoAt(SelectedProvider(window_));
  core::CopyText(c->HttpProvider, p.key);
  ReadField(window_, IDC_HTTP_ACCOUNT, c->HttpAccount);
  // A token or password is taken as typed: blanks may belong to it.
  ReadField(window_, IDC_HTTP_TOKEN, c->HttpToken, false);
  ReadField(window_, IDC_HTTP_SENDER, c->HttpSender);
  ReadField(window_, IDC_HTTP_URL, c->HttpUrl);
  ReadField(window_, IDC_HTTP_METHOD, c->HttpMethod);
  ReadField(window_, IDC_HTTP_HEADERS, c->HttpHeaders);
  ReadField(window_, IDC_HTTP_BODY, c->HttpBody, false);
  ReadField(window_, IDC_HTTP_SUCCESS, c->HttpSuccess);
}

bool CProviderSettingsDialog::SaveData() {
  ReadFields(&config_);
  return true;
}

void CProviderSettingsDialog::SendTest() {
  // The test goes out with the values as typed, to the number the page
  // holds now, without saving anything.
  core::Config c;
  WithShared([&c](core::Settings& s) { c = s.config; });
  ReadFields(&c);
  SetDlgItemTextA(window_, IDC_HTTP_RESULT, "Sending...");
  UpdateWindow(GetDlgItem(window_, IDC_HTTP_RESULT));
  HCURSOR before = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  std::string result;
  delivery::HttpSendTest(c, &result);
  SetCursor(before);
  SecureZeroMemory(c.HttpToken, sizeof c.HttpToken);
  SetDlgItemTextA(window_, IDC_HTTP_RESULT, result.c_str());
}

bool CProviderSettingsDialog::OnCommand(WPARAM wparam, LPARAM lparam) {
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  if (id == IDC_HTTP_PROVIDER && code == CBN_SELCHANGE) {
    ShowProvider();
    return true;
  }
  if (id == IDC_HTTP_TEST && code == BN_CLICKED) {
    SendTest();
    return true;
  }
  return CDialog::OnCommand(wparam, lparam);
}

void CProviderSettingsDialog::OnOK() {
  if (!SaveData()) return;
  WithShared([this](core::Settings& s) {
    core::Config& c = s.config;
    core::CopyText(c.HttpProvider, config_.HttpProvider);
    core::CopyText(c.HttpAccount, config_.HttpAccount);
    core::CopyText(c.HttpToken, config_.HttpToken);
    core::CopyText(c.HttpSender, config_.HttpSender);
    core::CopyText(c.HttpUrl, config_.HttpUrl);
    core::CopyText(c.HttpMethod, config_.HttpMethod);
    core::CopyText(c.HttpHeaders, config_.HttpHeaders);
    core::CopyText(c.HttpBody, config_.HttpBody);
    core::CopyText(c.HttpSuccess, config_.HttpSuccess);
  });
  // A provider that asked to wait is asked again with new settings.
  delivery::ResetHttpSender();
  SaveSharedSettings();
  EndDialog(window_, IDOK);
}

INT_PTR RunProviderSettings(HWND parent) {
  CProviderSettingsDialog dialog(parent);
  return dialog.DoModal();
}

}  // namespace ui
