// The SASL mechanisms that log in to a mail server with an OAuth 2.0 bearer
// token: OAUTHBEARER (RFC 7628) and XOAUTH2 (Google's and Microsoft's).
// Builds the client's messages in the Base64 form the POP3 and SMTP AUTH
// commands carry, and reads the error a server sends back as a challenge
// instead of accepting a token. Nothing here logs: the messages hold the
// token, and the caller wipes them after sending.
#pragma once
#include <cstdint>
#include <string>

namespace core {

enum class BearerMechanism { kOAuthBearer, kXOAuth2 };

// "OAUTHBEARER", "XOAUTH2".
const char* BearerMechanismName(BearerMechanism m);

// The standard OAUTHBEARER where the server offers it, else XOAUTH2 (the
// one Microsoft's servers take), also for a server that names none.
BearerMechanism ChooseBearerMechanism(bool offers_oauthbearer);

// The client's first message, Base64: for XOAUTH2
// "user=NAME^Aauth=Bearer TOKEN^A^A"; for OAUTHBEARER the GS2 header
// "n,a=NAME," then "^Ahost=HOST^Aport=PORT^Aauth=Bearer TOKEN^A^A" (the
// name with "," and "=" escaped as RFC 7628 asks).
std::string BearerInitialResponse(BearerMechanism m, const std::string& user,
                                  const std::string& token, const std::string& host, uint16_t port);

// What the client answers to an error challenge so that the server ends
// the exchange with its failure reply: for OAUTHBEARER the single ^A of
// RFC 7628 ("AQ=="), for XOAUTH2 an empty line ("").
std::string BearerErrorAck(BearerMechanism m);

// The server's error challenge (Base64 of a JSON object such as
// {"status":"invalid_token","scope":"..."} or {"status":"401",...}) in
// words for an error line: "invalid_token", "invalid_token, scope ...";
// printable only, and "" when the challenge is no such object.
std::string BearerErrorText(const std::string& challenge_base64);

}  // namespace core
