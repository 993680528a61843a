// The configuration record, the filter rules and the operator list, stored
// under HKEY_CURRENT_USER\Software\Quillon\Tellurio. A bad value gives its
// default (one that cannot be read is named, and kept by the next save);
// only a key that cannot be opened fails a load or a save.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/record_array.h"

namespace core {

// Read limits in bytes, terminating zero included; fields are one byte more.
constexpr int kLimitServer = 255;  // Pop3Server, SmtpServer, Email
constexpr int kLimitShort = 79;    // Pop3Username, Pop3Password, Nr, SmsGwNr, CommPort
constexpr int kLimitRasEntry = 127;
constexpr int kLimitOperatorName = 31;
constexpr int kLimitDomain = 127;  // OperDomain
constexpr int kLimitDataDir = 511;
constexpr int kLimitCertPin =
    127;  // Pop3CertPin, SmtpCertPin: 95 characters "AB:CD:..." and blanks
// "HH:MM-HH:MM" for each of seven days and six separators, with room for
// blanks.
constexpr int kLimitQuietHours = 128;
// The limits' defaults: a first visit forwards what arrived in the last
// quarter of an hour, at most 30 texts go out in an hour, no quiet hours,
// repeats within 10 minutes are counted into the first text.
constexpr int32_t kDefaultFirstVisitMinutes = 15;
constexpr int32_t kDefaultSmsPerHour = 30;
constexpr int32_t kDefaultRepeatMinutes = 10;

// Passwords up to this many characters survive a save and a load (the
// scrambled text of a long one continues in a second value).
constexpr int kMaxPassword = 255;
// The SIM PIN of the GSM way, stored scrambled like the mailbox password.
constexpr int kLimitPin = 16;
// The HTTP providers' way: a preset's name and method, a URL, and the
// generic form's header lines and body template.
constexpr int kLimitHttpName = 31;        // HttpProvider, HttpMethod
constexpr int kLimitHttpUrl = 1023;       // HttpUrl
constexpr int kLimitHttpTemplate = 2047;  // HttpHeaders, HttpBody

struct OperatorInfo {
  char Name[32];
  int32_t Type;  // 1: text in the mail body, 2: in the subject
  char Domain[128];
  int32_t SmsLen;
  char NrPrefix[16];
  // What the gateway reads: kCharsetUtf8 (texts beyond ASCII are sent as
  // UTF-8, declared) or kCharsetAscii (they are transliterated to ASCII).
  // operator.ini "Charset:", the registry's "OperCharset" for "Other".
  int32_t Charset = 0;  // kCharsetUtf8
};

constexpr int32_t kCharsetUtf8 = 0;
constexpr int32_t kCharsetAscii = 1;

struct FilterRule {
  int32_t Active;
  int32_t Fw;
  int32_t Type;  // 0 From, 1 Subject, 2 To
  int32_t FwDefault;
  int32_t FwFrom, FwSubj, FwDate, FwBody;
  int32_t Split;
  char String[128];
};

// Sign-in with OAuth 2.0 for one connection (the mailbox or the gateway).
// Login: kLoginPassword (the user name and password as before) or
// kLoginOAuth (a bearer token through XOAUTH2 or OAUTHBEARER, over TLS
// only). Provider: kProviderMicrosoft, kProviderGoogle, or kProviderOther
// with its own endpoints. The client ID is the user's own app registration;
// no client secret is built in: a registration that has one (Google's
// desktop clients, whose secret Google itself does not treat as
// confidential) gives it here, stored scrambled like the passwords.
// Scopes: blank-separated, empty for the provider's own. The tokens are never here: they are
// secrets of the data folder (core/oauth_token.h).
constexpr int kLimitOAuthText = 511;  // client ID, scopes, endpoint addresses
constexpr int32_t kLoginPassword = 0;
constexpr int32_t kLoginOAuth = 1;
constexpr int32_t kProviderMicrosoft = 0;
constexpr int32_t kProviderGoogle = 1;
constexpr int32_t kProviderOther = 2;

struct OAuthSettings {
  int32_t Login;
  int32_t Provider;
  char ClientId[kLimitOAuthText + 1];
  char ClientSecret[kMaxPassword + 1];  // plain text in memory
  char Scopes[kLimitOAuthText + 1];
  // kProviderOther only: the authorization, token and device authorization
  // endpoints (https).
  char AuthorizeUrl[kLimitOAuthText + 1];
  char TokenUrl[kLimitOAuthText + 1];
  char DeviceUrl[kLimitOAuthText + 1];
};

using FilterList = RecordArray<FilterRule>;
using OperatorList = RecordArray<OperatorInfo>;

struct Config {
  // Mailbox and schedule.
  char Pop3Server[kLimitServer + 1];
  char Pop3Username[kLimitShort + 1];
  char Pop3Password[kMaxPassword + 1];  // plain text in memory
  int32_t CheckInterval;
  char RasEntry[kLimitRasEntry + 1];
  // Delivery.
  int32_t SendType;  // 0 gateway, 1 modem, 2 GSM modem, 3 HTTP; from operator.ini only
  char Nr[kLimitShort + 1];
  char SmsGwNr[kLimitShort + 1];
  char SmtpServer[kLimitServer + 1];
  char Email[kLimitServer + 1];
  char OperatorName[kLimitOperatorName + 1];
  OperatorInfo CustomOperator;
  OperatorInfo CurrentOperator;
  // Default forwarding format.
  int32_t FwOptFrom, FwOptSubj, FwOptDate, FwOptBody, FwOptSplit;
  int32_t FormatFilterType;
  // Modem.
  char CommPort[kLimitShort + 1];
  int32_t ModemBaudRate, ModemByteSize, ModemParity, ModemStopBits;
  int32_t TapiDevId;
  char GsmPin[kLimitPin + 1];  // plain text in memory; empty: the SIM asks none
  // Program and window.
  char DataDir[kLimitDataDir + 1];
  int32_t RunMinimized;
  int32_t RunAsService;
  int32_t WinPosX, WinPosY, WinSizeX, WinSizeY;
  // Secure mail: the mailbox's TLS mode (kSecurity...) and the SHA-256
  // fingerprint of the one certificate to trust instead of a chain ("" for
  // the system's authorities).
  int32_t Pop3Security;
  char Pop3CertPin[kLimitCertPin + 1];
  // The same for the gateway, and its login (none when the user name is
  // empty; sent only over TLS). The password is plain text in memory and
  // stored scrambled like the mailbox password.
  int32_t SmtpSecurity;
  char SmtpUsername[kLimitServer + 1];
  char SmtpPassword[kMaxPassword + 1];
  char SmtpCertPin[kLimitCertPin + 1];
  // The GSM modem way: PDU mode unless GsmTextMode is 1 (a modem that
  // refuses PDU mode gets text mode anyway); a long text as one
  // concatenated message unless GsmSeparate is 1; the SMS service of
  // AT+CGSMS left as the modem has it unless GsmSmsService is 1 to 4, which
  // sends AT+CGSMS=<GsmSmsService - 1> (packet, circuit, packet preferred,
  // circuit preferred).
  int32_t GsmTextMode;
  int32_t GsmSeparate;
  int32_t GsmSmsService;
  // 1: ask for delivery reports (AT+CNMI, TP-SRR) and log them.
  int32_t GsmReports;

  // Limits against SMS storms (defaults kDefault... below; a record not
  // loaded from the registry, all zero, has none of them).
  // FirstVisitRecent: 1 makes a first visit (no seen list yet, or a lost
  // one) record the messages already there as seen and forward only those
  // that arrived in the last FirstVisitMinutes; 0 forwards every one.
  int32_t FirstVisitRecent;
  int32_t FirstVisitMinutes;
  // At most this many SMS parts in any hour, counted across runs; 0: none.
  int32_t SmsPerHour;
  // Seven windows in which nothing is sent, Monday first, separated by
  // ";": "HH:MM-HH:MM" (a window may cross midnight into the next day) or
  // empty for none; "" for no quiet hours at all.
  char QuietHours[kLimitQuietHours + 1];
  // A text of the same sender and subject within this many minutes of
  // the first is counted into it instead of sent again; 0: off.
  int32_t RepeatMinutes;
  // OAuth 2.0 sign-in of the mailbox ("Pop3Login", "Pop3OAuth...") and of
  // the gateway ("SmtpLogin", "SmtpOAuth...").
  OAuthSettings Pop3OAuth;
  OAuthSettings SmtpOAuth;
  // IMAP: how the mailbox is read (kProtocol...) and, over IMAP, the folder
  // read. The server, login, TLS mode and pin are the mailbox's ("Pop3..."
  // values) for either protocol.
  int32_t MailProtocol;
  char ImapFolder[kLimitServer + 1];
  // HTTP providers (SendType "http"): the preset (its key, "twilio", ...),
  // the account (SID, API key, user name or topic), the sender (From or a
  // title), the service's URL ("" for the preset's own), the token or
  // password (plain in memory, stored scrambled), and for the generic form
  // the method, the header lines ("Name: value" joined by "|"), the body
  // template and the success rule ("field=value" of a JSON answer, or "").
  char HttpProvider[kLimitHttpName + 1];
  char HttpAccount[kLimitServer + 1];
  char HttpSender[kLimitShort + 1];
  char HttpUrl[kLimitHttpUrl + 1];
  char HttpToken[kMaxPassword + 1];
  char HttpMethod[kLimitHttpName + 1];
  char HttpHeaders[kLimitHttpTemplate + 1];
  char HttpBody[kLimitHttpTemplate + 1];
  char HttpSuccess[kLimitServer + 1];
};

// A stored value that the load could not read (a wrong kind, a text too
// long): its field took its default, and a save leaves the stored value as
// it is for as long as the field still holds what the load gave it.
struct UnreadValue {
  std::string name;
  std::string loaded;  // the field after the load, numbers in decimal
};

// TLS modes of a mail connection. By port: implicit TLS on the protocol's
// TLS port (POP3 995, SMTP 465), none on any other, so a configuration written before
// these modes existed talks as it always did.
constexpr int32_t kSecurityByPort = 0;
constexpr int32_t kSecurityNone = 1;
constexpr int32_t kSecurityStartTls = 2;  // the upgrade command is required
constexpr int32_t kSecurityImplicit = 3;
// What a stored mode that could not be read (a text, say) loads as: like
// any value outside 0 to 3 it names no mode, and a save keeps the stored one.
constexpr int32_t kSecurityUnreadable = -1;
// True for the four modes above. A session refuses any other value before
// it connects: taking it for "by port" would send the login in the clear
// where the user may have meant TLS.
bool KnownSecurity(int32_t configured);
// The mode a session uses: the configured one, or for kSecurityByPort the
// one the port implies. Only for a known mode.
int32_t EffectiveSecurity(int32_t configured, uint16_t port, uint16_t tls_port);

// How the mailbox is read. A value this program does not know reads POP3,
// as every configuration written before IMAP did.
constexpr int32_t kProtocolPop3 = 0;
constexpr int32_t kProtocolImap = 1;
constexpr char kDefaultImapFolder[] = "INBOX";

// Everything the logic reads: the record, the filter rules and the operator
// list. The user interface owns the shared instance; the worker copies it
// at the start of each check cycle and works on its copy only.
struct Settings {
  Config config{};
  FilterList filters;
  OperatorList operators;
  std::vector<UnreadValue> unread;
};

// The registry key of the configuration, under HKEY_CURRENT_USER.
extern const char kConfigKey[];  // "Software\\Quillon\\Tellurio"

bool ConfigLoadEarly(Settings& s);
bool ConfigLoad(Settings& s);
bool ConfigSave(const Settings& s);
// Only the data folder, read and completed as ConfigLoad does it (and made
// when missing), for a runner that must know it before the load; reports
// nothing. False when the key cannot be opened.
bool ConfigLoadDataDir(Config& c);

// A number as the standard decimal conversion reads a text (blanks, a sign,
// the leading digits; 0 without digits), wrapping at 32 bits.
int32_t DecimalValue(const char* text);

// Window placement as the main window applies it at creation.
struct WindowPlacement {
  int x, y, width, height;
};
WindowPlacement PlaceWindow(bool key_opened, const Config& c, int screen_width, int screen_height);

// The shared settings and the one lock that guards them; held only while a
// copy is taken or a change is written.
Settings& SharedSettings();
void LockSettings();
void UnlockSettings();
// Copies the shared settings into *out under the lock.
void TakeSnapshot(Settings* out);

}  // namespace core
