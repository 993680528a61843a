// The configuration record and the filter rules in the registry key
// HKEY_CURRENT_USER\Software\Quillon\Tellurio, read with the stated limits
// and defaults. A bad or missing value gives its default; only a key that
// cannot be opened fails a load (with the system's error left set) or a save.
#include "core/config.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/data_folder.h"
#include "core/event_log.h"
#include "core/operators.h"
#include "core/scramble.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/secrets.h"
#include "platform/thread.h"

namespace core {

const char kConfigKey[] = "Software\\Quillon\\Tellurio";

namespace {

constexpr char kFilterKey[] = "Filter";
constexpr size_t kRuleValueLimit = 120;  // every rule value is read into 120 bytes
constexpr size_t kSubkeyNameLimit = 70;  // name buffer while counting rule subkeys
constexpr uint32_t kMaxRuleSubkeys = 1000;
// The page stores at least one minute; a stored interval below zero is
// taken as that minute (0 keeps its meaning: a check every second).
constexpr int32_t kShortestStoredInterval = 60;

// Long passwords: the scrambled text continues in a second value. The first
// value holds whole blocks only, as much as its read limit lets load.
constexpr char kPasswordValue[] = "Pop3Password";
constexpr char kPasswordMoreValue[] = "Pop3PasswordMore";
// The gateway login's password, stored the same way.
constexpr char kSmtpPasswordValue[] = "SmtpPassword";
constexpr char kSmtpPasswordMoreValue[] = "SmtpPasswordMore";
constexpr size_t kPasswordFirstDigits = 64;  // 4 blocks: passwords up to 31 characters
constexpr size_t kPasswordMoreLimit = 1024;
constexpr size_t kPasswordMaxBytes = (kMaxPassword / 8 + 1) * 8;
constexpr char kPinValue[] = "GsmPin";
constexpr char kHttpTokenValue[] = "HttpToken";
constexpr char kHttpTokenMoreValue[] = "HttpTokenMore";
// The HTTP provider's token lives in the secret store of the data folder
// (DPAPI on Windows); the scrambled registry value is read when the store
// has none (a token stored before), and emptied once the store holds it.
constexpr char kHttpTokenSecret[] = "http-token";

// Long filter texts: "String" holds what its 120-byte buffer loads, the rest
// follows in "StringMore".
constexpr char kStringMoreValue[] = "StringMore";
constexpr size_t kStringFirstChars = kRuleValueLimit - 1;

std::string NumberText(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(v)));
  return buf;
}

// After a failed read: true when the value is there but could not be read
// (a missing one simply takes its default). Such a value is reported by
// name and noted, so that a save does not overwrite it with the default.
bool NoteUnread(const char* name, const std::string& loaded, std::vector<UnreadValue>* unread,
                const char* effect = "its default is used") {
  const uint32_t error = plat::LastError();
  if (error == plat::kErrFileNotFound) return false;
  EventLogError(kSeverityWarning, error, "The stored value \"%s\" cannot be read; %s", name,
                effect);
  if (unread != nullptr) unread->push_back(UnreadValue{name, loaded});
  return true;
}

// The registry operations the three entry points share: one open key, each
// read falling back to its default.
class KeyReader {
 public:
  KeyReader(plat::RegKey key, std::vector<UnreadValue>* unread) : key_(key), unread_(unread) {}
  int32_t Number(const char* name, int32_t fallback) {
    int32_t v = 0;
    if (plat::Reg().ReadNumber(key_, name, &v)) return v;
    NoteUnread(name, NumberText(fallback), unread_);
    return fallback;
  }
  // A number whose default would be wrong to assume when the stored value
  // is there but unreadable: that case loads as unreadable instead.
  int32_t Number(const char* name, int32_t fallback, int32_t unreadable, const char* effect) {
    int32_t v = 0;
    if (plat::Reg().ReadNumber(key_, name, &v)) return v;
    return NoteUnread(name, NumberText(unreadable), unread_, effect) ? unreadable : fallback;
  }
  template <size_t N>
  void Text(const char* name, size_t limit, const char* fallback, char (&field)[N]) {
    static_assert(N >= 2, "a text field");
    std::string v;
    if (plat::Reg().ReadText(key_, name, limit, &v)) {
      CopyText(field, v.c_str());
    } else {
      CopyText(field, fallback);
      NoteUnread(name, field, unread_);
    }
  }

 private:
  plat::RegKey key_;
  std::vector<UnreadValue>* unread_;
};

// True when name could not be read at the load and its field still holds
// what the load gave it: the stored value is left as it is.
bool KeepStored(const Settings& s, const char* name, const std::string& now) {
  for (const UnreadValue& u : s.unread) {
    if (u.name == name) return u.loaded == now;
  }
  return false;
}

// Writes of one save; each stands alone, so one that fails does not stop
// the rest.
class KeyWriter {
 public:
  KeyWriter(plat::RegKey key, const Settings& s) : key_(key), s_(s) {}
  void Number(const char* name, int32_t v) {
    if (!KeepStored(s_, name, NumberText(v))) plat::Reg().WriteNumber(key_, name, v);
  }
  void Text(const char* name, const char* v) {
    if (!KeepStored(s_, name, v)) plat::Reg().WriteText(key_, name, v);
  }

 private:
  plat::RegKey key_;
  const Settings& s_;
};

bool OpenConfigKey(plat::OwnedKey* key) {
  return plat::Reg().CreateKey(plat::kCurrentUser, kConfigKey, key->Receive());
}

// The text of a fixed field, which may fill its buffer without a zero.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

// --- ListStore: the rules as numbered subkeys of "Filter" ----------------

bool ListOpenRead(plat::RegKey config, plat::OwnedKey* list) {
  return plat::Reg().CreateKey(config, kFilterKey, list->Receive());
}

// Opens the list for writing: every rule subkey counted is deleted first, so
// that the new list is written into an empty key; but a subkey named in kept
// stays, as it holds a value the load could not read.
bool ListOpenWrite(plat::RegKey config, const std::vector<std::string>& kept,
                   plat::OwnedKey* list) {
  plat::Registry& reg = plat::Reg();
  if (!reg.CreateKey(config, kFilterKey, list->Receive())) return false;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kMaxRuleSubkeys; ++i) {
    std::string name;
    plat::EnumResult r = reg.EnumSubkey(list->get(), i, kSubkeyNameLimit, &name);
    if (r == plat::EnumResult::NoMore) break;
    if (r == plat::EnumResult::Error) {
      list->Reset();
      return false;
    }
    names.push_back(name);
  }
  // The subkeys counted are deleted by name, not "0" to count - 1: a rule
  // left behind a gap ("0", "1", "3") would otherwise come back as soon as
  // the list grows to reach it.
  for (const std::string& name : names) {
    if (std::find(kept.begin(), kept.end(), name) == kept.end())
      reg.DeleteSubkey(list->get(), name);
  }
  return true;
}

// The name a rule's value is reported and noted by: its path under the
// configuration key ("Filter\2\Split").
std::string RuleValuePath(const std::string& rule, const char* name) {
  return std::string(kFilterKey) + "\\" + rule + "\\" + name;
}

// A rule as a whole, to tell at a save whether it is still the one loaded.
std::string RuleText(const FilterRule& r) {
  std::string t;
  for (int32_t v :
       {r.Active, r.Fw, r.Type, r.FwDefault, r.FwFrom, r.FwSubj, r.FwDate, r.FwBody, r.Split}) {
    t += NumberText(v) + ",";
  }
  return t + FieldText(r.String);
}

// Reads the values of one rule subkey; the names of those that are there but
// cannot be read are collected in unread.
class RuleReader {
 public:
  RuleReader(plat::RegKey key, const std::string& rule) : key_(key), rule_(rule) {}
  bool Text(const char* name, std::string* v) {
    v->clear();
    if (plat::Reg().ReadText(key_, name, kRuleValueLimit, v)) return true;
    const std::string path = RuleValuePath(rule_, name);
    if (NoteUnread(path.c_str(), std::string(), nullptr)) unread.push_back(path);
    return false;
  }
  int32_t Number(const char* name, int32_t fallback) {
    std::string v;
    if (!Text(name, &v) || v.empty()) return fallback;
    return DecimalValue(v.c_str());
  }
  std::vector<std::string> unread;

 private:
  plat::RegKey key_;
  const std::string& rule_;
};

// Reads rule n; false at the end of the list (a subkey that does not exist).
bool ListReadRecord(plat::RegKey list, int n, FilterRule* rule, std::vector<UnreadValue>* unread) {
  plat::Registry& reg = plat::Reg();
  const std::string name = std::to_string(n);
  plat::OwnedKey key;
  bool created = false;
  if (!reg.CreateKey(list, name, key.Receive(), &created)) return false;
  if (created) {
    // Opening made it: it was not there, so the list ends here.
    key.Reset();
    reg.DeleteSubkey(list, name);
    return false;
  }
  RuleReader in(key.get(), name);
  FilterRule r{};
  r.Active = in.Number("Active", 0);
  r.Fw = in.Number("Fw", 1);
  r.Type = in.Number("Type", 0);
  r.FwDefault = in.Number("FwDefault", 1);
  r.FwFrom = in.Number("FwFrom", 0);
  r.FwSubj = in.Number("FwSubj", 0);
  r.FwDate = in.Number("FwDate", 0);
  r.FwBody = in.Number("FwBody", 0);
  r.Split = in.Number("Split", 0);
  std::string text;
  if (in.Text("String", &text) && !text.empty()) {
    if (text.size() == kStringFirstChars) {
      std::string more;
      if (in.Text(kStringMoreValue, &more)) text += more;
    }
    if (text.size() < sizeof r.String) CopyText(r.String, text.c_str());
  }
  key.Reset();
  // Kept by a save for as long as the rule is the one loaded here.
  for (const std::string& path : in.unread) unread->push_back(UnreadValue{path, RuleText(r)});
  *rule = r;
  return true;
}

// The rule subkeys a save leaves in place: those whose rule is still the one
// loaded and holds a value the load could not read.
std::vector<std::string> KeptRules(const Settings& s) {
  std::vector<std::string> kept;
  for (int n = 0; n < s.filters.Count(); ++n) {
    const std::string prefix = RuleValuePath(std::to_string(n), "");
    const std::string now = RuleText(s.filters.At(n));
    for (const UnreadValue& u : s.unread) {
      if (u.name.compare(0, prefix.size(), prefix) == 0 && u.loaded == now) {
        kept.push_back(std::to_string(n));
        break;
      }
    }
  }
  return kept;
}

void ListWriteRecord(plat::RegKey list, int n, const FilterRule& r, const Settings& s) {
  plat::Registry& reg = plat::Reg();
  plat::OwnedKey key;
  const std::string name = std::to_string(n);
  if (!reg.CreateKey(list, name, key.Receive())) return;
  const std::string now = RuleText(r);
  auto put = [&](const char* value, const std::string& text) {
    if (!KeepStored(s, RuleValuePath(name, value).c_str(), now))
      reg.WriteText(key.get(), value, text);
  };
  put("Active", NumberText(r.Active));
  put("Fw", NumberText(r.Fw));
  put("Type", NumberText(r.Type));
  const std::string text = FieldText(r.String);
  if (text.size() < kStringFirstChars) {
    put("String", text);
  } else {
    put("String", text.substr(0, kStringFirstChars));
    put(kStringMoreValue, text.substr(kStringFirstChars));
  }
  put("FwDefault", NumberText(r.FwDefault));
  put("FwFrom", NumberText(r.FwFrom));
  put("FwSubj", NumberText(r.FwSubj));
  put("FwDate", NumberText(r.FwDate));
  put("FwBody", NumberText(r.FwBody));
  put("Split", NumberText(r.Split));
}

// --- the password ---------------------------------------------------------

// A password whose stored form cannot be read whole loads as empty: a part
// of one would only be refused by the server. Both values are then kept as
// they are until a password is entered.
template <size_t N>
void LoadPassword(plat::RegKey key, const char* value, const char* more_value, char (&field)[N],
                  Settings& s) {
  plat::Registry& reg = plat::Reg();
  std::string stored;
  if (!reg.ReadText(key, value, kLimitShort, &stored)) {
    stored.clear();
    if (NoteUnread(value, std::string(), &s.unread)) {
      field[0] = '\0';
      return;
    }
  }
  size_t max_bytes = 48;
  if (stored.size() == kPasswordFirstDigits) {
    std::string more;
    if (reg.ReadText(key, more_value, kPasswordMoreLimit, &more)) {
      if (!more.empty()) {
        stored += more;
        max_bytes = kPasswordMaxBytes;
      }
    } else if (NoteUnread(more_value, std::string(), &s.unread)) {
      std::fill(stored.begin(), stored.end(), '\0');
      field[0] = '\0';
      return;
    }
  }
  std::string plain = UnscramblePassword(stored, max_bytes);
  CopyText(field, plain.c_str());
  std::fill(plain.begin(), plain.end(), '\0');
}

template <size_t N>
void SavePassword(plat::RegKey key, const char* value, const char* more_value,
                  const char (&field)[N], const char* what, const Settings& s) {
  plat::Registry& reg = plat::Reg();
  // Scrambled into a buffer of its own: the record stays as the worker sees it.
  std::string plain = FieldText(field);
  if (KeepStored(s, value, plain) || KeepStored(s, more_value, plain)) {
    std::fill(plain.begin(), plain.end(), '\0');
    return;
  }
  const std::string scrambled = ScramblePassword(plain);
  std::fill(plain.begin(), plain.end(), '\0');
  bool ok = true;
  if (scrambled.size() <= kPasswordFirstDigits) {
    ok = reg.WriteText(key, value, scrambled);
    // An earlier long password left its continuation (one that may not even
    // be readable): empty it, so that it is not joined to this one.
    std::string more;
    const bool read = reg.ReadText(key, more_value, kPasswordMoreLimit, &more);
    if (read ? !more.empty() : plat::LastError() != plat::kErrFileNotFound) {
      ok = reg.WriteText(key, more_value, std::string()) && ok;
    }
  } else {
    ok = reg.WriteText(key, value, scrambled.substr(0, kPasswordFirstDigits));
    ok = reg.WriteText(key, more_value, scrambled.substr(kPasswordFirstDigits)) && ok;
  }
  if (!ok) {
    // Other values may fail quietly; a password that does not come back
    // whole would only show up as a refused login much later.
    EventLogError(kSeverityWarning, plat::LastError(), "Failed to save the %s password", what);
  }
}

// The SIM PIN, scrambled as the password is; a stored form that does not
// come back as a PIN-sized text gives no PIN.
void LoadPin(plat::RegKey key, Config& c) {
  std::string stored;
  if (!plat::Reg().ReadText(key, kPinValue, kLimitShort, &stored)) stored.clear();
  std::string plain = UnscramblePassword(stored);
  if (plain.size() > static_cast<size_t>(kLimitPin)) plain.clear();
  CopyText(c.GsmPin, plain.c_str());
  std::fill(plain.begin(), plain.end(), '\0');
}

// Without a PIN nothing is written, so a configuration that never had one
// stays exactly as it was; a PIN stored before is emptied.
void SavePin(plat::RegKey key, const Config& c) {
  plat::Registry& reg = plat::Reg();
  std::string plain = FieldText(c.GsmPin);
  std::string stored;
  const bool had = reg.ReadText(key, kPinValue, kLimitShort, &stored) && !stored.empty();
  if ((!plain.empty() || had) && !reg.WriteText(key, kPinValue, ScramblePassword(plain))) {
    EventLogError(kSeverityWarning, plat::LastError(), "Failed to save the SIM PIN");
  }
  std::fill(plain.begin(), plain.end(), '\0');
}

// The token into the secret store, or where that fails (or no data folder
// is known) scrambled into the registry as the passwords are.
void SaveHttpToken(plat::RegKey key, const Config& c, const Settings& s) {
  std::string plain = FieldText(c.HttpToken);
  bool stored = false;
  if (c.DataDir[0] != '\0') {
    stored = plain.empty() ? plat::Secrets().Remove(c.DataDir, kHttpTokenSecret)
                           : plat::Secrets().Save(c.DataDir, kHttpTokenSecret, plain);
    if (!stored) {
      EventLogError(kSeverityWarning, plat::LastError(),
                    "Failed to store the HTTP provider's token securely; it is kept scrambled");
    }
  }
  std::fill(plain.begin(), plain.end(), '\0');
  if (!stored) {
    SavePassword(key, kHttpTokenValue, kHttpTokenMoreValue, c.HttpToken, "HTTP provider", s);
    return;
  }
  plat::Registry& reg = plat::Reg();
  for (const char* value : {kHttpTokenValue, kHttpTokenMoreValue}) {
    std::string old;
    if (reg.ReadText(key, value, kPasswordMoreLimit, &old) && !old.empty()) {
      reg.WriteText(key, value, std::string());
    }
  }
}

plat::Lock& SettingsLock() {
  static plat::Lock lock;
  return lock;
}

}  // namespace

bool KnownSecurity(int32_t configured) {
  return configured == kSecurityByPort || configured == kSecurityNone ||
         configured == kSecurityStartTls || configured == kSecurityImplicit;
}

int32_t EffectiveSecurity(int32_t configured, uint16_t port, uint16_t tls_port) {
  if (configured != kSecurityByPort) return configured;
  return port == tls_port ? kSecurityImplicit : kSecurityNone;
}

int32_t DecimalValue(const char* text) {
  // As the standard conversion reads it (blanks, a sign, leading digits),
  // wrapping at 32 bits instead of overflowing: "4294967295" is -1 again.
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint32_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

// The OAuth values of one connection, named after its prefix ("Pop3",
// "Smtp").
void LoadOAuth(plat::RegKey key, KeyReader& r, const std::string& p, OAuthSettings& o,
               Settings& s) {
  o.Login = r.Number((p + "Login").c_str(), kLoginPassword);
  o.Provider = r.Number((p + "OAuthProvider").c_str(), kProviderMicrosoft);
  r.Text((p + "OAuthClientId").c_str(), kLimitOAuthText, "", o.ClientId);
  LoadPassword(key, (p + "OAuthClientSecret").c_str(), (p + "OAuthClientSecretMore").c_str(),
               o.ClientSecret, s);
  r.Text((p + "OAuthScopes").c_str(), kLimitOAuthText, "", o.Scopes);
  r.Text((p + "OAuthAuthorizeUrl").c_str(), kLimitOAuthText, "", o.AuthorizeUrl);
  r.Text((p + "OAuthTokenUrl").c_str(), kLimitOAuthText, "", o.TokenUrl);
  r.Text((p + "OAuthDeviceUrl").c_str(), kLimitOAuthText, "", o.DeviceUrl);
}

void SaveOAuth(plat::RegKey key, KeyWriter& w, const std::string& p, const OAuthSettings& o,
               const Settings& s) {
  w.Number((p + "Login").c_str(), o.Login);
  w.Number((p + "OAuthProvider").c_str(), o.Provider);
  w.Text((p + "OAuthClientId").c_str(), o.ClientId);
  SavePassword(key, (p + "OAuthClientSecret").c_str(), (p + "OAuthClientSecretMore").c_str(),
               o.ClientSecret, "client", s);
  w.Text((p + "OAuthScopes").c_str(), o.Scopes);
  w.Text((p + "OAuthAuthorizeUrl").c_str(), o.AuthorizeUrl);
  w.Text((p + "OAuthTokenUrl").c_str(), o.TokenUrl);
  w.Text((p + "OAuthDeviceUrl").c_str(), o.DeviceUrl);
}

bool ConfigLoadEarly(Settings& s) {
  plat::OwnedKey key;
  if (!OpenConfigKey(&key)) return false;
  KeyReader r(key.get(), &s.unread);
  Config& c = s.config;
  c.WinPosX = r.Number("WinPosX", 0);
  c.WinPosY = r.Number("WinPosY", 0);
  c.WinSizeX = r.Number("WinSizeX", 0);
  c.WinSizeY = r.Number("WinSizeY", 0);
  key.Reset();
  LoadOperatorList(s);
  return true;
}

bool ConfigLoad(Settings& s) {
  plat::OwnedKey key;
  if (!OpenConfigKey(&key)) return false;  // the registry's error stays set
  KeyReader r(key.get(), &s.unread);
  Config& c = s.config;
  r.Text("SmsGwNr", kLimitShort, "", c.SmsGwNr);
  r.Text("Nr", kLimitShort, "", c.Nr);
  c.RunAsService = r.Number("RunAsService", 0);
  r.Text("DataDir", kLimitDataDir, "", c.DataDir);
  r.Text("RasEntry", kLimitRasEntry, "", c.RasEntry);
  c.RunMinimized = r.Number("RunMinimized", 0);
  r.Text("OperatorName", kLimitOperatorName, "", c.OperatorName);
  c.FormatFilterType = r.Number("FormatFilterType", 0);
  r.Text("Pop3Username", kLimitShort, "", c.Pop3Username);
  r.Text("Pop3Server", kLimitServer, "", c.Pop3Server);
  LoadPassword(key.get(), kPasswordValue, kPasswordMoreValue, c.Pop3Password, s);
  r.Text("SmtpServer", kLimitServer, "", c.SmtpServer);
  r.Text("Email", kLimitServer, "", c.Email);
  c.CheckInterval = r.Number("CheckInterval", 300);
  if (c.CheckInterval < 0) {
    EventLogError(kSeverityWarning, 0,
                  "The stored value \"CheckInterval\" (%ld) is below zero; %ld seconds are used",
                  static_cast<long>(c.CheckInterval), static_cast<long>(kShortestStoredInterval));
    c.CheckInterval = kShortestStoredInterval;
  }
  c.FwOptFrom = r.Number("FwOptFrom", 1);
  c.FwOptSubj = r.Number("FwOptSubj", 1);
  c.FwOptDate = r.Number("FwOptDate", 0);
  c.FwOptBody = r.Number("FwOptBody", 1);
  c.FwOptSplit = r.Number("FwOptSplit", 1);
  r.Text("OperName", kLimitOperatorName, "Other", c.CustomOperator.Name);
  c.CustomOperator.Type = r.Number("OperType", 1);
  r.Text("OperDomain", kLimitDomain, "", c.CustomOperator.Domain);
  c.CustomOperator.SmsLen = r.Number("OperSmsLen", 160);
  c.CustomOperator.NrPrefix[0] = '\0';
  c.TapiDevId = r.Number("TapiDevId", -1);
  r.Text("CommPort", kLimitShort, "COM1", c.CommPort);
  c.ModemBaudRate = r.Number("ModemBaudRate", 2400);
  c.ModemByteSize = r.Number("ModemByteSize", 7);
  c.ModemParity = r.Number("ModemParity", 2);
  c.ModemStopBits = r.Number("ModemStopBits", 0);
  LoadPin(key.get(), c);
  c.Pop3Security = r.Number("Pop3Security", kSecurityByPort, kSecurityUnreadable,
                            "the mailbox is not read until it is set");
  r.Text("Pop3CertPin", kLimitCertPin, "", c.Pop3CertPin);
  c.SmtpSecurity = r.Number("SmtpSecurity", kSecurityByPort, kSecurityUnreadable,
                            "nothing is sent to the gateway until it is set");
  r.Text("SmtpUsername", kLimitServer, "", c.SmtpUsername);
  LoadPassword(key.get(), kSmtpPasswordValue, kSmtpPasswordMoreValue, c.SmtpPassword, s);
  r.Text("SmtpCertPin", kLimitCertPin, "", c.SmtpCertPin);
  // The GSM modem way.
  c.GsmTextMode = r.Number("GsmTextMode", 0);
  c.GsmSeparate = r.Number("GsmSeparate", 0);
  c.GsmSmsService = r.Number("GsmSmsService", 0);
  c.GsmReports = r.Number("GsmReports", 0);
  // OAuth 2.0 sign-in.
  LoadOAuth(key.get(), r, "Pop3", c.Pop3OAuth, s);
  LoadOAuth(key.get(), r, "Smtp", c.SmtpOAuth, s);
  // IMAP.
  c.MailProtocol = r.Number("MailProtocol", kProtocolPop3);
  r.Text("ImapFolder", kLimitServer, kDefaultImapFolder, c.ImapFolder);
  // HTTP providers.
  r.Text("HttpProvider", kLimitHttpName, "", c.HttpProvider);
  r.Text("HttpAccount", kLimitServer, "", c.HttpAccount);
  r.Text("HttpSender", kLimitShort, "", c.HttpSender);
  r.Text("HttpUrl", kLimitHttpUrl, "", c.HttpUrl);
  LoadPassword(key.get(), kHttpTokenValue, kHttpTokenMoreValue, c.HttpToken, s);
  r.Text("HttpMethod", kLimitHttpName, "", c.HttpMethod);
  r.Text("HttpHeaders", kLimitHttpTemplate, "", c.HttpHeaders);
  r.Text("HttpBody", kLimitHttpTemplate, "", c.HttpBody);
  r.Text("HttpSuccess", kLimitServer, "", c.HttpSuccess);

  // Limits against SMS storms. A configuration written before they existed
  // gets the same safe defaults as a new one: the first-visit rule only
  // acts when the seen list is missing, which for such a configuration
  // means it was lost, and forwarding the whole mailbox then is the storm.
  c.FirstVisitRecent = r.Number("FirstVisitRecent", 1);
  c.FirstVisitMinutes = r.Number("FirstVisitMinutes", kDefaultFirstVisitMinutes);
  c.SmsPerHour = r.Number("SmsPerHour", kDefaultSmsPerHour);
  r.Text("QuietHours", kLimitQuietHours, "", c.QuietHours);
  c.RepeatMinutes = r.Number("RepeatMinutes", kDefaultRepeatMinutes);

  // The text the user's own operator reads (0 UTF-8, 1 ASCII only).
  c.CustomOperator.Charset =
      r.Number("OperCharset", kCharsetUtf8) == kCharsetAscii ? kCharsetAscii : kCharsetUtf8;

  const std::string old_data_dir = CompleteDataDir(c);
  MoveOldDataFolder(old_data_dir, c.DataDir);
  std::string token;
  if (plat::Secrets().Load(c.DataDir, kHttpTokenSecret, &token))
    CopyText(c.HttpToken, token.c_str());
  std::fill(token.begin(), token.end(), '\0');
  // What a save compares with is the folder as completed.
  for (UnreadValue& u : s.unread) {
    if (u.name == "DataDir") u.loaded = c.DataDir;
  }

  plat::OwnedKey list;
  if (ListOpenRead(key.get(), &list)) {
    FilterRule rule{};
    for (int n = 0; ListReadRecord(list.get(), n, &rule, &s.unread); ++n) {
      if (s.filters.Append(rule) < 0) break;  // no memory: the rest is not loaded
    }
  }
  return true;
}

bool ConfigLoadDataDir(Config& c) {
  plat::OwnedKey key;
  if (!OpenConfigKey(&key)) return false;
  std::string v;
  CopyText(c.DataDir,
           plat::Reg().ReadText(key.get(), "DataDir", kLimitDataDir, &v) ? v.c_str() : "");
  key.Reset();
  CompleteDataDir(c);
  return true;
}

bool ConfigSave(const Settings& s) {
  plat::OwnedKey key;
  if (!OpenConfigKey(&key)) return false;
  const Config& c = s.config;
  KeyWriter w(key.get(), s);
  w.Text("RasEntry", c.RasEntry);
  w.Text("SmsGwNr", c.SmsGwNr);
  w.Text("Nr", c.Nr);
  w.Number("RunAsService", c.RunAsService);
  w.Text("DataDir", c.DataDir);
  w.Number("RunMinimized", c.RunMinimized);
  w.Text("OperatorName", c.OperatorName);
  w.Number("FormatFilterType", c.FormatFilterType);
  w.Number("WinPosX", c.WinPosX);
  w.Number("WinPosY", c.WinPosY);
  w.Number("WinSizeX", c.WinSizeX);
  w.Number("WinSizeY", c.WinSizeY);
  w.Text("Pop3Username", c.Pop3Username);
  w.Text("Pop3Server", c.Pop3Server);
  SavePassword(key.get(), kPasswordValue, kPasswordMoreValue, c.Pop3Password, "mailbox", s);
  w.Number("CheckInterval", c.CheckInterval);
  w.Text("SmtpServer", c.SmtpServer);
  w.Text("Email", c.Email);
  w.Number("FwOptFrom", c.FwOptFrom);
  w.Number("FwOptSubj", c.FwOptSubj);
  w.Number("FwOptDate", c.FwOptDate);
  w.Number("FwOptBody", c.FwOptBody);
  w.Number("FwOptSplit", c.FwOptSplit);
  w.Text("OperName", c.CustomOperator.Name);
  w.Number("OperType", c.CustomOperator.Type);
  w.Text("OperDomain", c.CustomOperator.Domain);
  w.Number("OperSmsLen", c.CustomOperator.SmsLen);
  w.Number("TapiDevId", c.TapiDevId);
  w.Text("CommPort", c.CommPort);
  w.Number("ModemBaudRate", c.ModemBaudRate);
  w.Number("ModemByteSize", c.ModemByteSize);
  w.Number("ModemParity", c.ModemParity);
  w.Number("ModemStopBits", c.ModemStopBits);
  SavePin(key.get(), c);
  w.Number("Pop3Security", c.Pop3Security);
  w.Text("Pop3CertPin", c.Pop3CertPin);
  w.Number("SmtpSecurity", c.SmtpSecurity);
  w.Text("SmtpUsername", c.SmtpUsername);
  SavePassword(key.get(), kSmtpPasswordValue, kSmtpPasswordMoreValue, c.SmtpPassword, "gateway", s);
  w.Text("SmtpCertPin", c.SmtpCertPin);
  // The GSM modem way.
  w.Number("GsmTextMode", c.GsmTextMode);
  w.Number("GsmSeparate", c.GsmSeparate);
  w.Number("GsmSmsService", c.GsmSmsService);
  w.Number("GsmReports", c.GsmReports);
  // OAuth 2.0 sign-in.
  SaveOAuth(key.get(), w, "Pop3", c.Pop3OAuth, s);
  SaveOAuth(key.get(), w, "Smtp", c.SmtpOAuth, s);
  // IMAP.
  w.Number("MailProtocol", c.MailProtocol);
  w.Text("ImapFolder", c.ImapFolder);
  // HTTP providers.
  w.Text("HttpProvider", c.HttpProvider);
  w.Text("HttpAccount", c.HttpAccount);
  w.Text("HttpSender", c.HttpSender);
  w.Text("HttpUrl", c.HttpUrl);
  SaveHttpToken(key.get(), c, s);
  w.Text("HttpMethod", c.HttpMethod);
  w.Text("HttpHeaders", c.HttpHeaders);
  w.Text("HttpBody", c.HttpBody);
  w.Text("HttpSuccess", c.HttpSuccess);

  // Limits against SMS storms.
  w.Number("FirstVisitRecent", c.FirstVisitRecent);
  w.Number("FirstVisitMinutes", c.FirstVisitMinutes);
  w.Number("SmsPerHour", c.SmsPerHour);
  w.Text("QuietHours", c.QuietHours);
  w.Number("RepeatMinutes", c.RepeatMinutes);

  // The text the user's own operator reads.
  w.Number("OperCharset", c.CustomOperator.Charset);

  // The rule list closes before the key it lies in, as it was opened after.
  plat::OwnedKey list;
  if (ListOpenWrite(key.get(), KeptRules(s), &list)) {
    for (int n = 0; n < s.filters.Count(); ++n) {
      ListWriteRecord(list.get(), n, s.filters.At(n), s);
    }
  }
  return true;
}

WindowPlacement PlaceWindow(bool key_opened, const Config& c, int screen_width, int screen_height) {
  if (!key_opened || (c.WinPosX == c.WinPosY && c.WinSizeX == c.WinSizeY &&
                      (c.WinSizeX == 0 || c.WinSizeX == -1))) {
    // Nothing stored, or a minimized or maximized window: the default place.
    return WindowPlacement{60, 40, 200, 300};
  }
  WindowPlacement p{c.WinPosX, c.WinPosY, c.WinSizeX, c.WinSizeY};
  if (p.x < 0 || p.y < 0 || p.x >= screen_width || p.y >= screen_height) {
    p.x = 0;
    p.y = 0;
  }
  return p;
}

Settings& SharedSettings() {
  static Settings shared;
  return shared;
}

void LockSettings() {
  SettingsLock().Enter();
}
void UnlockSettings() {
  SettingsLock().Leave();
}

void TakeSnapshot(Settings* out) {
  plat::LockGuard guard(SettingsLock());
  *out = SharedSettings();
}

}  // namespace core
