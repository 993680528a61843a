// What the sign-in tests share: the TLS peers of the run with the
// authorization server beside them (tests/peers/tls_peers), settings of a
// mailbox and a gateway that sign in there as one test user, and the
// server's knobs and records.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/oauth_token.h"
#include "core/text.h"
#include "intake/composer.h"
#include "intake/pop3_session.h"
#include "pop3/pop3_fixtures.h"
#include "support/scripted_browser.h"
#include "support/test_ca.h"
#include "support/test_util.h"
#include "tls/tls_peers.h"

namespace oauthtest {

constexpr char kDomain[] = "sms.oauth.example";

inline std::string ServerFact(const std::string& name) {
  std::string v =
      testutil::ReadFile(testutil::HostPath(testutil::TlsState() + "/peers/oauth/" + name));
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// An address of the authorization server ("/token").
inline std::string Endpoint(const std::string& path) {
  // By name, as a provider is reached (WinHTTP under Wine fails TLS to an
  // address).
  return "https://localhost:" + ServerFact("port") + path;
}

// Turns a knob of the server (tests/peers/oauth_server.py) for user; the
// answer's body.
inline std::string Control(const std::string& knob, const std::string& user,
                           const std::string& more = "") {
  int status = 0;
  std::string headers, body;
  testutil::HttpExchange("POST",
                         "http://127.0.0.1:" + ServerFact("plain_port") + "/control/" + knob,
                         "user=" + user + more, &status, &headers, &body);
  return body;
}

// The token endpoint's answers to user, one "grant result" a line.
inline std::string Events(const std::string& user) {
  return Control("events", user);
}

class OAuthPeers : public tlstest::TlsPeers {
 protected:
  void SetUp() override {
    TlsPeers::SetUp();
    if (!Ready()) return;
    intake::ResetSpoolCounter(0);
  }

  // A mailbox and a gateway signing in at the test server as user, who
  // starts with an empty mailbox and no tokens.
  core::Settings Settings(const std::string& user) {
    Control("reset", user);
    const std::string maildir = testutil::TlsState() + "/peers/dovecot/mail/" + user + "/Maildir/";
    for (const char* sub : {"new/", "cur/"}) {
      for (const auto& name : testutil::ListDir(testutil::HostPath(maildir + sub))) {
        plat::Files().Delete(testutil::HostPath(maildir + sub + name));
      }
    }
    core::Settings s;
    pop3test::PrepareSettings(s, data_.path());
    core::Config& c = s.config;
    core::CopyText(c.Pop3Server, ("127.0.0.1:" + testutil::TlsPort("tls_port")).c_str());
    core::CopyText(c.Pop3Username, user.c_str());
    c.Pop3Security = core::kSecurityImplicit;
    core::CopyText(c.CustomOperator.Domain, kDomain);
    core::CopyText(c.Nr, ("4" + std::to_string(plat::Now()) + user.substr(3)).c_str());
    core::CopyText(c.SmtpUsername, user.c_str());
    c.SmtpSecurity = core::kSecurityImplicit;
    for (core::OAuthSettings* o : {&c.Pop3OAuth, &c.SmtpOAuth}) {
      o->Login = core::kLoginOAuth;
      o->Provider = core::kProviderOther;
      core::CopyText(o->ClientId, "tellurio-test");
      core::CopyText(o->Scopes, "mail offline_access");
      core::CopyText(o->AuthorizeUrl, Endpoint("/authorize").c_str());
      core::CopyText(o->TokenUrl, Endpoint("/token").c_str());
      core::CopyText(o->DeviceUrl, Endpoint("/device").c_str());
    }
    return s;
  }

  bool AddMessage(const std::string& user, const std::string& subject, const std::string& body) {
    const std::string name = std::to_string(plat::Now()) + ".M" + std::to_string(++added_) + "P1." +
                             user + "." + std::to_string(reinterpret_cast<uintptr_t>(this));
    return testutil::AddTlsMessage(user, name, subject, body);
  }

  void Visit(core::Settings& s) {
    intake::FetchNewMail(s, s.config.Pop3Username, "", s.config.Pop3Server);
  }

  static std::vector<std::string> SmsTexts(const core::Settings& s) {
    return testutil::SpoolTexts(s.config.DataDir);
  }

  static std::string SinkAddress() { return "127.0.0.1:" + testutil::TlsSinkPort("tls_port"); }
  static size_t SinkMails(const std::string& number) {
    return testutil::TlsSinkMails(number + "@" + kDomain).size();
  }
  static std::string SinkAuthLog() {
    return testutil::ReadFile(testutil::HostPath(testutil::TlsState() + "/peers/smtp/auth.log"));
  }

  // Neither stored token of either connection shows in text.
  static void ExpectNoTokenIn(const core::Settings& s, const std::string& text) {
    for (core::OAuthLink link : {core::OAuthLink::kMailbox, core::OAuthLink::kGateway}) {
      core::OAuthTokens t;
      if (core::LoadTokens(s.config, link, &t) != core::TokenLoad::kOk) continue;
      for (const std::string& token : {t.access_token, t.refresh_token}) {
        if (!token.empty()) {
          EXPECT_EQ(text.find(token), std::string::npos) << "a token was shown";
        }
      }
    }
  }

  testutil::TempDir data_;
  int added_ = 0;
};

}  // namespace oauthtest
