// The texts of the HTTP way as tables: JSON strings and values, the form
// and query escapes, E.164 numbers, the generic form's
// placeholders (escaped for where they go), Vonage's verdicts, the
// "SendType:http" line and the token's storage.
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "core/json_text.h"
#include "core/operators.h"
#include "core/scramble.h"
#include "core/text.h"
#include "delivery/http_presets.h"
#include "platform/secrets.h"
#include "scheduler/fakes.h"
#include "support/test_util.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

TEST(JsonText, StringsAreAlwaysValidJson) {
  // Control characters are escaped and valid UTF-8 passes unchanged. Each byte that is not part of
  // a valid sequence becomes one U+FFFD, so the two bytes of the overlong slash give two and the
  // three of the surrogate half give three.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"a\nb\r\tc\x01", "\"a\\nb\\r\\tc\\u0001\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
      {"bad \xC3 \xFF end", "\"bad \\ufffd \\ufffd end\""},
      {"\xC0\xAF", "\"\\ufffd\\ufffd\""},             // an overlong "/"
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate half
  };
  for (const auto& c : cases) EXPECT_EQ(core::JsonQuote(c.in), c.out) << c.in;
}

TEST(JsonText, FieldsAreFoundAtAnyDepthAndDecoded) {
  const std::string doc =
      "{\"a\": {\"message\" : \"caf\\u00e9 \\ud83d\\ude00 \\\"x\\\"\"}, \"code\":21211, "
      "\"ok\":true, \"list\":[1,2], \"text\":\"message\", \"n\":null}";
  // Numbers, true and null come back as their own text. For "list" and "a" the name exists, but an
  // array or object has no single value, so they count as not found.
  struct Case {
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"message", true, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"x\""},
      {"code", true, "21211"},
      {"ok", true, "true"},
      {"n", true, "null"},
      {"list", false, ""},
      {"a", false, ""},
      {"missing", false, ""},
  };
  for (const auto& c : cases) {
    std::string v;
    EXPECT_EQ(core::JsonField(doc, c.name, &v), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(v, c.value) << c.name;
    }
  }
  std::string v;
  // A value that is only a string, not a member's name, is never a name.
  EXPECT_FALSE(core::JsonField("[\"message\", 1]", "message", &v));
  for (const char* broken : {"{\"message\":\"open", "{\"message\":", "{\"message\":\"\\u12\"}",
                             "{\"message\":\"\\q\"}"}) {
    EXPECT_FALSE(core::JsonField(broken, "message", &v)) << broken;
  }
}

TEST(JsonText, FormAndQueryEscapes) {
  // A form writes a space as a plus, so a real plus has to become %2B. The accented letter is two
  // bytes in UTF-8 and gives two escapes.
  EXPECT_EQ(core::FormEscape("a b&c=d+e/\xC3\xA9~"), "a+b%26c%3Dd%2Be%2F%C3%A9~");
  EXPECT_EQ(core::QueryEscape("a b&c"), "a%20b%26c");
}

TEST(HttpPresets, E164Numbers) {
  // A leading 00 counts as the plus, and spaces, brackets, dots, dashes and slashes are dropped.
  // Refused are a number without a country code, a zero right after the plus, 5 digits as too few,
  // 16 as too many, and a letter, which is not skipped.
  struct Case {
    const char* in;
    const char* out;  // nullptr: not international
  } cases[] = {
      {"+44 7700 900000", "+447700900000"},
      {"0044 (7700) 900-000", "+447700900000"},
      {"+1/555.123.4567", "+15551234567"},
      {"07700 900000", nullptr},
      {"+0123456789", nullptr},
      {"+12345", nullptr},
      {"+1234567890123456", nullptr},
      {"+44 7700 9000x0", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(delivery::E164(c.in, &out), c.out != nullptr) << c.in;
    if (c.out != nullptr) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(HttpPresets, GenericPlaceholdersAreEscapedForWhereTheyGo) {
  core::Config c{};
  core::CopyText(c.HttpProvider, "generic");
  core::CopyText(c.HttpUrl, "https://h/send?to={number}&t={text}");
  // The sender holds {text} and the text below holds {sender}. Both must come out literally: a
  // value that was filled in is not searched for placeholders again.
  core::CopyText(c.HttpSender, "Me {text}");
  const std::string text = "a\"b&c=d {sender}\n";
  // The Content-Type among the headers picks the escaping of the body: JSON strings, form escapes,
  // or the bare text if there is none.
  struct Case {
    const char* headers;
    const char* body;
    const char* expected;
  } cases[] = {
      {"Content-Type: application/json", "{\"t\":\"{text}\",\"s\":\"{sender}\"}",
       "{\"t\":\"a\\\"b&c=d {sender}\\n\",\"s\":\"Me {text}\"}"},
      {"Content-Type: application/x-www-form-urlencoded", "t={text}&n={number}",
       "t=a%22b%26c%3Dd+%7Bsender%7D%0A&n=%2B447700900000"},
      {"", "{text}", "a\"b&c=d {sender}\n"},
  };
  for (const auto& k : cases) {
    core::CopyText(c.HttpHeaders, k.headers);
    core::CopyText(c.HttpBody, k.body);
    plat::HttpRequest r;
    std::string error;
    ASSERT_TRUE(delivery::BuildHttpSms(c, delivery::HttpProvider::kGeneric, "+44 7700 900000", text,
                                       &r, &error))
        << error;
    EXPECT_EQ(r.body, k.expected) << k.headers;
    // The URL is the same in all the cases, as its escaping does not depend on the body's type: a
    // space is %20 here even where the form body has a plus.
    EXPECT_EQ(r.url, "https://h/send?to=%2B447700900000&t=a%22b%26c%3Dd%20%7Bsender%7D%0A");
  }
  // A header from the settings that would split the request is refused by
  // the service, before anything is sent.
  core::CopyText(c.HttpHeaders, "X-Text: {text}");
  plat::HttpRequest r;
  std::string error;
  // The number "+1" goes through, so the generic form does not insist on a full E.164 number as
  // the Twilio preset does.
  ASSERT_TRUE(delivery::BuildHttpSms(c, delivery::HttpProvider::kGeneric, "+1", "x\r\nEvil: 1", &r,
                                     &error));
  EXPECT_NE(plat::CheckRequest(r), "");
}

TEST(HttpPresets, VonageVerdictsFollowItsStatusCodes) {
  struct Case {
    const char* status;
    delivery::HttpVerdict verdict;
  } cases[] = {
      {"0", delivery::HttpVerdict::kDelivered},   {"1", delivery::HttpVerdict::kRetry},
      {"3", delivery::HttpVerdict::kRefused},     {"4", delivery::HttpVerdict::kCredentials},
      {"5", delivery::HttpVerdict::kRetry},       {"7", delivery::HttpVerdict::kRefused},
      {"9", delivery::HttpVerdict::kCredentials}, {"15", delivery::HttpVerdict::kRefused},
  };
  core::Config c{};
  for (const auto& k : cases) {
    plat::HttpAnswer a;
    // The HTTP status is 200 in each case, so the verdict can come only from the status inside the
    // body, where Vonage reports its refusals.
    a.status = 200;
    a.body = std::string("{\"message-count\":\"1\",\"messages\":[{\"status\":\"") + k.status +
             "\",\"error-text\":\"words\"}]}";
    EXPECT_EQ(delivery::JudgeHttpAnswer(c, delivery::HttpProvider::kVonage, a, 0).verdict,
              k.verdict)
        << k.status;
  }
}

TEST(HttpConfig, SendTypeHttpTheLastLineDecides) {
  // Case does not matter, and a later line replaces an earlier one: 3 for http, 0 for smtp. An
  // unknown word changes nothing, so "other" after "http" leaves 3.
  struct Case {
    const char* file;
    int32_t type;
  } cases[] = {
      {"SendType:http\n", 3},
      {"sendtype:HTTP\nName:x\n", 3},
      {"SendType:http\nSendType:smtp\n", 0},
      {"SendType:gsm\nSendType:http\n", 3},
      {"SendType:http\nSendType:other\n", 3},
  };
  for (const auto& k : cases) {
    core::Settings s;
    core::ParseOperatorList(s, k.file);
    EXPECT_EQ(s.config.SendType, k.type) << k.file;
  }
}

TEST(HttpConfig, TheTokenGoesToTheSecretStoreAndAnOldScrambledOneIsTakenOver) {
  testutil::TempDir data;
  schedtest::MemRegistry registry;
  auto& values = registry.keys["HKCU\\Software\\Quillon\\Tellurio"];
  values["DataDir"].text = data.path();
  // A token stored scrambled, as before the secret store.
  values["HttpToken"].text = core::ScramblePassword("old-token");
  // Declared after the registry it points to, so it is destroyed first and never refers to one
  // that is gone.
  schedtest::RegistryScope scope(&registry);
  core::Settings s;
  ASSERT_TRUE(core::ConfigLoad(s));
  EXPECT_STREQ(s.config.HttpToken, "old-token");
  EXPECT_STREQ(s.config.HttpProvider, "");

  core::CopyText(s.config.HttpProvider, "twilio");
  core::CopyText(s.config.HttpAccount, "AC0123");
  // 200 characters, so that a token cut short on the way to the store or back would show in the
  // comparison below.
  const std::string token(200, 't');
  core::CopyText(s.config.HttpToken, token.c_str());
  core::CopyText(s.config.HttpHeaders, "A: 1|B: 2");
  ASSERT_TRUE(core::ConfigSave(s));
  // Saving blanks the old registry value, so the scrambled token does not live on beside the
  // secret file.
  EXPECT_EQ(values.at("HttpToken").text, "");
  EXPECT_EQ(values.at("HttpProvider").text, "twilio");
  const std::string secret = plat::SecretPath(data.path(), "http-token");
  EXPECT_TRUE(testutil::FileExists(secret));
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  // The owner may read and write the file, and group and others have no access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#else
  // There are no mode bits to check here, so the content is: four letters in a row from the token
  // would show that it was stored in the clear.
  EXPECT_EQ(testutil::ReadFile(secret).find("tttt"), std::string::npos);
#endif
  // A second Settings starts empty, so what it holds after loading came from the registry and the
  // secret file and not from s.
  core::Settings back;
  ASSERT_TRUE(core::ConfigLoad(back));
  EXPECT_EQ(std::string(back.config.HttpToken), token);
  EXPECT_STREQ(back.config.HttpAccount, "AC0123");
  EXPECT_STREQ(back.config.HttpHeaders, "A: 1|B: 2");
  // An emptied token leaves no secret behind.
  back.config.HttpToken[0] = '\0';
  ASSERT_TRUE(core::ConfigSave(back));
  EXPECT_FALSE(testutil::FileExists(secret));
}

}  // namespace
