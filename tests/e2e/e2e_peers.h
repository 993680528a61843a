// The real peers of the end-to-end tests: one user's mailbox of the private
// Dovecot (messages written into its Maildir), the recording SMTP sink (the
// mails one phone number received), and settings for a check of both.
#pragma once
#include <string>
#include <vector>

#include "core/config.h"
#include "support/test_util.h"

namespace e2e {

// Empty unless the peers of the test run are up.
std::string Pop3Server();  // "127.0.0.1:PORT"
std::string SmtpServer();
// The same Dovecot over IMAP, with IDLE.
std::string ImapServer();
bool PeersReady();

constexpr char kDomain[] = "sms.e2e.example";
constexpr char kOperatorName[] = "E2E Gateway";
// The operator file of the tests: gateway mails with the text in the body.
std::string OperatorFile();

class Mailbox {
 public:
  explicit Mailbox(const std::string& user);  // emptied at start
  ~Mailbox();
  const std::string& user() const { return user_; }
  std::string password() const { return "pw-" + user_; }
  // Adds a plain message, dated now or with the date given; returns its
  // file name in the Maildir. The names sort in the order of the adds, so
  // the server numbers the messages in that order.
  std::string Add(const std::string& subject, const std::string& body,
                  const std::string& date = std::string());
  // Adds a message exactly as given (a whole RFC 5322 text).
  std::string AddRaw(const std::string& message);
  void Empty();

 private:
  std::string user_;
  std::string maildir_;
  int added_ = 0;
};

// A phone number of this test run alone (the sink keeps the records of
// earlier runs): a random run part and the caller's tag.
std::string Number(int tag);

// The DATA of every mail the sink accepted for number@kDomain, in order.
std::vector<std::string> SinkMails(const std::string& number);
// The same mails as a MIME reader (Python's email package) reads them: the
// decoded Subject, a line feed, the body decoded by its charset; or
// "unreadable: ..." for a mail that is not a well-formed text mail.
std::vector<std::string> SinkTexts(const std::string& number);
// Makes the sink answer RCPT TO for number@kDomain with reply ("" undoes it).
void SinkRefuse(const std::string& number, const std::string& reply);

// Settings for one check: the defaults of an empty configuration, the
// peers, the mailbox and the test operator; data_dir holds the spool.
core::Settings CheckSettings(const Mailbox& box, const std::string& number,
                             const std::string& data_dir);

// The tellurio-cli program of this build (a Linux path).
std::string CliPath();

// How many of the texts contain token.
int Count(const std::vector<std::string>& texts, const std::string& token);
using testutil::SpoolTexts;

}  // namespace e2e
