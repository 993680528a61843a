// Today's mail end to end: the messages of tests/data/corpus, each laid out
// as its client writes it (Gmail, Outlook, Microsoft 365, Thunderbird,
// Apple Mail, newsletters, shops, legacy charsets, forwards, attachments,
// bounces, invitations), go through the real Dovecot, one check with
// From, Subject and Body on, SMS length 160 and Split 3, and the real SMTP
// sink, whose MIME reader (Python's email package) must read each gateway
// mail as the texts listed here. Natively the charsets go through iconv;
// the Windows build of this test runs the same table through the system's
// code pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/text.h"
#include "e2e_peers.h"
#include "platform/registry.h"
#include "platform/socket.h"
#include "scheduler/worker.h"
#include "support/test_util.h"

namespace {

struct Case {
  const char* file;
  std::vector<std::string> sms;  // the texts of its SMS, in order
};

// An operator whose gateway reads UTF-8, with the text in the body.
const Case kUtf8Body[] = {
    {"01_gmail_alternative.eml",
     {"F:jiri.novak@gmail.com\nS:Schůzka v pondělí\nB:Ahoj Petře,\nschůzka bude v pondělí v "
      "10:00 v kavárně.\nJiří\n"}},
    {"02_outlook_html_only.eml",
     {"F:anna.schmidt@outlook.de\nS:Rechnung bezahlt\nB:Hallo Frau Müller,\ndie Rechnung über 45 "
      "€ ist bezahlt.\nGrüße"}},
    {"03_m365_long_header.eml",
     {"F:no-reply@contoso.onmicrosoft.com\nS:Váš přihlašovací kód\nB:Váš kód je 482913. Platí 10 "
      "minut.\n"}},
    {"04_thunderbird_flowed.eml",
     {"F:klaus@example.de\nS:Treffen morgen\nB:Hallo zusammen,\nwir treffen uns morgen um 9 Uhr "
      "vor dem Rathaus, bitte seid pünktlich und bringt die Unterlagen mit.\nGrüße",
      "Klaus\n"}},
    {"05_apple_photo_first.eml",
     {"F:marie@icloud.com\nS:Photo du chantier\nB:Voilà l'état du chantier, c'est presque fini."}},
    {"06_newsletter_html.eml",
     {"F:novinky@shop.example.cz\nS:Výprodej začíná\nB:Nové boty za polovic\nVýprodej "
      "začíná!\nSlevy až 50 % na všechny boty."}},
    {"07_shop_koi8r.eml",
     {"F:shop@magazin.example.ru\nS:Ваш заказ отправлен\nB:Ваш заказ 1842 отправлен.\n"}},
    {"08_legacy_1251.eml", {"F:olena@example.ua\nS:Зустріч\nB:Зустріч о 15:00, кімната 4.\n"}},
    {"09_iso8859_15.eml",
     {"F:pierre@example.fr\nS:Facture\nB:Total : 120 € TTC, payé. Œuvre livrée.\n"}},
    {"10_forward_attached.eml",
     {"F:eva@dodavatel.example.cz\nS:Objednávka potvrzena\nB:Dodáme ve čtvrtek.\n"}},
    {"11_attachments_only.eml", {"F:scanner@office.example.org\nS:Scan\nB:[Sken č. 1.pdf]"}},
    {"12_bounce.eml",
     {"F:MAILER-DAEMON@mx.example.org\nS:Undelivered Mail Returned to Sender\nB:Your message to "
      "<nobody@example.net> could not be delivered.\n"}},
    {"13_invitation.eml",
     {"F:martina@firma.example.cz\nS:Porada týmu\nB:Porada týmu ve středu ve 14:00, zasedačka.\n"}},
    {"14_long_czech.eml",
     {"F:jana@example.cz\nS:Dlouha zprava\nB:Příliš žluťoučký kůň úpěl ďábelské ódy. Zítra ráno "
      "pojedeme na chatu, vezmi si teplé oblečení, pláštěnku a něco k jídlu na",
      "cestu. Sraz je v sedm hodin u nádraží, vlak jede v sedm dvacet. Kdo nestihne, musí jet "
      "autobusem.\n"}},
    // The short last slice of a one-time code is sent.
    {"15_code_last_slice.eml",
     {"F:bank@example.com\nS:Code\nB:Use this one-time code to confirm the payment of 1,250.00 "
      "EUR to ACME Supplies Ltd from your account ending 4412; never share it",
      "with anyone: 7734\n"}},
    {"16_latin1_letters.eml",
     {"F:jm@example.de\nS:Grüße\nB:Schöne Grüße aus Köln, Jürgen. Ça va? Niño.\n"}},
};

// An operator whose gateway reads ASCII alone ("Charset:ascii").
const Case kAsciiBody[] = {
    {"01_gmail_alternative.eml",
     {"F:jiri.novak@gmail.com\nS:Schuzka v pondeli\nB:Ahoj Petre,\nschuzka bude v pondeli v "
      "10:00 v kavarne.\nJiri\n"}},
    {"07_shop_koi8r.eml",
     {"F:shop@magazin.example.ru\nS:Vash zakaz otpravlen\nB:Vash zakaz 1842 otpravlen.\n"}},
    {"08_legacy_1251.eml", {"F:olena@example.ua\nS:Zustrich\nB:Zustrich o 15:00, kimnata 4.\n"}},
    {"16_latin1_letters.eml",
     {"F:jm@example.de\nS:Grusse\nB:Schone Grusse aus Koln, Jurgen. Ca va? Nino.\n"}},
};

// The legacy charsets again, through the program a user runs.
const Case kThroughCli[] = {kUtf8Body[6], kUtf8Body[7], kUtf8Body[8], kUtf8Body[12]};

// An operator that takes the text in the Subject: a MIME reader unfolds it
// into one line.
const Case kUtf8Subject[] = {
    {"01_gmail_alternative.eml",
     {"F:jiri.novak@gmail.com S:Schůzka v pondělí B:Ahoj Petře, schůzka bude v pondělí v 10:00 v "
      "kavárně. Jiří"}},
    {"14_long_czech.eml",
     {"F:jana@example.cz S:Dlouha zprava B:Příliš žluťoučký kůň úpěl ďábelské ódy. Zítra ráno "
      "pojedeme na chatu, vezmi si teplé oblečení, pláštěnku a něco k jídlu na",
      "cestu. Sraz je v sedm hodin u nádraží, vlak jede v sedm dvacet. Kdo nestihne, musí jet "
      "autobusem."}},
};

std::string Corpus(const std::string& name) {
  return testutil::ReadFile(
      testutil::HostPath(std::string(TELLURIO_SOURCE_DIR) + "/tests/data/corpus/" + name));
}

class CorpusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::PeersReady()) GTEST_SKIP() << "Dovecot and the SMTP sink are not running";
    core::FillAppState();
    uint32_t err = 0;
    plat::Net().Startup(&err);
  }

  // One check of a mailbox holding the cases' messages; the sink must read
  // exactly their texts (in any order: the messages go out in the order the
  // server lists them).
  // The check as a user runs it: tellurio-cli (tellurio-cli.exe under Wine,
  // with the system's code pages) with the configuration saved.
  void RunCli(core::Settings& s, const testutil::TempDir& home) {
    testutil::WriteFile(home.File("operator.ini"), e2e::OperatorFile());
    const std::string out = home.File("cli.out");
#if defined(_WIN32)
    ASSERT_TRUE(core::ConfigSave(s));
    const std::string command = "\"\"" + testutil::HostPath(e2e::CliPath()) +
                                "\" --program-folder \"" + home.path() + "\" check >\"" + out +
                                "\" 2>&1\"";
#else
    const std::string reg = home.File("registry.reg");
    plat::SetRegistryFile(reg);
    ASSERT_TRUE(core::ConfigSave(s));
    plat::SetRegistryFile("");
    const std::string command = "\"" + e2e::CliPath() + "\" --registry \"" + reg +
                                "\" --program-folder \"" + home.path() + "\" check >\"" + out +
                                "\" 2>&1";
#endif
    EXPECT_EQ(std::system(command.c_str()), 0) << testutil::ReadFile(out);
  }

  template <size_t N>
  void Check(const char* user, int tag, int type, int32_t charset, const Case (&cases)[N],
             bool through_cli = false) {
    e2e::Mailbox box(user);
    testutil::TempDir data;
    const std::string number = e2e::Number(tag);
    for (const Case& c : cases) box.AddRaw(Corpus(c.file));
    core::Settings s = e2e::CheckSettings(box, number, data.path());
    core::Config& cfg = s.config;
    cfg.FwOptFrom = 1;
    cfg.FwOptSubj = 1;
    cfg.FwOptDate = 0;
    cfg.FwOptBody = 1;
    cfg.FwOptSplit = 3;
    // Every message is new and forwarded: no storm limits here.
    cfg.FirstVisitRecent = 0;
    cfg.SmsPerHour = 0;
    cfg.RepeatMinutes = 0;
    core::CopyText(cfg.OperatorName, "Other");
    core::OperatorInfo op{};
    core::CopyText(op.Name, "Other");
    core::CopyText(op.Domain, e2e::kDomain);
    op.Type = type;
    op.SmsLen = 160;
    op.Charset = charset;
    cfg.CustomOperator = op;

    testutil::TempDir home;
    if (through_cli) {
      RunCli(s, home);
    } else {
      scheduler::RunCheckCycle(s);
    }
    std::vector<std::string> want;
    for (const Case& c : cases) {
      for (std::string sms : c.sms) {
        while (!sms.empty() && sms.back() == '\n') sms.pop_back();
        // The reader's record: the Subject, a line feed, the body.
        want.push_back(type == 2 ? sms + "\n" : "\n" + sms + "\n");
      }
    }
    std::vector<std::string> got = e2e::SinkTexts(number);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(want, got) << log_.Joined();
    EXPECT_TRUE(e2e::SpoolTexts(data.path()).empty());
  }

  testutil::LogCapture log_;
};

TEST_F(CorpusTest, TodaysMailArrivesAsReadableUtf8Texts) {
  Check("box12", 1201, 1, core::kCharsetUtf8, kUtf8Body);
}

TEST_F(CorpusTest, AnAsciiGatewayGetsTransliteratedTexts) {
  Check("box13", 1301, 1, core::kCharsetAscii, kAsciiBody);
}

TEST_F(CorpusTest, TellurioCliReadsTodaysMailAlike) {
  Check("box15", 1501, 1, core::kCharsetUtf8, kThroughCli, true);
}

TEST_F(CorpusTest, ASubjectGatewayGetsEncodedWords) {
  Check("box14", 1401, 2, core::kCharsetUtf8, kUtf8Subject);
}

}  // namespace
