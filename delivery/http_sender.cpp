// The HTTP providers' sender: the queue walked over one HTTP session, one
// request per file, every answer judged by the provider's preset. Only the
// method, the host and the status of a request reach the log, never its
// URL's path or query, its headers or its body, where the credentials are.
#include "delivery/http_sender.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/event_log.h"
#include "core/message_table.h"
#include "delivery/http_presets.h"
#include "delivery/spool.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace delivery {

// Carries each queued text from the settings to a spool outcome: SendText builds the request,
// Exchange sends and logs it, and JudgeHttpAnswer turns an answer into a verdict. HttpSendSpool
// passes that verdict to Judge, which decides whether the file goes, fails or stops the run;
// HttpSendTest words it for the user instead. Only a long wait the provider asked for outlives a
// run, in g_not_before: Judge writes it and the next HttpSendSpool checks it before opening a
// session.
const char kHttpTestText[] = "Tellurio test message";

namespace {

// The calendar second before which no request goes to the provider, after
// a Retry-After longer than a run waits; 0 when none. The worker sets it,
// the settings dialog clears it.
std::atomic<int32_t> g_not_before{0};

// The fallback gives the log a fixed word for a URL that does not parse, so the URL itself is not
// written there.
std::string HostOf(const std::string& url) {
  plat::HttpUrl u;
  return plat::ParseHttpUrl(url, &u) ? u.host : std::string("(bad URL)");
}

// One request with its log line; true when an answer arrived.
bool Exchange(plat::HttpSession& session, const plat::HttpRequest& request,
              plat::HttpAnswer* answer) {
  const bool ok = plat::FollowRedirects(session, request, answer);
  const std::string host = HostOf(request.url);
  if (ok) {
    // An error status such as 401 or 503 is logged here too and counts as an answer; whether it is
    // a failure is decided later by JudgeHttpAnswer.
    core::EventLogLine("HTTP %s %s: %d", request.method.c_str(), host.c_str(), answer->status);
  } else if (answer->result == plat::HttpResult::kRedirect) {
    core::EventLogError(core::kSeverityError, 0, "HTTP %s %s: %d, %s", request.method.c_str(),
                        host.c_str(), answer->status, answer->detail.c_str());
  } else {
    core::EventLogError(core::kSeverityError, answer->error, "HTTP %s %s: %s (%s)",
                        request.method.c_str(), host.c_str(), plat::HttpResultText(answer->result),
                        answer->detail.c_str());
  }
  return ok;
}

struct Outcome {
  HttpVerdict verdict;
  std::string text;
  // Stays -1 when a result is built from verdict and text alone, as for build and connection
  // failures, so Judge sets no later start for those.
  int64_t retry_after = -1;
};

// Sends text once (and again after a short Retry-After, while waits are
// left), and says what became of it.
Outcome SendText(plat::HttpSession& session, const core::Config& c, HttpProvider id,
                 const std::string& text, uint32_t timeout_ms, int* waits_left) {
  plat::HttpRequest request;
  std::string error;
  // Built once, before the loop: a repeat after a wait sends the same request again.
  if (!BuildHttpSms(c, id, c.Nr, text, &request, &error)) {
    return {HttpVerdict::kSettings, error};
  }
  request.timeout_ms = timeout_ms;
  for (;;) {
    plat::HttpAnswer answer;
    if (!Exchange(session, request, &answer)) {
      // A redirect elsewhere is the URL's fault; the rest (no connection,
      // a time-out, a broken answer, a refused certificate) waits.
      const bool settings = answer.result == plat::HttpResult::kRedirect ||
                            answer.result == plat::HttpResult::kBadRequest;
      // The text is only the general wording of the result; Exchange has already logged the
      // detail.
      return {settings ? HttpVerdict::kSettings : HttpVerdict::kRetry,
              plat::HttpResultText(answer.result)};
    }
    const HttpJudgement j = JudgeHttpAnswer(c, id, answer, plat::Now());
    // A Retry-After of 0 qualifies as well: it repeats at once but still uses up a wait, which
    // keeps the loop finite.
    if (j.verdict == HttpVerdict::kRetry && j.retry_after >= 0 &&
        j.retry_after <= kHttpRetryWaitSeconds && *waits_left > 0) {
      --*waits_left;
      core::EventLogLine("provider busy, waiting %d s as it asked (Retry-After)",
                         static_cast<int>(j.retry_after));
      // The bound checked above keeps this to at most 30 * 1000 = 30000 ms.
      plat::SleepMs(static_cast<uint32_t>(j.retry_after) * 1000u);
      continue;
    }
    return {j.verdict, j.text, j.retry_after};
  }
}

// Stop is the answer wherever the next text would likely meet the same obstacle; Failed concerns
// this one text.
SpoolResult Judge(const Outcome& o, const char* provider) {
  switch (o.verdict) {
    case HttpVerdict::kDelivered:
      return SpoolOutcome::Delivered;
    case HttpVerdict::kRefused:
      core::EventLogError(core::kSeverityError, 0, "%s refused the text: %s", provider,
                          o.text.c_str());
      return SpoolOutcome::Failed;
    case HttpVerdict::kCredentials:
      core::EventLogError(core::kSeverityError, 0,
                          "%s refused the login: check the account and the token (%s); the "
                          "texts wait",
                          provider, o.text.c_str());
      return SpoolOutcome::Stop;
    case HttpVerdict::kSettings:
      core::EventLogError(core::kSeverityError, 0,
                          "the HTTP provider settings are wrong: %s; the texts wait",
                          o.text.c_str());
      return SpoolOutcome::Stop;
    case HttpVerdict::kRetry:
      break;
  }
  // A short Retry-After gets here only once the run's waits are used up, and sets no later start,
  // so the next run may ask at once. A longer one is stored capped: 120 blocks runs for 120 s,
  // 7200 for 3600 s.
  if (o.retry_after > kHttpRetryWaitSeconds) {
    const int64_t wait =
        o.retry_after < kHttpRetryLaterSeconds ? o.retry_after : kHttpRetryLaterSeconds;
    g_not_before.store(static_cast<int32_t>(plat::Now() + wait));
    core::EventLogError(core::kSeverityWarning, 0,
                        "%s is busy (%s) and asked to wait %d s; the texts wait", provider,
                        o.text.c_str(), static_cast<int>(wait));
  } else {
    core::EventLogError(core::kSeverityWarning, 0,
                        "%s is not taking texts now (%s); the texts wait", provider,
                        o.text.c_str());
  }
  return SpoolOutcome::Stop;
}

}  // namespace

// The do-while(false) runs once; each break leaves it early but still reaches the closing count
// line, with sent at 0. An empty queue leaves before the provider is looked up, so it reports no
// settings error.
bool HttpSendSpool(core::Settings& s) {
  const core::Config& c = s.config;
  int sent = 0;
  SpoolList list;
  ListSpoolFiles(c.DataDir, list);
  do {
    if (list.slots[0][0] == '\0') break;
    HttpProvider id;
    if (!FindProvider(c.HttpProvider, &id)) {
      core::EventLogError(core::kSeverityError, 0,
                          "no HTTP provider is chosen (HttpProvider \"%s\"); the texts wait",
                          c.HttpProvider);
      break;
    }
    const char* name = ProviderInfo(id).name;
    const int32_t now = plat::Now();
    const int32_t not_before = g_not_before.load();
    // A run inside the wait ends here without opening a session, and its files stay queued.
    if (not_before != 0 && now < not_before) {
      core::EventLogLine("%s asked to wait: %d s left; the texts wait", name,
                         static_cast<int>(not_before - now));
      break;
    }
    g_not_before.store(0);
    std::unique_ptr<plat::HttpSession> session = plat::Web().Open();
    if (session == nullptr) {
      core::EventLogError(core::kSeverityError, plat::LastError(), "%s",
                          plat::HttpResultText(plat::HttpResult::kUnavailable));
      break;
    }
    // One allowance for the whole run, captured by reference below: if the first text uses all
    // three waits, a later text told to wait 5 s ends the run.
    int waits_left = kHttpRetryWaits;
    SpoolRun run = WorkThroughSpool(c.DataDir, list, [&](const SpoolItem& item) {
      // Built from pointer and size, so the length does not depend on a terminating zero.
      const std::string text(item.text, item.size);
      return Judge(SendText(*session, c, id, text, kHttpSmsTimeoutMs, &waits_left), name);
    });
    sent = run.sent;
  } while (false);
  core::EventLogLine("%s", core::MsgCount(core::kMsgMessagesSent, sent).c_str());
  return true;
}

// Neither reads nor sets g_not_before, so a test goes out even while the queue is waiting, and a
// busy answer to it does not hold back later runs. Its request is still logged by Exchange.
bool HttpSendTest(const core::Config& c, std::string* result) {
  HttpProvider id;
  if (!FindProvider(c.HttpProvider, &id)) {
    *result = "No provider is chosen.";
    return false;
  }
  std::unique_ptr<plat::HttpSession> session = plat::Web().Open();
  if (session == nullptr) {
    *result = plat::HttpResultText(plat::HttpResult::kUnavailable);
    return false;
  }
  // With no waits left, SendText returns a busy answer at once instead of sleeping while the
  // dialog waits.
  int waits_left = 0;
  const Outcome o = SendText(*session, c, id, kHttpTestText, kHttpTestTimeoutMs, &waits_left);
  switch (o.verdict) {
    case HttpVerdict::kDelivered:
      *result = std::string("Test SMS sent to ") + c.Nr + ".";
      return true;
    case HttpVerdict::kRefused:
      *result = "The provider refused the text: " + o.text;
      break;
    case HttpVerdict::kCredentials:
      *result = "The provider refused the login: " + o.text;
      break;
    case HttpVerdict::kSettings:
      *result = "The settings are wrong: " + o.text;
      break;
    case HttpVerdict::kRetry:
      *result = "The provider is not taking texts now: " + o.text;
      break;
  }
  return false;
}

void ResetHttpSender() {
  // Zero means no wait is pending, so the next run asks the provider straight away.
  g_not_before.store(0);
}

}  // namespace delivery
