// The HTTP providers' sender against the fake providers over real HTTPS:
// each preset's request as the provider documents it, and every kind of
// answer (success, an invalid number, bad credentials, 429 with
// Retry-After, 500, silence, 100 MB, a redirect to http) judged by the
// queue's rules, with no credential in the log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/text.h"
#include "delivery/http_presets.h"
#include "delivery/http_sender.h"
#include "delivery/spool.h"
#include "platform/http.h"
#include "smtp/smtp_fixtures.h"
#include "support/fake_provider.h"
#include "support/test_ca.h"
#include "support/test_util.h"

namespace {

using testutil::ProviderBase;
using testutil::ProviderRequests;

// The token has only letters, digits and hyphens, so form escaping leaves it as it is and the same
// string can be looked for in a body, in a header and in the log.
constexpr char kToken[] = "tok-SECRET-123";
// The space, the "&" and the "=" show which escaping was used: a form body has to carry
// "Hi+there+%26+more%3D1", while a JSON body keeps the text as it stands.
constexpr char kText[] = "Hi there & more=1";

// One row holds both sides of a preset's test: key, account and sender go into the settings
// through Configure(), and the other fields are what the fake provider must have received.
struct Preset {
  const char* key;
  const char* account;
  const char* sender;
  const char* path;   // the request's path after the base
  // Not the whole header. "Bearer" stands for that scheme with kToken, and another non-empty value
  // is the user name that Basic() turns into the header, so "tid" expects the credentials of tid
  // and kToken.
  const char* auth;   // the Authorization header expected, "" for none
  const char* extra;  // another header "Name: value" expected, or ""
  const char* body;   // the body for kText
};

std::string Basic(const char* user) {
  return "Basic " + delivery::BasicCredentials(user, kToken);
}

// Twilio must stay first, because later tests take kPresets[0] and rely on its form-encoded body.
// The one number of the settings shows up in three forms here: "+447700900000" in JSON,
// "%2B447700900000" in forms and URLs, and without the plus for Vonage.
const Preset kPresets[] = {
    {"twilio", "AC0123", "+15005550006", "/2010-04-01/Accounts/AC0123/Messages.json", "AC0123",
     "Content-Type: application/x-www-form-urlencoded",
     "To=%2B447700900000&From=%2B15005550006&Body=Hi+there+%26+more%3D1"},
    {"vonage", "key1", "Tellurio", "/sms/json", "", "",
     "api_key=key1&api_secret=tok-SECRET-123&from=Tellurio&to=447700900000&text=Hi+there+%26+"
     "more%3D1"},
    {"clicksend", "me", "Tellurio", "/v3/sms/send", "me", "Content-Type: application/json",
     "{\"messages\":[{\"source\":\"tellurio\",\"from\":\"Tellurio\",\"to\":\"+447700900000\","
     "\"body\":\"Hi there & more=1\"}]}"},
    {"bulksms", "tid", "", "/v1/messages", "tid", "Content-Type: application/json",
     "{\"to\":\"+447700900000\",\"body\":\"Hi there & more=1\"}"},
    {"smsgate-local", "sms", "", "/message", "sms", "",
     "{\"textMessage\":{\"text\":\"Hi there & more=1\"},\"phoneNumbers\":[\"+447700900000\"]}"},
    {"smsgate-cloud", "user", "", "/3rdparty/v1/messages", "user", "",
     "{\"textMessage\":{\"text\":\"Hi there & more=1\"},\"phoneNumbers\":[\"+447700900000\"]}"},
    {"ntfy", "alerts", "Mail", "/alerts", "Bearer", "Title: Mail", "Hi there & more=1"},
    {"gotify", "", "", "/message", "", "X-Gotify-Key: tok-SECRET-123",
     "{\"title\":\"Tellurio\",\"message\":\"Hi there & more=1\",\"priority\":5}"},
    {"generic", "", "", "/generic/send?to=%2B447700900000", "", "X-Key: tok-SECRET-123",
     "{\"to\":\"+447700900000\",\"text\":\"Hi there & more=1\"}"},
};

// Each test fills s_ through Configure(), puts texts into the spool folder, runs
// delivery::HttpSendSpool() and then compares three things: the requests the fake provider
// recorded under the run's name, the files left in the folder, and the log lines.
class HttpSender : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP leaves SetUp at once, so without the fake provider neither the certificate
    // authority nor the sender's state is touched.
    if (testutil::ProviderState().empty()) GTEST_SKIP() << "TELLURIO_PROVIDER not set";
    ASSERT_TRUE(testutil::TrustAuthority(testutil::TlsState() + "/ca/ca.pem"));
    core::FillAppState();
    delivery::ResetSpool();
    // The sender remembers a provider's Retry-After between runs, so a wait left by an earlier
    // test would keep this one from sending at all.
    delivery::ResetHttpSender();
  }
  // GoogleTest calls this after a skipped or failed SetUp too, so it must not count on anything
  // SetUp prepared.
  void TearDown() override { delivery::ResetHttpSender(); }

  // The fake provider's records are looked up by this name, so it has to differ for each case
  // whose requests are counted. Run("later") in ALongRetryAfterHoldsLaterRunsBack gives
  // "snd-ALongRetryAfterHoldsLaterRunsBack-later".
  static std::string Run(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("snd-") + info->name() + "-" + suffix;
  }

  // Settings for preset p at the fake provider's scenario.
  void Configure(const Preset& p, const std::string& base) {
    core::Config& c = s_.config;
    // Starting from an empty config keeps the headers, body and success rule of a generic row out
    // of the next preset. It also wipes DataDir, which is why that is set again here.
    c = core::Config{};
    core::CopyText(c.DataDir, dir_.path().c_str());
    core::CopyText(c.Nr, "+44 7700 900000");
    core::CopyText(c.HttpProvider, p.key);
    core::CopyText(c.HttpAccount, p.account);
    core::CopyText(c.HttpSender, p.sender);
    core::CopyText(c.HttpToken, kToken);
    // The generic provider has no path of its own, so it gets a complete URL with a placeholder.
    // The others get the base alone and the sender must add the path, such as "/v1/messages" for
    // bulksms.
    if (std::string(p.key) == "generic") {
      core::CopyText(c.HttpUrl, (base + "/generic/send?to={number}").c_str());
      // The bar separates two headers. The JSON content type also decides how {text} is escaped in
      // the body.
      core::CopyText(c.HttpHeaders, "Content-Type: application/json|X-Key: {token}");
      core::CopyText(c.HttpBody, "{\"to\":\"{number}\",\"text\":\"{text}\"}");
      core::CopyText(c.HttpSuccess, "state=queued");
    } else {
      core::CopyText(c.HttpUrl, base.c_str());
    }
  }

  // A failed ASSERT here ends this helper and not the test that called it, which runs on and then
  // fails on its own counts.
  void Spool(const std::vector<std::string>& texts) {
    ASSERT_TRUE(delivery::WriteSpoolFiles(dir_.path(), texts));
  }

  // No credential of the settings in any line of the log.
  void ExpectNoSecrets(const std::string& where) {
    const std::string all = log_.Joined();
    EXPECT_EQ(all.find(kToken), std::string::npos) << where << all;
    EXPECT_EQ(all.find("Authorization"), std::string::npos) << where << all;
    // Base64 hides the token from the first search, so the encoded pair of account and token has
    // to be looked for separately.
    EXPECT_EQ(all.find(delivery::BasicCredentials(s_.config.HttpAccount, kToken)),
              std::string::npos)
        << where << all;
  }

  core::Settings s_;
  smtptest::SpoolDir dir_;
  smtptest::PauseClock clock_;
  testutil::LogCapture log_;
};

TEST_F(HttpSender, EveryPresetSendsEachTextOnceAsItsProviderDocuments) {
  for (const Preset& p : kPresets) {
    SCOPED_TRACE(p.key);
    const std::string run = Run(p.key);
    Configure(p, ProviderBase("ok", run));
    // The spool folder is shared by all rows of the loop. That works because each row must leave
    // it empty, which is checked below.
    Spool({kText, "second text"});
    log_.Clear();
    delivery::HttpSendSpool(s_);
    const auto seen = ProviderRequests(run);
    // This must be an ASSERT, since seen[0] and seen[1] are read further down.
    ASSERT_EQ(seen.size(), 2u) << log_.Joined();
    EXPECT_TRUE(testutil::SpoolTexts(dir_.path()).empty());
    EXPECT_TRUE(log_.Contains("messages sent: 2")) << log_.Joined();
    // The text stops after "20" so that it matches 200 as well as 201, whichever the provider
    // answers on success.
    EXPECT_TRUE(log_.Contains("HTTP POST localhost: 20")) << log_.Joined();
    const auto& r = seen[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/ok/" + run + p.path);
    EXPECT_EQ(r.body, p.body);
    const std::string auth = p.auth;
    if (auth.empty()) {
      EXPECT_EQ(r.Header("Authorization"), "");
    } else if (auth == "Bearer") {
      EXPECT_EQ(r.Header("Authorization"), std::string("Bearer ") + kToken);
    } else {
      EXPECT_EQ(r.Header("Authorization"), Basic(p.auth));
    }
    const std::string extra = p.extra;
    if (!extra.empty()) {
      // For "Title: Mail" the colon is at 5, so the name is the first five characters and the
      // value starts at 7, after the colon and the space.
      const size_t colon = extra.find(": ");
      EXPECT_EQ(r.Header(extra.substr(0, colon)), extra.substr(colon + 2));
    }
    // Both texts went over one connection, and a second run sends nothing.
    EXPECT_EQ(seen[1].conn, seen[0].conn);
    // One word is enough and is the same in all the bodies, while the space after it is a plus in
    // forms and a plain space in JSON.
    EXPECT_NE(seen[1].body.find("second"), std::string::npos);
    delivery::HttpSendSpool(s_);
    // The count covers both runs, so it stays at 2 if the second run found nothing left to send.
    EXPECT_EQ(ProviderRequests(run).size(), 2u);
    ExpectNoSecrets(p.key);
  }
}

TEST_F(HttpSender, TextsBeyondGsmGoAsUnicodeWhereTheProviderAsksForAFlag) {
  // The letters of the first Vonage text are in the GSM alphabet, and the euro sign and brackets
  // of the first bulksms text are in its extension table, so neither needs the flag. The smiley
  // and the Cyrillic word are in neither table.
  struct Case {
    const char* key;
    const char* text;
    const char* flag;
    bool flagged;
  } cases[] = {
      {"vonage",
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       "type=unicode", false},
      {"vonage", "Smile \xE2\x98\xBA", "type=unicode", true},
      {"bulksms", "Price 5\xE2\x82\xAC [ok]", "\"encoding\":\"UNICODE\"", false},
      {"bulksms", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\"encoding\":\"UNICODE\"",
       true},
  };
  // Two rows share each key, so the run is named by a counter; named by key, the second row would
  // find the first one's request too.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string run = Run(std::to_string(n++));
    for (const Preset& p : kPresets) {
      if (std::string(p.key) == c.key) Configure(p, ProviderBase("ok", run));
    }
    Spool({c.text});
    delivery::HttpSendSpool(s_);
    const auto seen = ProviderRequests(run);
    ASSERT_EQ(seen.size(), 1u) << log_.Joined();
    // The check works both ways: a flag on a text that GSM can carry fails the test just as a
    // missing one does.
    EXPECT_EQ(seen[0].body.find(c.flag) != std::string::npos, c.flagged) << seen[0].body;
  }
}

TEST_F(HttpSender, AnswersAreJudgedByTheQueueRules) {
  struct Case {
    const char* scenario;
    // A bad number concerns one text, so the second is still tried and two requests are made. The
    // other answers concern the provider or the login and end the run early. For "busy" the count
    // is the first try plus one more after each wait.
    size_t requests;   // made for the two waiting texts
    bool failed;       // both moved to "failed" (else both kept)
    const char* line;  // in the log
  } cases[] = {
      {"badnumber", 2, true, "refused the text"},
      {"badauth", 1, false, "refused the login"},
      {"busy", 1 + delivery::kHttpRetryWaits, false, "waiting 2 s as it asked"},
      {"error", 1, false, "is not taking texts now"},
      {"huge", 1, false, "answer too large"},
      {"tohttp", 1, false, "redirect to plain http refused"},
  };
  for (const Preset& p : kPresets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p.key) + " " + c.scenario);
      const std::string run = Run(std::string(p.key) + "-" + c.scenario);
      Configure(p, ProviderBase(c.scenario, run));
      // Some cases leave their texts waiting and others move them to "failed", so each case gets a
      // folder of its own; otherwise the next count would include them.
      testutil::TempDir fresh;
      // Configure() has just pointed DataDir at the fixture's folder, so this has to come after
      // it.
      core::CopyText(s_.config.DataDir, fresh.path().c_str());
      ASSERT_TRUE(delivery::WriteSpoolFiles(fresh.path(), {"first", "second"}));
      log_.Clear();
      delivery::HttpSendSpool(s_);
      // Clears what the sender remembers of this provider before the next case, which would
      // otherwise start under the same wait.
      delivery::ResetHttpSender();
      EXPECT_EQ(ProviderRequests(run).size(), c.requests) << log_.Joined();
      EXPECT_EQ(testutil::SpoolTexts(fresh.path()).size(), c.failed ? 0u : 2u) << log_.Joined();
      // The two counts are separate: texts in the "failed" folder are not counted for the folder
      // above it, so a refused pair gives 0 there and 2 here.
      EXPECT_EQ(testutil::SpoolTexts(fresh.File("failed")).size(), c.failed ? 2u : 0u);
      EXPECT_TRUE(log_.Contains(c.line)) << log_.Joined();
      EXPECT_TRUE(log_.Contains("messages sent: 0"));
      ExpectNoSecrets(std::string(p.key) + " " + c.scenario);
    }
  }
}

TEST_F(HttpSender, TheProvidersOwnWordsReachTheLog) {
  struct Case {
    const char* key;
    const char* scenario;
    const char* words;
  } cases[] = {
      {"twilio", "badnumber", "21211 The 'To' number is not a valid phone number."},
      {"vonage", "badnumber", "status 3 Invalid to address"},
      {"vonage", "badauth", "status 4 Bad Credentials"},
      {"clicksend", "badnumber", "INVALID_RECIPIENT"},
      {"bulksms", "badnumber", "to: The phone number is invalid"},
      {"gotify", "badauth", "you need to provide a valid access token"},
      {"ntfy", "badnumber", "invalid request: topic invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.scenario);
    const std::string run = Run(std::string(c.key) + "-" + c.scenario);
    for (const Preset& p : kPresets) {
      if (std::string(p.key) == c.key) Configure(p, ProviderBase(c.scenario, run));
    }
    Spool({"one text"});
    log_.Clear();
    delivery::HttpSendSpool(s_);
    EXPECT_TRUE(log_.Contains(c.words)) << log_.Joined();
    // The rows share dir_. A bad number leaves its text in "failed" and a bad login leaves it in
    // the spool itself, so both places are emptied; a text left waiting would be sent again in the
    // next row.
    for (const std::string& name : testutil::ListDir(dir_.File("failed"))) {
      std::remove(dir_.File(std::string("failed") + plat::kPathSep + name).c_str());
    }
    for (const std::string& t : testutil::ListDir(dir_.path())) {
      std::remove(dir_.File(t).c_str());
    }
  }
}

// The service with a short bound on time: a provider that never answers
// is given a second, not the sender's half minute.
class ShortHttp final : public plat::Http {
 public:
  class Session final : public plat::HttpSession {
   public:
    explicit Session(std::unique_ptr<plat::HttpSession> real) : real_(std::move(real)) {}
    bool Send(const plat::HttpRequest& request, plat::HttpAnswer* answer) override {
      // The request arrives as const, so the shorter limit goes into a copy and all else is passed
      // on unchanged.
      plat::HttpRequest r = request;
      r.timeout_ms = 1000;
      return real_->Send(r, answer);
    }

   private:
    std::unique_ptr<plat::HttpSession> real_;
  };
  std::unique_ptr<plat::HttpSession> Open() override {
    // Asks RealHttp() directly, because the service in force during the test is this object
    // itself.
    return std::make_unique<Session>(plat::RealHttp().Open());
  }
};

TEST_F(HttpSender, AProviderThatNeverAnswersKeepsTheQueue) {
  ShortHttp short_http;
  plat::Http* before = plat::SetHttp(&short_http);
  const std::string run = Run("twilio");
  Configure(kPresets[0], ProviderBase("silent", run));
  Spool({"first", "second"});
  delivery::HttpSendSpool(s_);
  // The service must be put back before short_http goes out of scope, or the global pointer would
  // be left dangling. Nothing above returns from the test early, and nullptr is passed if the
  // pointer handed back was short_http itself.
  plat::SetHttp(before == &short_http ? nullptr : before);
  // One request for two texts: the time-out ends the run, so the second text does not cost another
  // wait.
  EXPECT_EQ(ProviderRequests(run).size(), 1u);
  EXPECT_EQ(testutil::SpoolTexts(dir_.path()).size(), 2u);
  EXPECT_TRUE(log_.Contains("time-out")) << log_.Joined();
}

TEST_F(HttpSender, ALongRetryAfterHoldsLaterRunsBack) {
  // 600 s is longer than a run waits: the run ends at once, and the runs
  // within those 600 s do not ask the provider again.
  const std::string run = Run("later");
  Configure(kPresets[0], ProviderBase("later", run));
  Spool({"first text"});
  delivery::HttpSendSpool(s_);
  EXPECT_EQ(ProviderRequests(run).size(), 1u);
  EXPECT_TRUE(log_.Contains("asked to wait 600 s")) << log_.Joined();
  log_.Clear();
  delivery::HttpSendSpool(s_);
  // Still 1, the request of the first run: the second run ended on the remembered wait without
  // asking.
  EXPECT_EQ(ProviderRequests(run).size(), 1u);
  EXPECT_TRUE(log_.Contains("asked to wait: 600 s left")) << log_.Joined();
  EXPECT_EQ(testutil::SpoolTexts(dir_.path()).size(), 1u);
  // New settings ask again.
  delivery::ResetHttpSender();
  delivery::HttpSendSpool(s_);
  EXPECT_EQ(ProviderRequests(run).size(), 2u);
}

TEST_F(HttpSender, SettingsThatCannotWorkSendNothing) {
  // The first row lacks a country code. In the next two the account holds a slash, which would
  // change the request's path, as the account is part of it for Twilio and ntfy. The last key is
  // no known provider.
  struct Case {
    const char* key;
    const char* nr;
    const char* account;
    const char* line;
  } cases[] = {
      {"twilio", "07700 900000", "AC1", "must be international"},
      {"twilio", "+447700900000", "AC1/../x", "not a SID"},
      {"ntfy", "+447700900000", "a/b", "the topic"},
      {"nosuch", "+447700900000", "x", "no HTTP provider is chosen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Two rows share the key "twilio" and so the run's name, which does no harm as both expect no
    // request.
    const std::string run = Run(c.key);
    // Starts from settings that work and then replaces three of them, so the refusal comes from
    // the replaced values and not from a missing URL or token.
    Configure(kPresets[0], ProviderBase("ok", run));
    core::CopyText(s_.config.HttpProvider, c.key);
    core::CopyText(s_.config.Nr, c.nr);
    core::CopyText(s_.config.HttpAccount, c.account);
    Spool({"first"});
    log_.Clear();
    delivery::HttpSendSpool(s_);
    EXPECT_TRUE(ProviderRequests(run).empty());
    // Wrong settings are not the text's fault, so it stays in the queue and is not moved to
    // "failed".
    EXPECT_EQ(testutil::SpoolTexts(dir_.path()).size(), 1u);
    EXPECT_TRUE(log_.Contains(c.line)) << log_.Joined();
    for (const std::string& t : testutil::ListDir(dir_.path())) std::remove(dir_.File(t).c_str());
  }
}

TEST_F(HttpSender, TheTestButtonSendsOneTestText) {
  const std::string run = Run("test");
  Configure(kPresets[0], ProviderBase("ok", run));
  std::string result;
  // The test text comes from the call itself and needs no spool file, so nothing is spooled here.
  EXPECT_TRUE(delivery::HttpSendTest(s_.config, &result)) << result;
  const auto seen = ProviderRequests(run);
  ASSERT_EQ(seen.size(), 1u);
  // The pluses are the form escaping of Twilio's body; a JSON preset would carry spaces here.
  EXPECT_NE(seen[0].body.find("Tellurio+test+message"), std::string::npos);
  Configure(kPresets[0], ProviderBase("badauth", Run("test-bad")));
  EXPECT_FALSE(delivery::HttpSendTest(s_.config, &result));
  EXPECT_NE(result.find("login"), std::string::npos) << result;
}

}  // namespace
