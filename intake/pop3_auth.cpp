// POP3 AUTH with a bearer token. The token travels only inside the Base64
// message sent after the server's "+"; it is never in a log line, and a
// server that repeats it in its reply has it starred out first. The
// initial-response form of AUTH is not used: a token of a few kilobytes
// would pass the 255 octets a POP3 command may have (RFC 5034).
#include "intake/pop3_auth.h"

#include <algorithm>
#include <cstring>

#include "core/event_log.h"
#include "core/limits.h"
#include "core/sasl.h"
#include "core/text.h"

namespace intake {

namespace {

bool Positive(const char* reply) {
  return core::StartsWithNoCase(reply, "+OK");
}

// A continuation: "+" alone or "+ " and a Base64 challenge.
bool Continuation(const char* reply) {
  return reply[0] == '+' && (reply[1] == '\0' || reply[1] == ' ');
}

void Star(char* text, const std::string& secret) {
  if (secret.empty()) return;
  for (char* at = std::strstr(text, secret.c_str()); at != nullptr;
       at = std::strstr(at + secret.size(), secret.c_str())) {
    std::fill(at, at + secret.size(), '*');
  }
}

}  // namespace

bool Pop3Auth::ReadStatus() {
  reader.SetReplyBudget(core::kReplyBytesMax, core::kReplyMsMax);
  reader.ReadLine(reply, reply_size);
  if (reader.Exceeded() == core::Budget::kWithin) return true;
  core::EventLogError(core::kSeverityError, 0,
                      "Failed to open mailbox: no complete reply to the sign-in");
  return false;
}

bool Pop3Auth::OffersOAuthBearer() {
  core::SendCommand(reader.stream(), "CAPA\r\n");
  if (!ReadStatus() || !Positive(reply)) return false;
  bool offers = false;
  reader.SetReplyBudget(core::kReplyBytesMax, core::kReplyMsMax);
  for (;;) {
    if (!reader.ReadLine(reply, reply_size)) return false;
    if (std::strcmp(reply, ".") == 0) break;
    if (!core::StartsWithNoCase(reply, "SASL ")) continue;
    // Names are compared as whole words.
    std::string line = std::string(" ") + (reply + 5) + " ";
    for (char& c : line) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    offers = line.find(" OAUTHBEARER ") != std::string::npos;
  }
  return offers;
}

void Pop3Auth::Report(const char* what, const std::string& token, const std::string& error) {
  Star(reply, token);
  core::MakePrintable(reply);
  if (error.empty()) {
    core::EventLogError(core::kSeverityError, 0, "Failed to open mailbox: %s: %s", what, reply);
  } else {
    core::EventLogError(core::kSeverityError, 0, "Failed to open mailbox: %s: %s (%s)", what, reply,
                        error.c_str());
  }
}

bool Pop3Auth::SignIn(const std::string& user, const std::string& token, const std::string& host,
                      uint16_t port) {
  // A server that does not list its mechanisms (no CAPA, no SASL line) is
  // tried with XOAUTH2. A broken connection shows at AUTH.
  const core::BearerMechanism m = core::ChooseBearerMechanism(OffersOAuthBearer());
  const char* name = core::BearerMechanismName(m);
  core::SendCommand(reader.stream(), "AUTH %s\r\n", name);
  if (!ReadStatus()) return false;
  if (!Continuation(reply)) {
    std::string what = std::string("AUTH ") + name + " refused";
    Report(what.c_str(), token, "");
    return false;
  }
  std::string message = core::BearerInitialResponse(m, user, token, host, port) + "\r\n";
  bool sent = core::SendAll(reader.stream(), message.data(), message.size());
  std::fill(message.begin(), message.end(), '\0');
  if (!sent || !ReadStatus()) {
    if (!sent) {
      core::EventLogError(core::kSeverityError, reader.stream().LastError(),
                          "Failed to open mailbox: the sign-in could not be sent");
    }
    return false;
  }
  if (Positive(reply)) return true;
  refused = true;
  std::string error;
  if (Continuation(reply)) {
    // The token was refused; the challenge says why, and the server ends
    // the exchange after the client's answer (RFC 7628 section 3.2.3).
    error = core::BearerErrorText(reply[1] == ' ' ? reply + 2 : "");
    const std::string ack = core::BearerErrorAck(m) + "\r\n";
    if (!core::SendAll(reader.stream(), ack.data(), ack.size()) || !ReadStatus()) return false;
  }
  Report("the server refused the sign-in", token, error);
  return false;
}

}  // namespace intake
