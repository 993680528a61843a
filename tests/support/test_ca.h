// The test authority of the TLS tests (tests/peers/test_ca): trusting it the
// way a user of each platform would, and reading the certificates' facts.
// Failures are test failures, reported by the caller.
#pragma once
#include <string>
#include <vector>

namespace testutil {

// Makes the authority in the PEM file trusted by every TLS session started
// afterwards: natively through SSL_CERT_FILE (OpenSSL's own setting), under
// Windows by adding it to the user's ROOT certificate store. False on error.
bool TrustAuthority(const std::string& pem_path);

// The state folder of the TLS servers (TELLURIO_TLS), "" when not given.
std::string TlsState();
// A fact file of the test run's certificates: "good.sha256" -> its text,
// without the line end.
std::string CertFact(const std::string& name);
// A port number the TLS servers wrote ("port", "tls_port").
std::string TlsPort(const std::string& name);
// Delivers a message into a user's mailbox of the TLS Dovecot; name must be
// new in that mailbox. False when it could not be written.
bool AddTlsMessage(const std::string& user, const std::string& name, const std::string& subject,
                   const std::string& body);
// A port of the TLS gateway ("port", "tls_port", "login_port").
std::string TlsSinkPort(const std::string& name);
// The DATA of every mail the TLS gateway accepted for rcpt, oldest first.
std::vector<std::string> TlsSinkMails(const std::string& rcpt);

}  // namespace testutil
