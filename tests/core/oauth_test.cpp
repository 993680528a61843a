// The pieces of an OAuth sign-in that need no server: Base64 in both
// alphabets, the JSON reader, the SASL messages and a server's error
// challenge, the stored token record, the token endpoint's answers and the
// refresh before a visit (against a scripted endpoint installed as the
// transport). Tokens must never reach a log line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/oauth_client.h"
#include "core/oauth_flow.h"
#include "core/oauth_token.h"
#include "core/sasl.h"
#include "core/text.h"
#include "platform/secrets.h"
#include "platform/thread.h"
#include "support/test_util.h"

namespace {

// Runs the OAuth code from pure string functions up to whole sign-ins, with every request answered
// by Scripted instead of a network. The plain TESTs need no setup; the TokenEndpoint fixture
// points g_endpoint at its own ScriptedEndpoint, installs Scripted through SetFormPoster and fills
// a Config over a temporary directory. A fixture test queues answers, calls core, then checks the
// recorded urls, forms and ticks and the tokens left in storage. Answers are used up in order, so
// a test that scripts a second run resets the endpoint first. The device flow tests also put a
// CountingClock in place before signing in.
TEST(Base64, BothAlphabetsAndStrictDecoding) {
  struct Case {
    std::string plain, standard, url;
  };
  // One, two and three bytes cover each padding length. The bytes FB FF BF split into the six-bit
  // values 62, 63, 62, 63, the only two that differ between the alphabets. The last case passes
  // its length because a C string would end at the zero byte.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\x00\x01", 2), "AAE=", "AAE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(core::Base64Encode(c.plain), c.standard);
    EXPECT_EQ(core::Base64UrlEncode(c.plain), c.url);
    std::string back;
    ASSERT_TRUE(core::Base64Decode(c.standard, &back));
    EXPECT_EQ(back, c.plain);
    ASSERT_TRUE(core::Base64UrlDecode(c.url, &back));
    EXPECT_EQ(back, c.plain);
  }
  // The marker shows that a refused decode leaves the output alone. Among the refused inputs, "Z"
  // carries only six bits, less than one byte, and "-_-_" is valid only in the URL alphabet.
  std::string out = "kept";
  for (const char* bad : {"Z", "Zg=x", "Zg===", "Z===", "Zm9v!", "-_-_"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(core::Base64Decode(bad, &out));
  }
  EXPECT_EQ(out, "kept");
  // Line breaks between groups are skipped, unlike the "!" refused above.
  EXPECT_TRUE(core::Base64Decode("Zm9v\r\nYmFy", &out));
  EXPECT_EQ(out, "foobar");
}

TEST(Json, MembersOfOneObject) {
  core::JsonObject o;
  ASSERT_TRUE(core::ParseJsonObject(
      " {\"a\":\"x\\\"y\\\\z\\/\\n\",\"n\":3599,\"f\":-1.5e3,\"t\":true,\"z\":null,"
      "\"nested\":{\"deep\":[1,{\"k\":[]}]},\"u\":\"\\u00e9\\ud83d\\ude00\",\"a2\":\"last\","
      "\"a2\":\"wins\"} ",
      &o));
  EXPECT_EQ(core::JsonString(o, "a"), "x\"y\\z/\n");
  EXPECT_EQ(core::JsonString(o, "u"), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(core::JsonString(o, "a2"), "wins");
  EXPECT_EQ(core::JsonString(o, "n"), "") << "a number is no string";
  EXPECT_EQ(o["t"].text, "true");
  EXPECT_EQ(o["nested"].kind, core::JsonKind::kNested);
  int64_t v = 0;
  EXPECT_TRUE(core::JsonInteger(o, "n", &v));
  EXPECT_EQ(v, 3599);
  // -1.5e3 equals -1500, yet it is refused: a fraction or exponent is not converted to an integer.
  EXPECT_FALSE(core::JsonInteger(o, "f", &v));
  EXPECT_FALSE(core::JsonInteger(o, "missing", &v));
  // A quoted number also reads as an integer, so a token lifetime sent as a string still counts.
  ASSERT_TRUE(core::ParseJsonObject("{\"expires_in\":\"3600\"}", &o));
  EXPECT_TRUE(core::JsonInteger(o, "expires_in", &v));
  EXPECT_EQ(v, 3600);

  // The brackets balance, so only the nesting depth of 40 can get this value refused.
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  for (const std::string& bad :
       {std::string(""), std::string("[]"), std::string("{"), std::string("{\"a\":}"),
        std::string("{\"a\":1,}"), std::string("{\"a\":01}"), std::string("{\"a\":\"\x01\"}"),
        std::string("{\"a\":\"\\ud800\"}"), std::string("{\"a\":\"\\x\"}"),
        std::string("{\"a\":1} x"), std::string("{\"a\":tru}"), "{\"a\":" + deep + "}",
        std::string("{\"a\":\"") + std::string(core::kJsonTextMax, 'x') + "\"}"}) {
    // The last input is longer than kJsonTextMax: that many "x" plus 8 characters around them. The
    // trace shows only its start.
    SCOPED_TRACE(bad.substr(0, 40));
    EXPECT_FALSE(core::ParseJsonObject(bad, &o));
  }
}

TEST(Sasl, InitialResponsesAndErrorChallenges) {
  std::string decoded;
  ASSERT_TRUE(core::Base64Decode(
      core::BearerInitialResponse(core::BearerMechanism::kXOAuth2, "ann@example.org", "tok-1",
                                  "pop.example.org", 995),
      &decoded));
  // The literal is split after \x01 because a hex escape takes every hex digit that follows: the
  // "a" of "auth" would become part of it. The same holds for the OAUTHBEARER text below, where
  // "host" and "port" can follow directly since "h" and "p" are no hex digits.
  EXPECT_EQ(decoded,
            "user=ann@example.org\x01"
            "auth=Bearer tok-1\x01\x01");
  ASSERT_TRUE(core::Base64Decode(
      core::BearerInitialResponse(core::BearerMechanism::kOAuthBearer, "a,b=c@example.org", "tok-2",
                                  "smtp.example.org", 587),
      &decoded));
  // A comma ends the a= field of the header, so the user name's own "," and "=" are sent as =2C
  // and =3D: "a,b=c" becomes "a=2Cb=3Dc".
  EXPECT_EQ(decoded,
            "n,a=a=2Cb=3Dc@example.org,\x01host=smtp.example.org\x01port=587\x01"
            "auth=Bearer tok-2\x01\x01");
  // "AQ==" is the single byte 0x01 in Base64; the XOAUTH2 reply is an empty line instead.
  EXPECT_EQ(core::BearerErrorAck(core::BearerMechanism::kOAuthBearer), "AQ==");
  EXPECT_EQ(core::BearerErrorAck(core::BearerMechanism::kXOAuth2), "");
  EXPECT_EQ(core::ChooseBearerMechanism(true), core::BearerMechanism::kOAuthBearer);
  EXPECT_EQ(core::ChooseBearerMechanism(false), core::BearerMechanism::kXOAuth2);

  struct Case {
    std::string challenge, text;
  };
  // The text is built around "status": without it the result is empty even when a scope is there,
  // and input that is not Base64 or not JSON gives an empty text too. Control characters from the
  // server turn into blanks, so the escape and the line break in the third case cannot reach a
  // terminal or split a log line.
  const std::vector<Case> cases = {
      {core::Base64Encode("{\"status\":\"invalid_token\",\"scope\":\"mail\"}"),
       "invalid_token, scope mail"},
      {core::Base64Encode("{\"status\":\"401\",\"schemes\":\"bearer\"}"), "401"},
      {core::Base64Encode("{\"status\":\"bad\\u001b[31m\\nline\"}"), "bad [31m line"},
      {core::Base64Encode("{\"scope\":\"x\"}"), ""},
      {core::Base64Encode("not json"), ""},
      {"%%%", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    EXPECT_EQ(core::BearerErrorText(c.challenge), c.text);
  }
}

TEST(OAuthTokens, RecordRoundTripAndRefusals) {
  core::OAuthTokens t{"rt-1", "at-1", 1700003600, "ann@example.org"};
  core::OAuthTokens back;
  ASSERT_TRUE(core::ParseTokens(core::FormatTokens(t), &back));
  EXPECT_EQ(back.refresh_token, "rt-1");
  EXPECT_EQ(back.access_token, "at-1");
  EXPECT_EQ(back.expires_at, 1700003600);
  EXPECT_EQ(back.account, "ann@example.org");
  // One token is enough for a record, and an unknown key is skipped rather than refused.
  EXPECT_TRUE(core::ParseTokens("access_token=x\nfuture=1\n", &back));
  // The third record differs from the accepted one in its control byte, which is enough to refuse
  // it.
  for (const char* bad : {"", "garbage", "access_token=a\x01", "expires_at=soon"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(core::ParseTokens(bad, &back));
  }
}

// An ID token as a provider sends it: header, claims, signature.
std::string IdToken(const std::string& claims) {
  // Header and signature are fixed, so the tests vary only the claims in the middle part.
  return core::Base64UrlEncode("{\"alg\":\"none\"}") + "." + core::Base64UrlEncode(claims) + ".sig";
}

TEST(OAuthTokens, AccountOfTheIdToken) {
  // "email" wins over "upn" when both are there; the next case falls back to "preferred_username".
  // "sub" is not taken as an account, and a malformed token gives an empty name.
  EXPECT_EQ(core::AccountOfIdToken(IdToken("{\"email\":\"ann@example.org\",\"upn\":\"x\"}")),
            "ann@example.org");
  EXPECT_EQ(core::AccountOfIdToken(IdToken("{\"preferred_username\":\"bob@contoso.com\"}")),
            "bob@contoso.com");
  EXPECT_EQ(core::AccountOfIdToken(IdToken("{\"sub\":\"1\"}")), "");
  EXPECT_EQ(core::AccountOfIdToken("no-dots"), "");
  EXPECT_EQ(core::AccountOfIdToken("a.%%%.c"), "");
}

TEST(OAuthClient, FormEncoding) {
  // A space becomes %20, not "+", and "é" is encoded byte by byte from its UTF-8 form, C3 A9. The
  // marks "~._-" are left as they are.
  EXPECT_EQ(core::UrlEncode("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
  EXPECT_EQ(core::FormEncode({{"grant_type", "refresh_token"}, {"scope", "a b"}}),
            "grant_type=refresh_token&scope=a%20b");
}

// The token endpoint the tests script: the answers it gives in turn, and
// the forms it was sent.
struct ScriptedEndpoint {
  std::vector<core::HttpAnswer> answers;
  std::vector<std::string> urls, forms;
  // Index of the answer for the next post; it must go back to 0 when the answers are replaced.
  size_t next = 0;
  std::vector<uint64_t> ticks;  // the clock at each post
};
// The poster is a plain function with no context argument, so Scripted finds the running test's
// endpoint here. It is null outside the fixture's tests.
ScriptedEndpoint* g_endpoint = nullptr;

// Records the post before looking for an answer, so forms.size() counts every request, including
// those the script has no answer for.
core::HttpAnswer Scripted(const std::string& url, const std::string& form) {
  g_endpoint->urls.push_back(url);
  g_endpoint->forms.push_back(form);
  g_endpoint->ticks.push_back(plat::TickMs());
  // Past the end of the script a default answer is returned instead of reading beyond the vector.
  if (g_endpoint->next >= g_endpoint->answers.size()) return core::HttpAnswer{};
  return g_endpoint->answers[g_endpoint->next++];
}

// Builds a reply that did arrive, whatever its status; a connection that failed is written out by
// hand in the "unreached" case.
core::HttpAnswer Answer(int status, const std::string& body) {
  core::HttpAnswer a;
  a.reached = true;
  a.status = status;
  a.body = body;
  return a;
}

class TokenEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    g_endpoint = &endpoint_;
    before_ = core::SetFormPoster(Scripted);
    core::CopyText(c_.DataDir, dir_.path().c_str());
    c_.Pop3OAuth.Login = core::kLoginOAuth;
    // With this provider the endpoints come from the settings below, not from a built-in table.
    c_.Pop3OAuth.Provider = core::kProviderOther;
    core::CopyText(c_.Pop3OAuth.ClientId, "client-1");
    // The address must be https, or RequestTokens fails without posting. Nothing connects to it,
    // since Scripted answers.
    core::CopyText(c_.Pop3OAuth.TokenUrl, "https://127.0.0.1:1/token");
  }
  void TearDown() override {
    // Scripted must not stay installed, because it dereferences g_endpoint, which is cleared next.
    // Hence the poster changes first, and null is passed if Scripted was already the previous one.
    core::SetFormPoster(before_ == Scripted ? nullptr : before_);
    g_endpoint = nullptr;
  }

  testutil::TempDir dir_;
  core::Config c_{};
  ScriptedEndpoint endpoint_;
  core::FormPoster before_ = nullptr;
};

TEST_F(TokenEndpoint, AnswersReadAsTheRfcSays) {
  struct Case {
    const char* name;
    core::HttpAnswer answer;
    core::TokenAnswer::Kind kind;
    std::string error, detail;
  };
  // An "error" member in the JSON makes the answer kRefused, with the code kept in error for the
  // caller. Everything else without a bearer token is kFailed with an empty code, be it a wrong
  // token type, HTML or no connection. The escape after "revoked" is cleaned away from the detail.
  const std::vector<Case> cases = {
      {"tokens",
       Answer(200,
              "{\"access_token\":\"at\",\"token_type\":\"Bearer\",\"expires_in\":100,"
              "\"refresh_token\":\"rt\",\"id_token\":\"" +
                  IdToken("{\"email\":\"ann@example.org\"}") + "\"}"),
       core::TokenAnswer::Kind::kTokens, "", ""},
      {"grant refused",
       Answer(400, "{\"error\":\"invalid_grant\",\"error_description\":\"revoked\\u001b\"}"),
       core::TokenAnswer::Kind::kRefused, "invalid_grant", "invalid_grant: revoked"},
      {"not bearer", Answer(200, "{\"access_token\":\"at\",\"token_type\":\"mac\"}"),
       core::TokenAnswer::Kind::kFailed, "", "the token endpoint sent no bearer token"},
      {"html", Answer(502, "<html>bad gateway</html>"), core::TokenAnswer::Kind::kFailed, "",
       "the server answered HTTP 502 without a usable reply"},
      {"unreached", core::HttpAnswer{false, 0, "", "connection refused"},
       core::TokenAnswer::Kind::kFailed, "", "connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh endpoint puts next back to 0. Otherwise the second case would look for answer 1 of a
    // single answer and get the default one.
    endpoint_ = ScriptedEndpoint{};
    endpoint_.answers = {c.answer};
    core::TokenAnswer a = core::RequestTokens("https://127.0.0.1:1/token", {{"a", "b"}}, 1000);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.detail, c.detail);
    if (a.kind == core::TokenAnswer::Kind::kTokens) {
      EXPECT_EQ(a.tokens.access_token, "at");
      EXPECT_EQ(a.tokens.refresh_token, "rt");
      // The lifetime is added to the time passed in: 1000 + 100 = 1100.
      EXPECT_EQ(a.tokens.expires_at, 1100);
      EXPECT_EQ(a.tokens.account, "ann@example.org");
    }
  }
  // Only https endpoints are posted to.
  endpoint_ = ScriptedEndpoint{};
  core::TokenAnswer plain = core::RequestTokens("http://127.0.0.1:1/token", {}, 0);
  EXPECT_EQ(plain.kind, core::TokenAnswer::Kind::kFailed);
  // An empty script would end in kFailed as well, so only the missing form shows that the address
  // was turned down before any post.
  EXPECT_TRUE(endpoint_.forms.empty());
}

TEST_F(TokenEndpoint, ExpiredTokenIsRefreshedOnceAndStored) {
  const int64_t now = plat::Now();
  // The token still has 10 seconds to live, yet it is refreshed: the margin before the end is
  // larger than that, and smaller than the 3600 seconds of the new token, which is used as it is.
  ASSERT_TRUE(core::SaveTokens(c_, core::OAuthLink::kMailbox,
                               {"rt-old", "at-old", now + 10, "ann@example.org"}));
  // The type is in lower case here and still accepted, and there is no new refresh token.
  endpoint_.answers = {Answer(200,
                              "{\"access_token\":\"at-new\",\"token_type\":\"bearer\","
                              "\"expires_in\":3600}")};
  testutil::LogCapture log;
  std::string user, token;
  ASSERT_TRUE(core::TokenForVisit(c_, core::OAuthLink::kMailbox, "", &user, &token));
  // With no configured user name the stored account is used; further down, "configured" takes
  // precedence over it.
  EXPECT_EQ(user, "ann@example.org");
  EXPECT_EQ(token, "at-new");
  ASSERT_EQ(endpoint_.forms.size(), 1u);
  EXPECT_EQ(endpoint_.forms[0], "grant_type=refresh_token&refresh_token=rt-old&client_id=client-1");
  EXPECT_EQ(endpoint_.urls[0], "https://127.0.0.1:1/token");
  // The refresh token was kept (none came back); the new access token is
  // used as it is until it nears its end.
  core::OAuthTokens stored;
  ASSERT_EQ(core::LoadTokens(c_, core::OAuthLink::kMailbox, &stored), core::TokenLoad::kOk);
  EXPECT_EQ(stored.refresh_token, "rt-old");
  EXPECT_EQ(stored.access_token, "at-new");
  ASSERT_TRUE(core::TokenForVisit(c_, core::OAuthLink::kMailbox, "configured", &user, &token));
  EXPECT_EQ(user, "configured");
  EXPECT_EQ(endpoint_.forms.size(), 1u) << "a valid token is not refreshed";
  EXPECT_EQ(log.Joined(), "");
}

TEST_F(TokenEndpoint, RefusedRefreshSaysSignInAgain) {
  // An expiry of 0 is long past, so the visit has to try the refresh that the endpoint then
  // refuses.
  ASSERT_TRUE(core::SaveTokens(c_, core::OAuthLink::kMailbox, {"rt-revoked", "at-x", 0, ""}));
  endpoint_.answers = {Answer(400, "{\"error\":\"invalid_grant\"}")};
  testutil::LogCapture log;
  std::string user, token;
  EXPECT_FALSE(core::TokenForVisit(c_, core::OAuthLink::kMailbox, "ann", &user, &token));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0],
            "Error, code 0: The sign-in of the mailbox is no longer valid (invalid_grant): sign in "
            "again");
  EXPECT_EQ(log.Joined().find("rt-revoked"), std::string::npos);
  EXPECT_EQ(log.Joined().find("at-x"), std::string::npos);
}

TEST_F(TokenEndpoint, NoSignInAndSignOut) {
  testutil::LogCapture log;
  std::string user, token;
  EXPECT_FALSE(core::TokenForVisit(c_, core::OAuthLink::kGateway, "", &user, &token));
  EXPECT_TRUE(log.Contains("The gateway is not signed in"));
  EXPECT_TRUE(log.Contains("tellurio-cli sign-in --smtp"));
  ASSERT_TRUE(core::SaveTokens(c_, core::OAuthLink::kGateway, {"r", "a", 1, "x"}));
  EXPECT_TRUE(core::SignOut(c_, core::OAuthLink::kGateway));
  core::OAuthTokens t;
  EXPECT_EQ(core::LoadTokens(c_, core::OAuthLink::kGateway, &t), core::TokenLoad::kNone);
  EXPECT_TRUE(core::SignOut(c_, core::OAuthLink::kGateway)) << "nothing left is signed out";
  // Neither a visit without a sign-in nor signing out contacts the endpoint.
  EXPECT_TRUE(endpoint_.forms.empty());
}

// Waits are counted, not slept.
class CountingClock : public plat::Clock {
 public:
  // Installs itself for as long as it lives. As a local of the test body it is gone before
  // TearDown runs.
  CountingClock() : before_(plat::SetClock(this)) {}
  ~CountingClock() override { plat::SetClock(before_ == this ? nullptr : before_); }
  // The wall clock stands still, so only ticks_ can bring a device code to its end.
  int32_t Now() override { return 1700000000; }
  plat::TimeOfDay LocalTime() override { return plat::TimeOfDay{}; }
  uint64_t TickMs() override { return ticks_; }
  // Returns at once and moves TickMs by the full wait, so the ticks recorded by Scripted are the
  // exact poll times.
  void SleepMs(uint32_t ms) override { ticks_ += ms; }

 private:
  plat::Clock* before_;
  uint64_t ticks_ = 0;
};

// The context must point to a std::string, whose content is replaced by the code and address shown
// to the user.
void Shown(const core::DeviceAuthorization& d, void* context) {
  *static_cast<std::string*>(context) = d.user_code + " at " + d.verification_uri;
}

// A printf format with one int, the code's lifetime in seconds; the poll interval is fixed at 2
// seconds.
const char kDeviceAnswer[] =
    "{\"device_code\":\"dc-1\",\"user_code\":\"WDJB-MJHT\",\"verification_uri\":"
    "\"https://id.example.org/device\",\"expires_in\":%d,\"interval\":2}";

std::string DeviceAnswer(int expires_in) {
  // The filled text takes about 130 characters. A longer one would be cut by snprintf and no
  // longer be valid JSON.
  char text[256];
  std::snprintf(text, sizeof text, kDeviceAnswer, expires_in);
  return text;
}

TEST_F(TokenEndpoint, DeviceFlowPollsAtTheIntervalAndSlowsDownBy5Seconds) {
  core::CopyText(c_.Pop3OAuth.DeviceUrl, "https://127.0.0.1:1/device");
  // The first answer is for the device address, the other three for polls of the token address.
  endpoint_.answers = {Answer(200, DeviceAnswer(600)),
                       Answer(400, "{\"error\":\"authorization_pending\"}"),
                       Answer(400, "{\"error\":\"slow_down\"}"),
                       Answer(200,
                              "{\"access_token\":\"at\",\"token_type\":\"Bearer\","
                              "\"refresh_token\":\"rt\",\"id_token\":\"" +
                                  IdToken("{\"email\":\"ann@example.org\"}") + "\"}")};
  CountingClock clock;
  std::string shown;
  core::SignInOutcome o =
      core::DeviceSignIn(c_, core::OAuthLink::kMailbox, Shown, &shown, [] { return false; });
  ASSERT_TRUE(o.ok) << o.failure;
  EXPECT_EQ(o.account, "ann@example.org");
  EXPECT_EQ(shown, "WDJB-MJHT at https://id.example.org/device");
  // The request goes out at 0 and the first poll 2 seconds later. "authorization_pending" keeps
  // the interval, so the next is at 4000; "slow_down" adds 5 seconds to it, giving 4000 + 7000 =
  // 11000.
  EXPECT_EQ(endpoint_.ticks, (std::vector<uint64_t>{0, 2000, 4000, 11000}));
  ASSERT_EQ(endpoint_.forms.size(), 4u);
  // The scope is sent even when none is configured, and no client_secret appears while that
  // setting is empty.
  EXPECT_EQ(endpoint_.forms[0], "client_id=client-1&scope=");
  EXPECT_EQ(endpoint_.forms[1],
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dc-1&"
            "client_id=client-1");
  core::OAuthTokens t;
  ASSERT_EQ(core::LoadTokens(c_, core::OAuthLink::kMailbox, &t), core::TokenLoad::kOk);
  EXPECT_EQ(t.refresh_token, "rt");
}

TEST_F(TokenEndpoint, DeviceFlowEndsWhenTheCodeExpiresOrIsRefused) {
  core::CopyText(c_.Pop3OAuth.DeviceUrl, "https://127.0.0.1:1/device");
  core::CopyText(c_.Pop3OAuth.ClientSecret, "s3");
  const core::HttpAnswer pending = Answer(400, "{\"error\":\"authorization_pending\"}");
  // With a life of 5 seconds and an interval of 2, polls fall due at 2 and 4 seconds and the next
  // only at 6. The third pending answer is a spare, so that running out of script cannot be what
  // ends the flow.
  endpoint_.answers = {Answer(200, DeviceAnswer(5)), pending, pending, pending};
  CountingClock clock;
  std::string shown;
  core::SignInOutcome o =
      core::DeviceSignIn(c_, core::OAuthLink::kMailbox, Shown, &shown, [] { return false; });
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.failure, "the code expired before it was approved");
  EXPECT_EQ(endpoint_.forms[0], "client_id=client-1&client_secret=s3&scope=");

  endpoint_ = ScriptedEndpoint{};
  endpoint_.answers = {Answer(200, DeviceAnswer(600)),
                       Answer(400, "{\"error\":\"access_denied\"}")};
  // The clock runs on from the first sign-in, so the code's lifetime has to count from the start
  // of this one.
  o = core::DeviceSignIn(c_, core::OAuthLink::kMailbox, Shown, &shown, [] { return false; });
  EXPECT_EQ(o.failure, "the sign-in was refused");
  // Cancelled while waiting: no poll is made.
  endpoint_ = ScriptedEndpoint{};
  endpoint_.answers = {Answer(200, DeviceAnswer(600))};
  o = core::DeviceSignIn(c_, core::OAuthLink::kMailbox, Shown, &shown, [] { return true; });
  EXPECT_EQ(o.failure, "the sign-in was cancelled");
  // The one form is the request for the device code.
  EXPECT_EQ(endpoint_.forms.size(), 1u);
  core::OAuthTokens t;
  // None of the three failed sign-ins has stored a token.
  EXPECT_EQ(core::LoadTokens(c_, core::OAuthLink::kMailbox, &t), core::TokenLoad::kNone);
}

TEST(OAuthProviders, BuiltInEndpointsAndScopes) {
  core::OAuthSettings o{};
  o.Provider = core::kProviderMicrosoft;
  core::OAuthEndpoints e = core::EndpointsOf(o, core::OAuthLink::kMailbox);
  EXPECT_EQ(e.token, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  // The scope follows the link: the mailbox asks for POP access, the gateway below for SMTP
  // sending.
  EXPECT_EQ(e.scopes,
            "https://outlook.office.com/POP.AccessAsUser.All offline_access openid email");
  EXPECT_EQ(core::EndpointsOf(o, core::OAuthLink::kGateway).scopes,
            "https://outlook.office.com/SMTP.Send offline_access openid email");
  o.Provider = core::kProviderGoogle;
  e = core::EndpointsOf(o, core::OAuthLink::kMailbox);
  EXPECT_EQ(e.authorize, "https://accounts.google.com/o/oauth2/v2/auth");
  EXPECT_EQ(e.token, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(e.scopes, "https://mail.google.com/ openid email");
  o.Provider = core::kProviderOther;
  core::CopyText(o.TokenUrl, "https://id.example.org/t");
  // Configured scopes are passed on unchanged; the "openid email" of the built-in providers is not
  // added.
  core::CopyText(o.Scopes, "mail");
  e = core::EndpointsOf(o, core::OAuthLink::kGateway);
  EXPECT_EQ(e.token, "https://id.example.org/t");
  EXPECT_EQ(e.scopes, "mail");
}

}  // namespace
