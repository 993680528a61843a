// The POP3 login with an OAuth 2.0 bearer token (RFC 5034 AUTH with
// OAUTHBEARER or XOAUTH2): CAPA tells which of the two the server takes,
// then AUTH, the "+" continuation, the token, and on a refusal the error
// challenge answered so the server can end the exchange. Runs over TLS only
// (the caller's session is secured before). Every failure is one error line
// that names the server's reply and the error it sent, never the token.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/line_reader.h"

namespace intake {

struct Pop3Auth {
  core::LineReader& reader;
  char* reply;  // the session's reply buffer
  size_t reply_size;

  // True when the server accepted the token. refused tells a token the
  // server refused from a dialogue that broke off.
  bool refused = false;
  bool SignIn(const std::string& user, const std::string& token, const std::string& host,
              uint16_t port);

 private:
  bool ReadStatus();
  // The mechanisms the CAPA reply's SASL line names.
  bool OffersOAuthBearer();
  void Report(const char* what, const std::string& token, const std::string& error);
};

}  // namespace intake
