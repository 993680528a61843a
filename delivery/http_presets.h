// The HTTP providers this program sends SMS through: for each, the one
// request that sends a text the way the provider documents it, and the
// verdict on its answer by the queue's rules (delivered, refused for good,
// try later, or stop: the settings are wrong). Pure functions of the
// settings, the text and the answer; nothing here sends or logs.
#pragma once
#include <cstdint>
#include <string>

#include "core/config.h"
#include "platform/http.h"

namespace delivery {

enum class HttpProvider {
  kTwilio,
  kVonage,
  kClickSend,
  kBulkSms,
  kSmsGateLocal,  // SMS Gateway for Android, the phone's own server
  kSmsGateCloud,  // SMS Gateway for Android through its cloud server
  kNtfy,
  kGotify,
  kGeneric,
};

struct HttpProviderInfo {
  HttpProvider id;
  const char* key;      // the "HttpProvider" registry value
  const char* name;     // as the settings show it
  const char* url;      // the service's own base URL; "" when the user gives it
  const char* version;  // the API version the request follows
  // Field labels in the settings; nullptr where the provider has no use for
  // the field.
  const char* account;
  const char* token;
  const char* sender;
};

constexpr int kHttpProviderCount = 9;
const HttpProviderInfo& ProviderInfo(HttpProvider id);
const HttpProviderInfo& ProviderInfoAt(int index);  // 0 .. kHttpProviderCount - 1
// The provider a "HttpProvider" value names (without regard to case); false
// when it names none.
bool FindProvider(const char* key, HttpProvider* id);

// How long one request may take and how much of an answer is read.
constexpr uint32_t kHttpSmsTimeoutMs = 30000;
constexpr size_t kHttpSmsAnswerBytes = 64 * 1024;
// Longest provider error text put into a log line.
constexpr size_t kHttpErrorTextChars = 200;

// The request that sends text to number; false with *error saying what is
// missing or wrong in the settings (the same for every text).
bool BuildHttpSms(const core::Config& c, HttpProvider id, const std::string& number,
                  const std::string& text, plat::HttpRequest* request, std::string* error);

enum class HttpVerdict {
  kDelivered,    // taken: the file goes
  kRefused,      // this text is refused for good: the file moves to "failed"
  kRetry,        // busy or broken for now: the queue waits (Retry-After)
  kCredentials,  // the login was refused: the run ends, every file stays
  kSettings,     // the request itself is wrong (URL, account): the same
};

struct HttpJudgement {
  HttpVerdict verdict = HttpVerdict::kRetry;
  std::string text;          // the provider's own words, printable and cut
  int64_t retry_after = -1;  // seconds the provider asked to wait, or -1
};

// The verdict on an answer that arrived (answer.result kOk); now_unix for a
// Retry-After date.
HttpJudgement JudgeHttpAnswer(const core::Config& c, HttpProvider id,
                              const plat::HttpAnswer& answer, int64_t now_unix);

// "user:secret" in Base64, for an "Authorization: Basic ..." header.
std::string BasicCredentials(const std::string& user, const std::string& secret);

// A phone number in E.164 form: "+" and 8 to 15 digits, from a number
// written with blanks, "-", "/", "." or brackets, and "00" for "+". False
// when it is not an international number.
bool E164(const char* number, std::string* out);

}  // namespace delivery
