// Trusting the test authority and reading the test certificates' facts.
#include "support/test_ca.h"

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "support/test_util.h"

#if defined(_WIN32)
#include <windows.h>
#include <wincrypt.h>
#endif

namespace testutil {

namespace {

// Makes the test authority trusted on each platform and turns the files under the TlsState folder
// into values for the tests. Paths are built in Linux form and pass through HostPath just before a
// file is touched, so the same code works under Wine. The fact and port readers trim line ends and
// give "" for a file that cannot be read, as ReadFile does.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

bool TrustAuthority(const std::string& pem_path) {
#if defined(_WIN32)
  const std::string pem = ReadFile(HostPath(pem_path));
  // The first call, with no buffer, only asks for the decoded size; the second fills a buffer of
  // that size.
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return false;
  }
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(&der[0]), &size, nullptr, nullptr)) {
    return false;
  }
  HCERTSTORE root = CertOpenSystemStoreA(0, "ROOT");
  if (root == nullptr) return false;
  // Replacing an existing entry lets a repeated run succeed with the authority already in the
  // store.
  BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                reinterpret_cast<const BYTE*>(der.data()), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);
  return added != FALSE;
#else
  // OpenSSL looks at this variable when it loads its default trust paths, so it must be set before
  // that happens.
  return setenv("SSL_CERT_FILE", pem_path.c_str(), 1) == 0;
#endif
}

std::string TlsState() {
  return Env("TELLURIO_TLS");
}

std::string CertFact(const std::string& name) {
  return Trimmed(ReadFile(HostPath(TlsState() + "/ca/" + name)));
}

std::string TlsPort(const std::string& name) {
  return Trimmed(ReadFile(HostPath(TlsState() + "/peers/dovecot/" + name)));
}

std::string TlsSinkPort(const std::string& name) {
  return Trimmed(ReadFile(HostPath(TlsState() + "/peers/smtp/" + name)));
}

std::vector<std::string> TlsSinkMails(const std::string& rcpt) {
  const std::string dir = HostPath(TlsState() + "/peers/smtp/");
  std::vector<std::string> mails;
  for (const auto& name : ListDir(dir)) {
    if (name.compare(0, 4, "msg-") != 0) continue;
    // The "to" file must be exactly the recipient and one newline. Mails come in ListDir's order,
    // by folder name.
    if (ReadFile(dir + name + "/to") == rcpt + "\n")
      mails.push_back(ReadFile(dir + name + "/data"));
  }
  return mails;
}

bool AddTlsMessage(const std::string& user, const std::string& name, const std::string& subject,
                   const std::string& body) {
  const std::string maildir = TlsState() + "/peers/dovecot/mail/" + user + "/Maildir";
  const std::string tmp = HostPath(maildir + "/tmp/" + name);
  // Written under tmp and then moved into new, as Maildir delivery does, so the server never picks
  // up a half-written message.
  WriteFile(tmp, "From: Ann <ann@example.org>\nSubject: " + subject + "\nDate: " + MailDate() +
                     "\n\n" + body + "\n");
  return plat::Files().Replace(tmp, HostPath(maildir + "/new/" + name));
}

}  // namespace testutil
