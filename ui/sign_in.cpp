// The sign-in rows and the waiting dialog. The sign-in runs on a thread of
// its own so the dialog stays responsive; the dialog polls it with a timer
// and does not close before the thread has ended, since the thread works
// on the dialog's objects.
#include "ui/sign_in.h"

#include <string>
#include <vector>

#include "core/text.h"
#include "platform/thread.h"
#include "ui/config_page.h"
#include "ui/resource.h"

namespace ui {

const SignInIds kMailboxSignIn = {1260, 1261, 1262, 1263, 1264, 1265, 1266, 1267};
const SignInIds kGatewaySignIn = {1268, 1269, 1270, 1271, 1272, 1273, 1274, 1275};

namespace {

// The waiting dialog's controls.
enum : int { kWaitText = 1276, kWaitState = 1277, kWaitAddress = 1278 };
constexpr UINT_PTR kPollTimer = 1;
constexpr UINT kPollMs = 100;
constexpr uint32_t kWaitStack = 64 * 1024;
constexpr char kCaption[] = "Tellurio!";

// The login list: a password, or OAuth with a provider (the item data is
// the provider, -1 for the password).
struct LoginItem {
  const char* text;
  int32_t provider;
};
constexpr LoginItem kLogins[] = {
    {"Password", -1},
    {"OAuth: Microsoft", core::kProviderMicrosoft},
    {"OAuth: Google", core::kProviderGoogle},
    {"OAuth: other provider", core::kProviderOther},
};

}  // namespace

bool OpenInBrowser(const std::string& address) {
  char browser[MAX_PATH + 1] = {};
  if (!FindBrowser(browser, sizeof browser, true) && !FindBrowser(browser, sizeof browser, false)) {
    return false;
  }
  // The browser by its path and the address as its one argument, as the
  // home-page link starts it: nothing from the registry is run as a
  // command line.
  std::string line = std::string("\"") + browser + "\" " + address;
  std::vector<char> command(line.begin(), line.end());
  command.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(browser, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// ---- The rows

void CSignInRows::Copy(const core::Config& c) {
  const core::OAuthSettings& o = core::OAuthOf(c, link_);
  login_ = o.Login == core::kLoginOAuth ? core::kLoginOAuth : core::kLoginPassword;
  provider_ = o.Provider;
  core::CopyText(client_id_, o.ClientId);
}

void CSignInRows::Init(HWND dialog) {
  SetDlgItemTextA(dialog, ids_.group, "Sign-in");
  SetDlgItemTextA(dialog, ids_.login_label, "&Login :");
  SetDlgItemTextA(dialog, ids_.client_label, "Cl&ient ID :");
  SetDlgItemTextA(dialog, ids_.sign_in, "Si&gn in...");
  SetDlgItemTextA(dialog, ids_.sign_out, "Sign &out");
  HWND list = GetDlgItem(dialog, ids_.login);
  SendMessageA(list, CB_RESETCONTENT, 0, 0);
  const int32_t wanted = login_ == core::kLoginOAuth ? provider_ : -1;
  LRESULT select = 0;
  for (const LoginItem& item : kLogins) {
    LRESULT at = SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text));
    if (at < 0) continue;
    SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(at), item.provider);
    if (item.provider == wanted) select = at;
  }
  SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(select), 0);
  SendDlgItemMessageA(dialog, ids_.client, EM_LIMITTEXT, core::kLimitOAuthText, 0);
  SetDlgItemTextA(dialog, ids_.client, client_id_);
  Enable(dialog);
  ShowAccount(dialog);
}

void CSignInRows::Save(HWND dialog) {
  LRESULT at = SendDlgItemMessageA(dialog, ids_.login, CB_GETCURSEL, 0, 0);
  if (at != CB_ERR) {
    const auto provider = static_cast<int32_t>(
        SendDlgItemMessageA(dialog, ids_.login, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
    login_ = provider < 0 ? core::kLoginPassword : core::kLoginOAuth;
    if (provider >= 0) provider_ = provider;
  }
  GetDlgItemTextA(dialog, ids_.client, client_id_, sizeof client_id_);
  TrimText(client_id_);
}

void CSignInRows::Store(core::Config& c) const {
  core::OAuthSettings& o = core::OAuthOf(c, link_);
  o.Login = login_;
  o.Provider = provider_;
  core::CopyText(o.ClientId, client_id_);
}

core::Config CSignInRows::Current() const {
  core::Settings s;
  core::TakeSnapshot(&s);
  Store(s.config);
  return s.config;
}

void CSignInRows::Enable(HWND dialog) const {
  LRESULT at = SendDlgItemMessageA(dialog, ids_.login, CB_GETCURSEL, 0, 0);
  const bool oauth = at != CB_ERR && SendDlgItemMessageA(dialog, ids_.login, CB_GETITEMDATA,
                                                         static_cast<WPARAM>(at), 0) >= 0;
  for (int id : {ids_.client_label, ids_.client, ids_.sign_in}) {
    EnableWindow(GetDlgItem(dialog, id), oauth ? TRUE : FALSE);
  }
}

void CSignInRows::ShowAccount(HWND dialog) const {
  core::OAuthTokens t;
  std::string text;
  bool signed_in = false;
  switch (core::LoadTokens(Current(), link_, &t)) {
    case core::TokenLoad::kOk:
      signed_in = true;
      text = t.account.empty() ? "Signed in" : "Signed in as " + t.account;
      break;
    case core::TokenLoad::kNone:
      text = "Not signed in";
      break;
    case core::TokenLoad::kUnreadable:
      signed_in = true;  // what cannot be read can still be removed
      text = "The sign-in cannot be read: sign in again";
      break;
  }
  std::fill(t.access_token.begin(), t.access_token.end(), '\0');
  std::fill(t.refresh_token.begin(), t.refresh_token.end(), '\0');
  SetDlgItemTextA(dialog, ids_.account, text.c_str());
  EnableWindow(GetDlgItem(dialog, ids_.sign_out), signed_in ? TRUE : FALSE);
}

void CSignInRows::SignIn(HWND dialog) {
  Save(dialog);
  CSignInWaitDialog wait(dialog, Current(), link_);
  const INT_PTR end = wait.DoModal();
  if (end == IDABORT) {
    const std::string text = "The sign-in did not succeed: " + wait.outcome().failure;
    MessageBoxA(dialog, text.c_str(), kCaption, MB_OK | MB_ICONWARNING);
  }
  ShowAccount(dialog);
}

void CSignInRows::SignOut(HWND dialog) {
  if (!core::SignOut(Current(), link_)) {
    MessageBoxA(dialog, "The sign-in could not be removed from the data folder.", kCaption,
                MB_OK | MB_ICONWARNING);
  }
  ShowAccount(dialog);
}

bool CSignInRows::OnCommand(HWND dialog, WPARAM wparam) {
  const int id = LOWORD(wparam);
  const int code = HIWORD(wparam);
  if (id == ids_.login && code == CBN_SELCHANGE) {
    Enable(dialog);
    return true;
  }
  if (code != BN_CLICKED) return false;
  if (id == ids_.sign_in) {
    SignIn(dialog);
    return true;
  }
  if (id == ids_.sign_out) {
    SignOut(dialog);
    return true;
  }
  return false;
}

// ---- The waiting dialog

CSignInWaitDialog::CSignInWaitDialog(HWND parent, const core::Config& c, core::OAuthLink link)
    : CDialog(IDD_SIGN_IN, parent), config_(c), link_(link) {}

uint32_t CSignInWaitDialog::Wait(void* self) {
  auto* d = static_cast<CSignInWaitDialog*>(self);
  d->outcome_ = d->flow_.Finish([d] { return d->cancel_.load() != 0; });
  d->done_.store(1);
  return 0;
}

bool CSignInWaitDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  SetDlgItemTextA(window_, kWaitText,
                  "Sign in at the provider's page in your web browser and allow Tellurio to use "
                  "the account. This window closes by itself.");
  std::string failure;
  if (!flow_.Start(config_, link_, &failure)) {
    outcome_.failure = failure;
    EndDialog(window_, IDABORT);
    return true;
  }
  SetDlgItemTextA(window_, kWaitAddress, flow_.address().c_str());
  SetDlgItemTextA(window_, kWaitState,
                  OpenInBrowser(flow_.address())
                      ? "Waiting for the browser ..."
                      : "No browser could be opened: open this address yourself.");
  if (!plat::StartThread(Wait, this, kWaitStack)) {
    outcome_.failure = "the sign-in could not be started";
    EndDialog(window_, IDABORT);
    return true;
  }
  waiting_ = true;
  SetTimer(window_, kPollTimer, kPollMs, nullptr);
  // The address shows from its start, and Cancel has the focus.
  SendDlgItemMessageA(window_, kWaitAddress, EM_SETSEL, 0, 0);
  SetFocus(GetDlgItem(window_, IDCANCEL));
  return false;
}

void CSignInWaitDialog::OnCancel() {
  if (!waiting_) {
    EndDialog(window_, IDCANCEL);
    return;
  }
  // The thread ends within a moment; the timer then closes the dialog.
  cancel_.store(1);
  SetDlgItemTextA(window_, kWaitState, "Cancelling ...");
  EnableWindow(GetDlgItem(window_, IDCANCEL), FALSE);
}

INT_PTR CSignInWaitDialog::DialogProc(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TIMER && wparam == kPollTimer) {
    if (done_.load() != 0) {
      KillTimer(window_, kPollTimer);
      waiting_ = false;
      EndDialog(window_, cancel_.load() != 0 ? IDCANCEL : outcome_.ok ? IDOK : IDABORT);
    }
    return TRUE;
  }
  return CDialog::DialogProc(message, wparam, lparam);
}

}  // namespace ui
