// The end-to-end peers: Dovecot's Maildir, the sink's records, and the
// settings a check of both runs with.
#include "e2e_peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "core/operators.h"
#include "core/text.h"
#include "platform/files.h"
#include "scheduler/fakes.h"
#include "support/test_util.h"

namespace e2e {

namespace {

// Strips line ends and blanks from the end only, so "2525\r\n" becomes "2525"; leading blanks
// stay, and an empty string comes back empty.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The peers of this test program live in the build tree (tests/e2e/peers).
std::string PeersDir() {
  return std::string(TELLURIO_BINARY_DIR) + "/e2e/peers";
}
std::string DovecotState() {
  return PeersDir() + "/dovecot";
}
std::string SinkState() {
  return PeersDir() + "/smtp";
}

// A blank port file gives an empty string here, which the server functions pass on as "no
// address".
std::string PortOf(const std::string& state) {
  return Trimmed(testutil::ReadFile(testutil::HostPath(state + "/port")));
}

}  // namespace

std::string Pop3Server() {
  std::string port = PortOf(DovecotState());
  return port.empty() ? "" : "127.0.0.1:" + port;
}

std::string ImapServer() {
  std::string port = Trimmed(testutil::ReadFile(testutil::HostPath(DovecotState() + "/imap_port")));
  return port.empty() ? "" : "127.0.0.1:" + port;
}

std::string SmtpServer() {
  std::string port = PortOf(SinkState());
  return port.empty() ? "" : "127.0.0.1:" + port;
}

// IMAP is not looked at: a test that needs it must check ImapServer() for an empty result itself.
bool PeersReady() {
  return !Pop3Server().empty() && !SmtpServer().empty();
}

std::string OperatorFile() {
  return std::string("SendType:smtp\n\nName:") + kOperatorName + "\nType:1\nDomain:" + kDomain +
         "\nSmsLen:160\n\n";
}

// Construction and destruction both empty the Maildir, so two live Mailbox objects for one user
// would delete each other's messages. maildir_ keeps the unconverted path; each use passes it
// through HostPath.
Mailbox::Mailbox(const std::string& user) : user_(user) {
  maildir_ = DovecotState() + "/mail/" + user + "/Maildir";
  Empty();
}

Mailbox::~Mailbox() {
  Empty();
}

void Mailbox::Empty() {
  // Maildir needs no lock: the server notices removed files at the next login.
  for (const char* sub : {"/new", "/cur", "/tmp"}) {
    const std::string folder = testutil::HostPath(maildir_ + sub);
    for (const std::string& name : testutil::ListDir(folder)) {
      plat::RealFiles().Delete(folder + plat::kPathSep + name);
    }
  }
}

std::string Mailbox::Add(const std::string& subject, const std::string& body,
                         const std::string& date) {
  char serial[16];
  // Zero padding makes text order equal number order: the tenth message, 0000010, sorts after
  // 0000009, where a plain 10 would sort before 9.
  std::snprintf(serial, sizeof serial, "%07d", ++added_);
  // The time part is constant, so order rests on the serial alone. The third message for box28 is
  // named 1700000000.E0000003P1.box28.
  const std::string name = "1700000000.E" + std::string(serial) + "P1." + user_;
  const std::string text =
      "From: Ann Example <ann@example.org>\nTo: " + user_ + "@example.org\nSubject: " + subject +
      "\nDate: " + (date.empty() ? testutil::MailDate() : date) + "\n\n" + body + "\n";
  // The message is written in tmp and only then moved to new, as Maildir asks, so the server
  // cannot list a half-written one.
  const std::string tmp = testutil::HostPath(maildir_ + "/tmp/" + name);
  testutil::WriteFile(tmp, text);
  EXPECT_TRUE(plat::RealFiles().Replace(tmp, testutil::HostPath(maildir_ + "/new/" + name)));
  return name;
}

std::string Mailbox::AddRaw(const std::string& message) {
  char serial[16];
  // Shares the counter with Add, so mixed calls keep their order and never reuse a name within
  // this object.
  std::snprintf(serial, sizeof serial, "%07d", ++added_);
  const std::string name = "1700000000.E" + std::string(serial) + "P1." + user_;
  const std::string tmp = testutil::HostPath(maildir_ + "/tmp/" + name);
  testutil::WriteFile(tmp, message);
  EXPECT_TRUE(plat::RealFiles().Replace(tmp, testutil::HostPath(maildir_ + "/new/" + name)));
  return name;
}

std::string Number(int tag) {
  // Drawn once per process, so a tag gives the same number throughout a run: with 42 drawn,
  // Number(7) is "4200042000007". Tags must differ wherever records must stay apart.
  static const unsigned run = std::random_device{}() % 100000u;
  char number[32];
  std::snprintf(number, sizeof number, "42%05u%06d", run, tag);
  return number;
}

namespace {

// One record file of every mail the sink accepted for number@kDomain.
std::vector<std::string> SinkRecords(const std::string& number, const char* record) {
  std::vector<std::string> records;
  const std::string state = testutil::HostPath(SinkState());
  const std::string rcpt = number + "@" + kDomain;
  for (const std::string& name : testutil::ListDir(state)) {
    // A prefix test: other entries of the state folder, such as the port file, are passed over.
    if (name.rfind("msg-", 0) != 0) continue;
    const std::string dir = state + plat::kPathSep + name + plat::kPathSep;
    // The whole recipient must match, not just part of it; only this comparison is trimmed, and
    // the record itself is returned as read.
    if (Trimmed(testutil::ReadFile(dir + "to")) != rcpt) continue;
    records.push_back(testutil::ReadFile(dir + record));
  }
  return records;
}

}  // namespace

std::vector<std::string> SinkMails(const std::string& number) {
  return SinkRecords(number, "data");
}

std::vector<std::string> SinkTexts(const std::string& number) {
  return SinkRecords(number, "text");
}

// The refusal is a file named after the recipient, so it outlasts the calling test until an empty
// reply deletes it.
void SinkRefuse(const std::string& number, const std::string& reply) {
  const std::string folder = testutil::HostPath(SinkState() + "/refuse");
  plat::RealFiles().CreateFolder(folder);
  const std::string knob = folder + plat::kPathSep + number + "@" + kDomain;
  if (reply.empty()) {
    plat::RealFiles().Delete(knob);
  } else {
    testutil::WriteFile(knob, reply + "\n");
  }
}

core::Settings CheckSettings(const Mailbox& box, const std::string& number,
                             const std::string& data_dir) {
  // The defaults come from loading an empty configuration, as on a first run.
  schedtest::MemRegistry registry;
  // Set before ConfigLoad, which reads this in-memory registry while scope is alive.
  registry.keys["HKCU\\Software\\Quillon\\Tellurio"]["DataDir"].text = data_dir;
  schedtest::RegistryScope scope(&registry);
  core::Settings s;
  core::ParseOperatorList(s, OperatorFile());
  EXPECT_TRUE(core::ConfigLoad(s));
  core::Config& c = s.config;
  core::CopyText(c.Pop3Server, Pop3Server().c_str());
  core::CopyText(c.Pop3Username, box.user().c_str());
  core::CopyText(c.Pop3Password, box.password().c_str());
  core::CopyText(c.SmtpServer, SmtpServer().c_str());
  core::CopyText(c.Nr, number.c_str());
  core::CopyText(c.OperatorName, kOperatorName);
  core::CopyText(c.DataDir, data_dir.c_str());
  // Comes after OperatorName is copied in, since the selection works on the settings as they
  // stand.
  core::SelectOperator(s);
  return s;
}

std::string CliPath() {
#if defined(_WIN32)
  return std::string(TELLURIO_BINARY_DIR) + "/tellurio-cli.exe";
#else
  return std::string(TELLURIO_BINARY_DIR) + "/tellurio-cli";
#endif
}

// Counts occurrences, not texts: a token found twice in one text adds two. The search resumes one
// character further on, so overlapping matches count as well: "aa" in "aaa" gives 2.
int Count(const std::vector<std::string>& texts, const std::string& token) {
  int n = 0;
  for (const std::string& t : texts) {
    for (size_t at = t.find(token); at != std::string::npos; at = t.find(token, at + 1)) ++n;
  }
  return n;
}

}  // namespace e2e
