// The sign-in rows of the Connection Settings and SMTP Settings dialogs:
// how the connection logs in (a password, or OAuth with Microsoft, Google
// or another provider), the client ID of the user's own app registration,
// "Sign in..." with its waiting dialog, the signed-in account and "Sign
// out". The tokens are stored by the sign-in itself and never shown.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "core/config.h"
#include "core/oauth_flow.h"
#include "core/oauth_token.h"
#include "ui/framework.h"

namespace ui {

// The controls of one dialog's sign-in rows.
struct SignInIds {
  int group, login_label, login, client_label, client, sign_in, sign_out, account;
};
extern const SignInIds kMailboxSignIn;  // Connection Settings, 1260-1267
extern const SignInIds kGatewaySignIn;  // SMTP Settings, 1268-1275

class CSignInRows {
 public:
  CSignInRows(core::OAuthLink link, const SignInIds& ids) : link_(link), ids_(ids) {}
  // From the configuration (the dialog's constructor, under the lock).
  void Copy(const core::Config& c);
  // Texts, the login list and the account line (OnInitDialog).
  void Init(HWND dialog);
  // Sign in..., Sign out and a change of the login; true when handled.
  bool OnCommand(HWND dialog, WPARAM wparam);
  // The controls into the fields; then the fields into a configuration.
  void Save(HWND dialog);
  void Store(core::Config& c) const;

 private:
  void Enable(HWND dialog) const;
  void ShowAccount(HWND dialog) const;
  void SignIn(HWND dialog);
  void SignOut(HWND dialog);
  // The shared configuration with this dialog's sign-in values.
  core::Config Current() const;

  core::OAuthLink link_;
  SignInIds ids_;
  int32_t login_ = core::kLoginPassword;
  int32_t provider_ = core::kProviderMicrosoft;
  char client_id_[core::kLimitOAuthText + 1] = {};
};

// "Sign In" (template 371): opens the system's browser at the provider's
// page, shows the address (for a browser that did not open) and waits for
// the redirect on a thread of its own, with a Cancel that ends the wait.
// DoModal answers IDOK when signed in, IDABORT when the sign-in failed and
// IDCANCEL when cancelled; outcome() tells which account or why not.
class CSignInWaitDialog : public CDialog {
 public:
  CSignInWaitDialog(HWND parent, const core::Config& c, core::OAuthLink link);
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override;
  void OnClose() override { OnCancel(); }
  INT_PTR DialogProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  ~CSignInWaitDialog() override = default;

  const core::SignInOutcome& outcome() const { return outcome_; }

 private:
  static uint32_t Wait(void* self);

  core::Config config_;
  core::OAuthLink link_;
  core::BrowserSignIn flow_;
  core::SignInOutcome outcome_;
  std::atomic<int32_t> cancel_{0};
  std::atomic<int32_t> done_{0};
  bool waiting_ = false;  // the thread runs; the dialog stays until it ends
};

// Opens address in the registered web browser (the one the page's
// home-page link starts), the address as its one argument.
bool OpenInBrowser(const std::string& address);

}  // namespace ui
