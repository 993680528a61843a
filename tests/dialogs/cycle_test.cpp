// The rules made in the filter dialog steer the running program's next
// real check: mail from the private Dovecot, texts at the recording SMTP
// gateway. A blocked message sends nothing, an allowed one arrives in the
// default format or in its rule's own.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/text.h"
#include "dialog_driver.h"
#include "e2e/e2e_peers.h"

namespace {

using uitest::Program;

enum : int {
  kForwardNone = 1127,
  kAdd = 1001,
  kHeader = 1151,  // combo item 1: Subject
  kText = 1130,
  kForward = 1154,
  kOwnFormat = 1161,
  kFrom = 1155,
  kSubject = 1156,
};

class FilterCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::PeersReady()) GTEST_SKIP() << "Dovecot and the SMTP sink are not running";
    uitest::ClearConfig();
  }
  void TearDown() override { uitest::ClearConfig(); }

  // A subject rule made in the entry dialog: blocking, forwarding in the
  // default format, or forwarding the body alone.
  enum class Action { kBlock, kDefault, kBodyOnly };
  static void AddSubjectRule(HWND filter, const char* text, Action action) {
    dlgtest::Click(filter, kAdd);
    HWND e = dlgtest::WaitDialog(dlgtest::ProcessOf(filter), "Filter Entry");
    ASSERT_NE(e, nullptr);
    dlgtest::ComboSelect(e, kHeader, 1);
    uitest::SetWindowTextRemote(GetDlgItem(e, kText), text);
    if (action != Action::kBlock) dlgtest::Press(e, kForward);
    if (action == Action::kBodyOnly) {
      dlgtest::Press(e, kOwnFormat);
      dlgtest::Press(e, kFrom);     // off
      dlgtest::Press(e, kSubject);  // off; the body stays on
    }
    dlgtest::Click(e, IDOK);
    ASSERT_TRUE(dlgtest::WaitGone(e));
  }

  // The mail the gateway got with token in it, its lines as the text has
  // them (the mail carries it with CRLF).
  static std::string MailWith(const std::string& number, const std::string& token) {
    for (const std::string& m : e2e::SinkMails(number)) {
      if (m.find(token) == std::string::npos) continue;
      std::string lines;
      for (char c : m) {
        if (c != '\r') lines += c;
      }
      return lines;
    }
    return "<no mail with " + token + ">";
  }

  static std::string Checked(Program& p, const std::string& number, size_t count) {
    HWND check = p.Item(uitest::kCheckNow);
    uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 20000);
    SendMessageA(check, BM_CLICK, 0, 0);
    // The check has run once the button is greyed and usable again.
    uitest::WaitFor([&] { return e2e::SinkMails(number).size() >= count; }, 20000);
    uitest::WaitFor([&] { return IsWindowEnabled(check) != FALSE; }, 20000);
    std::string all;
    for (const std::string& m : e2e::SinkMails(number)) all += m + "\n----\n";
    // Lines as the text has them: the mail carries it with CRLF.
    std::string lines;
    for (char c : all) {
      if (c != '\r') lines += c;
    }
    return lines;
  }
};

TEST_F(FilterCycleTest, RulesDecideWhatTheNextCheckForwards) {
  e2e::Mailbox box("box07");
  const std::string number = e2e::Number(9101);
  Program p(e2e::OperatorFile());
  core::Settings s = e2e::CheckSettings(box, number, p.DataDir());
  ASSERT_TRUE(core::ConfigSave(s));
  ASSERT_TRUE(p.StartPastSplash());

  HWND d = dlgtest::Open(p, dlgtest::kFilterButton, "Message Filter");
  ASSERT_NE(d, nullptr);
  AddSubjectRule(d, "blocked", Action::kBlock);
  AddSubjectRule(d, "short", Action::kBodyOnly);
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));

  box.Add("A blocked offer", "token-blocked");
  box.Add("Something SHORT", "token-short");
  box.Add("Plain news", "token-plain");
  const std::string mails = Checked(p, number, 2);
  EXPECT_EQ(e2e::SinkMails(number).size(), 2u) << mails;
  EXPECT_EQ(mails.find("token-blocked"), std::string::npos) << mails;
  // The default format: sender, subject and body items.
  const std::string plain = MailWith(number, "token-plain");
  EXPECT_NE(plain.find("\nF:"), std::string::npos) << plain;
  EXPECT_NE(plain.find("\nS:Plain news\nB:token-plain"), std::string::npos) << plain;
  // The rule's own format, whatever the case of the word: the body alone.
  const std::string short_one = MailWith(number, "token-short");
  EXPECT_NE(short_one.find("\nB:token-short"), std::string::npos) << short_one;
  EXPECT_EQ(short_one.find("F:"), std::string::npos) << short_one;
  EXPECT_EQ(short_one.find("S:"), std::string::npos) << short_one;

  // Forward nothing by default, except what a rule lets through.
  d = dlgtest::Open(p, dlgtest::kFilterButton, "Message Filter");
  ASSERT_NE(d, nullptr);
  dlgtest::Press(d, kForwardNone);
  AddSubjectRule(d, "wanted", Action::kDefault);
  dlgtest::Click(d, IDOK);
  ASSERT_TRUE(dlgtest::WaitGone(d));
  box.Add("Not for you", "token-other");
  box.Add("The wanted one", "token-wanted");
  const std::string more = Checked(p, number, 3);
  EXPECT_EQ(e2e::SinkMails(number).size(), 3u) << more;
  EXPECT_EQ(more.find("token-other"), std::string::npos) << more;
  EXPECT_NE(MailWith(number, "token-wanted").find("\nS:The wanted one\nB:token-wanted"),
            std::string::npos)
      << more;
  EXPECT_EQ(p.Close(), 0u);
}

}  // namespace
