// "Sign in..." of the Connection Settings and SMTP Settings as a user meets
// it: Tellurio.exe under Wine opens the registered web browser (here a
// stand-in that plays the user at the run's own authorization server) with
// the authorization address, waits in the "Sign In" dialog with its Cancel,
// and shows the signed-in account; OK keeps the login kind and client ID.
// The tokens are in the data folder, encrypted, and nowhere in the registry.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/oauth_token.h"
#include "core/text.h"
#include "dialog_driver.h"
#include "layouts.h"
#include "platform/secrets.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "ui/driver.h"

namespace {

enum : int {
  kLogin = 1262,
  kClientId = 1264,
  kSignIn = 1265,
  kSignOut = 1266,
  kAccount = 1267,
  kGatewayLogin = 1270,
  kGatewayClientId = 1272,
  kGatewaySignIn = 1273,
  kGatewayAccount = 1275,
  kWaitState = 1277,
  kWaitAddress = 1278,
};
constexpr int kOtherProvider = 3;  // the login list's "OAuth: other provider"

int32_t Number(const char* name) {
  DWORD v = 0;
  return uitest::ReadDword(name, &v) ? static_cast<int32_t>(v) : -1;
}

std::string ServerPort() {
  std::string v =
      testutil::ReadFile(testutil::HostPath(testutil::TlsState() + "/peers/oauth/port"));
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// The endpoints of the run's authorization server for both connections.
std::string EndpointValues() {
  const std::string base = "https://localhost:" + ServerPort();
  std::string values;
  for (const char* p : {"Pop3", "Smtp"}) {
    values += std::string("\"") + p + "OAuthAuthorizeUrl\"=\"" + base + "/authorize\"\r\n\"" + p +
              "OAuthTokenUrl\"=\"" + base + "/token\"\r\n\"" + p +
              "OAuthScopes\"=\"mail offline_access\"\r\n";
  }
  return values;
}

class SignInDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testutil::TlsState().empty()) GTEST_SKIP() << "TELLURIO_TLS not set";
    ASSERT_TRUE(testutil::TrustAuthority(testutil::TlsState() + "/ca/ca.pem"));
  }

  // The stand-in browser in the program's folder, playing user.
  static std::string Browser(const uitest::Program& p, const std::string& user) {
    const std::string browser = p.folder() + "\\browser.exe";
    CopyFileA(
        testutil::HostPath(std::string(TELLURIO_BINARY_DIR) + "/tests/dialogs_browser.exe").c_str(),
        browser.c_str(), FALSE);
    testutil::WriteFile(p.folder() + "\\user.txt", user);
    return browser;
  }

  static void SetText(HWND dialog, int id, const char* text) {
    SendMessageA(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
  }
};

TEST_F(SignInDialog, MailboxSignsInThroughTheBrowserAndShowsTheAccount) {
  uitest::Program p(dlgtest::kGatewayOperators);
  const std::string browser = Browser(p, "hold");
  uitest::BrowserRegistration reg("\"" + browser + "\" \"%1\"");
  ASSERT_TRUE(dlgtest::StartPastSplash(p, EndpointValues()));
  HWND d = dlgtest::Open(p, dlgtest::kConnectionButton, "Connection Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::Text(d, kAccount), "Not signed in");
  EXPECT_FALSE(dlgtest::Enabled(d, kSignIn)) << "a password login has nothing to sign in";
  EXPECT_FALSE(dlgtest::Enabled(d, kSignOut));
  EXPECT_EQ(dlgtest::ComboItems(d, kLogin),
            (std::vector<std::string>{"Password", "OAuth: Microsoft", "OAuth: Google",
                                      "OAuth: other provider"}));
  dlgtest::ComboSelect(d, kLogin, kOtherProvider);
  EXPECT_TRUE(dlgtest::Enabled(d, kSignIn));
  SetText(d, kClientId, "tellurio-test");

  // The browser opens and the user does nothing there: the dialog waits
  // with the address shown, and Cancel ends it.
  dlgtest::Click(d, kSignIn);
  HWND w = dlgtest::WaitDialog(dlgtest::ProcessOf(d), "Sign In");
  ASSERT_NE(w, nullptr);
  const std::string args = p.folder() + "\\browser.txt";
  ASSERT_TRUE(uitest::WaitFor([&] { return testutil::FileExists(args); }, 10000));
  EXPECT_EQ(
      testutil::ReadFile(args).rfind("address https://localhost:" + ServerPort() +
                                         "/authorize?response_type=code&client_id=tellurio-test",
                                     0),
      0u)
      << testutil::ReadFile(args);
  EXPECT_EQ(dlgtest::Text(w, kWaitState), "Waiting for the browser ...");
  EXPECT_EQ(dlgtest::Text(w, kWaitAddress).rfind("https://localhost:", 0), 0u);
  dlgtest::Picture(w, "sign-in");
  dlgtest::Click(w, IDCANCEL);
  ASSERT_TRUE(dlgtest::WaitGone(w));
  EXPECT_EQ(dlgtest::Text(d, kAccount), "Not signed in");

  // Now the user allows it in the browser.
  testutil::WriteFile(p.folder() + "\\user.txt", "box12");
  dlgtest::Click(d, kSignIn);
  ASSERT_TRUE(uitest::WaitFor(
      [&] { return dlgtest::Text(d, kAccount) == "Signed in as box12@example.org"; }, 20000))
      << dlgtest::Text(d, kAccount) << " / " << testutil::ReadFile(args);
  EXPECT_TRUE(dlgtest::Enabled(d, kSignOut));
  dlgtest::Picture(d, "connection-settings-signed-in");
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  EXPECT_TRUE(uitest::WaitFor([] { return Number("Pop3Login") == 1; }, 3000))
      << uitest::DumpConfig();
  EXPECT_EQ(Number("Pop3OAuthProvider"), 2);
  EXPECT_EQ(uitest::ReadText("Pop3OAuthClientId"), "tellurio-test");

  // The tokens: encrypted in the data folder for this user, in no value of
  // the configuration.
  core::Config c{};
  core::CopyText(c.DataDir, p.DataDir().c_str());
  core::OAuthTokens t;
  ASSERT_EQ(core::LoadTokens(c, core::OAuthLink::kMailbox, &t), core::TokenLoad::kOk);
  const std::string sealed = testutil::ReadFile(plat::SecretPath(c.DataDir, "pop3-oauth"));
  const std::string config = uitest::DumpConfig();
  for (const std::string& token : {t.access_token, t.refresh_token}) {
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(sealed.find(token), std::string::npos);
    EXPECT_EQ(config.find(token), std::string::npos);
  }

  // Sign out removes them again.
  d = dlgtest::Open(p, dlgtest::kConnectionButton, "Connection Settings");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::Text(d, kAccount), "Signed in as box12@example.org");
  dlgtest::Press(d, kSignOut);
  EXPECT_EQ(dlgtest::Text(d, kAccount), "Not signed in");
  EXPECT_EQ(core::LoadTokens(c, core::OAuthLink::kMailbox, &t), core::TokenLoad::kNone);
  dlgtest::Click(d, IDCANCEL);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  EXPECT_EQ(p.Close(), 0u);
}

TEST_F(SignInDialog, GatewaySignsInFromTheSmtpSettings) {
  uitest::Program p(dlgtest::kGatewayOperators);
  const std::string browser = Browser(p, "box13");
  uitest::BrowserRegistration reg("\"" + browser + "\" \"%1\"");
  ASSERT_TRUE(dlgtest::StartPastSplash(p, EndpointValues()));
  HWND d = dlgtest::Open(p, dlgtest::kSmtpButton, "SMTP Settings");
  ASSERT_NE(d, nullptr);
  dlgtest::ComboSelect(d, kGatewayLogin, kOtherProvider);
  SetText(d, kGatewayClientId, "tellurio-test");
  dlgtest::Click(d, kGatewaySignIn);
  ASSERT_TRUE(uitest::WaitFor(
      [&] { return dlgtest::Text(d, kGatewayAccount) == "Signed in as box13@example.org"; }, 20000))
      << dlgtest::Text(d, kGatewayAccount);
  dlgtest::Picture(d, "smtp-settings-signed-in");
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // The page takes the gateway's values over; they reach the registry at
  // the next save, here when the program ends.
  EXPECT_EQ(p.Close(), 0u);
  EXPECT_EQ(Number("SmtpLogin"), 1) << uitest::DumpConfig();
  EXPECT_EQ(uitest::ReadText("SmtpOAuthClientId"), "tellurio-test");
}

}  // namespace
