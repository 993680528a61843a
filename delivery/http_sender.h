// Delivery through an SMS provider's HTTP API, an SMS gateway app on a
// phone or a push service (delivery/http_presets.h): one HTTP session per
// run, so the texts of a run share one connection, and one request per
// spool file. A 2xx the provider counts as taken deletes the file; a
// refusal of the text moves it to "failed" with the provider's words; a
// refused login or wrong settings end the run and keep every file; a busy
// or broken provider keeps the queue for a later run, after a Retry-After
// wait of at most kHttpRetryWaitSeconds. Each request's method, host and
// status are logged; its credentials never are.
#pragma once
#include <cstdint>
#include <string>

#include "core/config.h"

namespace delivery {

// A Retry-After of at most this many seconds is waited for within the run
// (at most kHttpRetryWaits times); a longer one ends the run, and later
// runs do not ask the provider again before it has passed, though never
// longer than kHttpRetryLaterSeconds.
constexpr int kHttpRetryWaitSeconds = 30;
constexpr int kHttpRetryWaits = 3;
constexpr int kHttpRetryLaterSeconds = 3600;
// The settings' test text and its shorter time bound (the dialog waits).
extern const char kHttpTestText[];  // "Tellurio test message"
constexpr uint32_t kHttpTestTimeoutMs = 15000;

// Works through the spool queue of s.config.DataDir; always true (reports
// go to the event log).
bool HttpSendSpool(core::Settings& s);

// Sends kHttpTestText to c.Nr through the configured provider. True when
// the provider took it; *result is one line for the user either way.
bool HttpSendTest(const core::Config& c, std::string* result);

// Forgets a provider's request to wait (tests; a new configuration).
void ResetHttpSender();

}  // namespace delivery
