// The HTTP way in the running Tellurio.exe: the Settings page's provider
// layout, the Provider Settings dialog it opens (the fields each provider
// needs, every field stored at OK, the token in the secret store), and its
// "Send test SMS" button reaching the fake provider over HTTPS through
// WinHTTP, with the test authority trusted in the prefix.
#include <gtest/gtest.h>

#include <string>

#include "dialog_driver.h"
#include "layouts.h"
#include "delivery/http_presets.h"
#include "platform/secrets.h"
#include "support/fake_provider.h"
#include "support/test_ca.h"
#include "support/test_util.h"

namespace {

using uitest::Program;

// Both tests start the program with this operators text. Its SendType of http is what the first
// test relies on to get the provider layout, where the page's list offers a single entry, "SMS
// provider (HTTP)", and not the Name given here.
constexpr char kHttpOperators[] =
    "SendType:http\n\nName:Example Mobile\nType:1\nDomain:sms.example-mobile.net\nSmsLen:160\n\n";
constexpr char kCaption[] = "Provider Settings";
// Distinctive on purpose: the first test searches the secret file and the configuration dump for
// it, so it must not turn up there by chance.
constexpr char kToken[] = "tok-dialog-secret";

enum : int {
  kProvider = 1222,
  kAccountLabel = 1223,
  kAccount = 1224,
  kTokenLabel = 1225,
  kTokenField = 1226,
  kSenderLabel = 1227,
  kSender = 1228,
  kUrl = 1230,
  kNote = 1231,
  kMethod = 1233,
  kHeaders = 1235,
  kBody = 1237,
  kSuccess = 1239,
  kTest = 1240,
  kResult = 1241,
};

// The configuration is cleared on both sides of a test. TearDown also runs after a failed ASSERT
// has left the test body early, so stored provider values do not reach the next test.
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { uitest::ClearConfig(); }
  void TearDown() override { uitest::ClearConfig(); }

  // The dialog belongs to another process, where SetWindowText cannot change a control's text, so
  // the helper made for remote windows is used.
  static void Set(HWND d, int id, const std::string& text) {
    uitest::SetWindowTextRemote(GetDlgItem(d, id), text);
  }
};

// Walks the dialog through several providers, then fills it in, stores it, reads the values back
// from the configuration and opens it a second time.
TEST_F(ProviderTest, TheHttpLayoutOpensTheProvidersSettingsAndOkStoresEveryField) {
  Program p(kHttpOperators);
  ASSERT_TRUE(dlgtest::StartPastSplash(p));
  ASSERT_TRUE(uitest::WaitFor([&] { return p.Visible(uitest::kOperatorButton); }, 3000));
  EXPECT_EQ(p.ItemText(uitest::kOperatorButton), "Provider Settings...");
  EXPECT_EQ(dlgtest::ComboItems(p.page(), uitest::kOperator),
            std::vector<std::string>{"SMS provider (HTTP)"});
  for (int hidden : {uitest::kEmail, uitest::kSmtpButton, uitest::kCentre, uitest::kLabelCentre}) {
    EXPECT_FALSE(p.Visible(hidden)) << hidden;
  }
  dlgtest::Picture(p.main(), "settings-page-http");

  HWND d = dlgtest::Open(p, uitest::kOperatorButton, kCaption);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(dlgtest::CheckArrangement(d), "");
  // Each provider's own names for its fields, and only the fields it uses.
  struct Case {
    // Position in the provider list. The case with index 8 must stay last: the loop leaves it
    // selected, and the values typed afterwards need its extra fields and are expected to be
    // stored as "generic".
    int index;
    const char* account;  // nullptr: hidden
    const char* token;
    const char* sender;
    bool generic;
  } cases[] = {
      {0, "Account SID :", "Auth token :", "From or service SID :", false},
      {1, "API key :", "API secret :", "From (number or name) :", false},
      {4, "User name :", "Password :", nullptr, false},
      {7, nullptr, "Application token :", "Title (optional) :", false},
      {8, "User name (optional) :", "Token or password :", "Sender :", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    dlgtest::ComboSelect(d, kProvider, c.index);
    EXPECT_EQ(dlgtest::Visible(d, kAccount), c.account != nullptr);
    // A hidden field's label is not compared; nullptr in the case asks just for the field to be
    // invisible.
    if (c.account != nullptr) {
      EXPECT_EQ(dlgtest::Text(d, kAccountLabel), c.account);
    }
    EXPECT_EQ(dlgtest::Text(d, kTokenLabel), c.token);
    EXPECT_EQ(dlgtest::Visible(d, kSender), c.sender != nullptr);
    if (c.sender != nullptr) {
      EXPECT_EQ(dlgtest::Text(d, kSenderLabel), c.sender);
    }
    for (int id : {kMethod, kHeaders, kBody, kSuccess}) {
      EXPECT_EQ(dlgtest::Visible(d, id), c.generic) << id;
    }
    // Repeated for each provider, since showing and hiding fields changes which controls can
    // overlap or fall out of order.
    EXPECT_EQ(dlgtest::CheckArrangement(d), "");
    if (c.index == 0) {
      EXPECT_NE(dlgtest::Text(d, kNote).find("2010-04-01"), std::string::npos);
      dlgtest::Picture(d, "provider-settings");
    }
    if (c.generic) dlgtest::Picture(d, "provider-settings-generic");
  }
  // The spaces around the name test trimming: "  me  " has to come back as "me" below.
  Set(d, kAccount, "  me  ");
  Set(d, kTokenField, kToken);
  Set(d, kSender, "Tellurio");
  // The placeholders in braces here, in the headers and in the body must be stored exactly as
  // typed, not filled in.
  Set(d, kUrl, "https://sms.example.net/api?to={number}");
  Set(d, kMethod, "PUT");
  Set(d, kHeaders, "Content-Type: application/json|X-Key: {token}");
  Set(d, kBody, "{\"text\":\"{text}\"}");
  Set(d, kSuccess, "ok=true");
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // Saved at once.
  ASSERT_TRUE(uitest::WaitFor([] { return uitest::ReadText("HttpProvider") == "generic"; }, 3000))
      << uitest::DumpConfig();
  EXPECT_EQ(uitest::ReadText("HttpAccount"), "me");
  EXPECT_EQ(uitest::ReadText("HttpSender"), "Tellurio");
  EXPECT_EQ(uitest::ReadText("HttpUrl"), "https://sms.example.net/api?to={number}");
  EXPECT_EQ(uitest::ReadText("HttpMethod"), "PUT");
  EXPECT_EQ(uitest::ReadText("HttpHeaders"), "Content-Type: application/json|X-Key: {token}");
  EXPECT_EQ(uitest::ReadText("HttpBody"), "{\"text\":\"{text}\"}");
  EXPECT_EQ(uitest::ReadText("HttpSuccess"), "ok=true");
  // The token went to the data folder's secret store, encrypted for the
  // user; the registry holds no trace of it.
  const std::string secret = plat::SecretPath(p.DataDir(), "http-token");
  // Existence is checked separately, because not finding the token means nothing if there is no
  // file to search.
  EXPECT_TRUE(testutil::FileExists(secret)) << secret;
  EXPECT_EQ(testutil::ReadFile(secret).find(kToken), std::string::npos);
  EXPECT_EQ(uitest::DumpConfig().find(kToken), std::string::npos) << uitest::DumpConfig();

  // Opened again, it shows what was stored; Cancel keeps it.
  d = dlgtest::Open(p, uitest::kOperatorButton, kCaption);
  ASSERT_NE(d, nullptr);
  // The stored name "generic" has to lead back to list position 8, the one selected before OK.
  EXPECT_EQ(dlgtest::ComboSelection(d, kProvider), 8);
  EXPECT_EQ(dlgtest::Text(d, kAccount), "me");
  // Gives Cancel a change to discard; without it the check below would pass even if Cancel saved.
  Set(d, kAccount, "other");
  dlgtest::Click(d, IDCANCEL);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  EXPECT_EQ(uitest::ReadText("HttpAccount"), "me");
  EXPECT_EQ(p.Close(), 0u);
}

// Nothing is confirmed with OK before the button is pressed, so the account, token and address in
// the request can come just from the dialog's fields.
TEST_F(ProviderTest, SendTestSmsReachesTheProviderWithTheValuesAsTyped) {
  if (testutil::ProviderState().empty()) GTEST_SKIP() << "TELLURIO_PROVIDER not set";
  // Done before the program starts, so that its HTTPS connection to the fake provider can accept
  // the certificate.
  ASSERT_TRUE(testutil::TrustAuthority(testutil::TlsState() + "/ca/ca.pem"));
  Program p(kHttpOperators);
  // The number stored here is the recipient the success message must name.
  ASSERT_TRUE(dlgtest::StartPastSplash(p, "\"Nr\"=\"+44 7700 900456\"\r\n"));
  HWND d = dlgtest::Open(p, uitest::kOperatorButton, kCaption);
  ASSERT_NE(d, nullptr);
  dlgtest::ComboSelect(d, kProvider, 0);  // Twilio
  Set(d, kAccount, "AC42");
  Set(d, kTokenField, kToken);
  Set(d, kSender, "+15005550006");
  struct Case {
    const char* scenario;
    // Compared as the beginning of the shown text, so a refusal may go on with further detail.
    const char* result;
  } cases[] = {
      {"ok", "Test SMS sent to +44 7700 900456."},
      {"badauth", "The provider refused the login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    // Each scenario has its own run name, dialog-test-ok or dialog-test-badauth, so the request
    // count below starts from none in both rounds.
    const std::string run = std::string("dialog-test-") + c.scenario;
    Set(d, kUrl, testutil::ProviderBase(c.scenario, run));
    dlgtest::Click(d, kTest);
    ASSERT_TRUE(uitest::WaitFor(
        [&] {
          const std::string shown = dlgtest::Text(d, kResult);
          // An empty text, the progress text and "<no answer>" all count as not finished, and the
          // wait goes on for up to 20 seconds.
          return !shown.empty() && shown != "Sending..." && shown != "<no answer>";
        },
        20000));
    EXPECT_EQ(dlgtest::Text(d, kResult).rfind(c.result, 0), 0u) << dlgtest::Text(d, kResult);
    const auto seen = testutil::ProviderRequests(run);
    // One click makes one request, also when the login is refused. It is an ASSERT because seen[0]
    // is read next.
    ASSERT_EQ(seen.size(), 1u);
    // The body is form-encoded, so the spaces of the message arrive as plus signs.
    EXPECT_NE(seen[0].body.find("Body=Tellurio+test+message"), std::string::npos);
    EXPECT_EQ(seen[0].Header("Authorization"),
              "Basic " + delivery::BasicCredentials("AC42", kToken));
    if (std::string(c.scenario) == "ok") dlgtest::Picture(d, "provider-settings-test");
  }
  // The test saves nothing.
  dlgtest::Click(d, IDCANCEL);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  // SetUp removed the value and "AC42" was just typed, so it is still absent after two test
  // messages and Cancel.
  EXPECT_EQ(uitest::ReadText("HttpAccount"), "<missing>");
  EXPECT_EQ(p.Close(), 0u);
}

}  // namespace
