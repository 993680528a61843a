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
#include "core/event_log.h"
#include "core/operators.h"
#include "core/scramble.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/thread.h"

namespace core {

const char kConfigKey[] = "Software\\Quillon\\Tellurio";

namespace {

constexpr char kFilterKey[] = "Filter";
constexpr size_t kRuleValueLimit = 120;  // every rule value is read into 120 bytes
constexpr size_t kSubkeyNameLimit = 70;  // name buffer while counting rule subkeys
constexpr uint32_t kMaxRuleSubkeys = 1000;
constexpr char kDefaultUserSuffix[] = "default";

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

// Long filter texts: "String" holds what its 120-byte buffer loads, the rest
// follows in "StringMore".
constexpr char kStringMoreValue[] = "StringMore";
constexpr size_t kStringFirstChars = kRuleValueLimit - 1;

// The registry operations the three entry points share: one open key, each
// read falling back to its default.
class KeyReader {
 public:
  explicit KeyReader(plat::RegKey key) : key_(key) {}
  int32_t Number(const char* name, int32_t fallback) {
    int32_t v = 0;
    return plat::Reg().ReadNumber(key_, name, &v) ? v : fallback;
  }
  template <size_t N>
  void Text(const char* name, size_t limit, const char* fallback, char (&field)[N]) {
    static_assert(N >= 2, "a text field");
    std::string v;
    if (plat::Reg().ReadText(key_, name, limit, &v)) {
      CopyText(field, v.c_str());
    } else {
      CopyText(field, fallback);
    }
  }

 private:
  plat::RegKey key_;
};

bool OpenConfigKey(plat::RegKey* key) {
  return plat::Reg().CreateKey(plat::kCurrentUser, kConfigKey, key);
}

// The text of a fixed field, which may fill its buffer without a zero.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  return std::string(field, n);
}

std::string NumberText(int32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(v)));
  return buf;
}

// --- ListStore: the rules as numbered subkeys of "Filter" ----------------

bool ListOpenRead(plat::RegKey config, plat::RegKey* list) {
  return plat::Reg().CreateKey(config, kFilterKey, list);
}

// Opens the list for writing: every rule subkey counted is deleted first, so
// that the new list is written into an empty key.
bool ListOpenWrite(plat::RegKey config, plat::RegKey* list) {
  plat::Registry& reg = plat::Reg();
  if (!reg.CreateKey(config, kFilterKey, list)) return false;
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kMaxRuleSubkeys; ++i) {
    std::string name;
    plat::EnumResult r = reg.EnumSubkey(*list, i, kSubkeyNameLimit, &name);
    if (r == plat::EnumResult::NoMore) break;
    if (r == plat::EnumResult::Error) {
      reg.Close(*list);
      *list = plat::kNoKey;
      return false;
    }
    names.push_back(name);
  }
  // The subkeys counted are deleted by name, not "0" to count - 1: a rule
  // left behind a gap ("0", "1", "3") would otherwise come back as soon as
  // the list grows to reach it.
  for (const std::string& name : names) reg.DeleteSubkey(*list, name);
  return true;
}

bool ReadRuleText(plat::RegKey key, const char* name, std::string* v) {
  v->clear();
  return plat::Reg().ReadText(key, name, kRuleValueLimit, v);
}

int32_t RuleNumber(plat::RegKey key, const char* name, int32_t fallback) {
  std::string v;
  if (!ReadRuleText(key, name, &v) || v.empty()) return fallback;
  return DecimalValue(v.c_str());
}

// Reads rule n; false at the end of the list (a subkey that does not exist).
bool ListReadRecord(plat::RegKey list, int n, FilterRule* rule) {
  plat::Registry& reg = plat::Reg();
  const std::string name = std::to_string(n);
  plat::RegKey key = plat::kNoKey;
  bool created = false;
  if (!reg.CreateKey(list, name, &key, &created)) return false;
  if (created) {
    // Opening made it: it was not there, so the list ends here.
    reg.Close(key);
    reg.DeleteSubkey(list, name);
    return false;
  }
  FilterRule r{};
  r.Active = RuleNumber(key, "Active", 0);
  r.Fw = RuleNumber(key, "Fw", 1);
  r.Type = RuleNumber(key, "Type", 0);
  r.FwDefault = RuleNumber(key, "FwDefault", 1);
  r.FwFrom = RuleNumber(key, "FwFrom", 0);
  r.FwSubj = RuleNumber(key, "FwSubj", 0);
  r.FwDate = RuleNumber(key, "FwDate", 0);
  r.FwBody = RuleNumber(key, "FwBody", 0);
  r.Split = RuleNumber(key, "Split", 0);
  std::string text;
  if (ReadRuleText(key, "String", &text) && !text.empty()) {
    if (text.size() == kStringFirstChars) {
      std::string more;
      if (ReadRuleText(key, kStringMoreValue, &more)) text += more;
    }
    if (text.size() < sizeof r.String) CopyText(r.String, text.c_str());
  }
  reg.Close(key);
  *rule = r;
  return true;
}

void ListWriteRecord(plat::RegKey list, int n, const FilterRule& r) {
  plat::Registry& reg = plat::Reg();
  plat::RegKey key = plat::kNoKey;
  if (!reg.CreateKey(list, std::to_string(n), &key)) return;
  reg.WriteText(key, "Active", NumberText(r.Active));
  reg.WriteText(key, "Fw", NumberText(r.Fw));
  reg.WriteText(key, "Type", NumberText(r.Type));
  const std::string text = FieldText(r.String);
  if (text.size() < kStringFirstChars) {
    reg.WriteText(key, "String", text);
  } else {
    reg.WriteText(key, "String", text.substr(0, kStringFirstChars));
    reg.WriteText(key, kStringMoreValue, text.substr(kStringFirstChars));
  }
  reg.WriteText(key, "FwDefault", NumberText(r.FwDefault));
  reg.WriteText(key, "FwFrom", NumberText(r.FwFrom));
  reg.WriteText(key, "FwSubj", NumberText(r.FwSubj));
  reg.WriteText(key, "FwDate", NumberText(r.FwDate));
  reg.WriteText(key, "FwBody", NumberText(r.FwBody));
  reg.WriteText(key, "Split", NumberText(r.Split));
  reg.Close(key);
}

// --- the password ---------------------------------------------------------

template <size_t N>
void LoadPassword(plat::RegKey key, const char* value, const char* more_value, char (&field)[N]) {
  plat::Registry& reg = plat::Reg();
  std::string stored;
  if (!reg.ReadText(key, value, kLimitShort, &stored)) stored.clear();
  size_t max_bytes = 48;
  if (stored.size() == kPasswordFirstDigits) {
    std::string more;
    if (reg.ReadText(key, more_value, kPasswordMoreLimit, &more) && !more.empty()) {
      stored += more;
      max_bytes = kPasswordMaxBytes;
    }
  }
  std::string plain = UnscramblePassword(stored, max_bytes);
  CopyText(field, plain.c_str());
  std::fill(plain.begin(), plain.end(), '\0');
}

template <size_t N>
void SavePassword(plat::RegKey key, const char* value, const char* more_value,
                  const char (&field)[N], const char* what) {
  plat::Registry& reg = plat::Reg();
  // Scrambled into a buffer of its own: the record stays as the worker sees it.
  std::string plain = FieldText(field);
  const std::string scrambled = ScramblePassword(plain);
  std::fill(plain.begin(), plain.end(), '\0');
  bool ok = true;
  if (scrambled.size() <= kPasswordFirstDigits) {
    ok = reg.WriteText(key, value, scrambled);
    // An earlier long password left its continuation: empty it, so that it
    // is not joined to this one.
    std::string more;
    if (reg.ReadText(key, more_value, kPasswordMoreLimit, &more) && !more.empty()) {
      ok = reg.WriteText(key, more_value, std::string()) && ok;
    }
  } else {
    ok = reg.WriteText(key, value, scrambled.substr(0, kPasswordFirstDigits));
    ok = reg.WriteText(key, more_value, scrambled.substr(kPasswordFirstDigits)) && ok;
  }
  if (!ok) {
    // Other values may fail quietly; a password that does not come back
    // whole would only show up as a refused login much later.
    EventLogError(0, plat::LastError(), "Failed to save the %s password", what);
  }
}

// --- the data directory ---------------------------------------------------

void CompleteDataDir(Config& c) {
  const AppState& app = App();
  char suffix[sizeof kDefaultUserSuffix + 1];
  suffix[0] = plat::kPathSep;
  std::memcpy(suffix + 1, kDefaultUserSuffix, sizeof kDefaultUserSuffix);
  const size_t suffix_len = std::strlen(suffix);
  const size_t len = std::strlen(c.DataDir);
  if (std::strcmp(app.UserName, kDefaultUserSuffix) != 0 && len >= suffix_len &&
      std::strcmp(c.DataDir + len - suffix_len, suffix) == 0) {
    // The stored folder belongs to the default user.
    c.DataDir[0] = '\0';
  }
  if (c.DataDir[0] == '\0') {
    FormatText(c.DataDir, sizeof c.DataDir, "%s%c%s", app.ProgramFolder, plat::kPathSep,
               app.UserName);
  }
  // One level; an existing folder, or one that cannot be made, is no reason
  // to stop: the steps that use it report their own failures.
  plat::Files().CreateFolder(c.DataDir);
}

plat::Lock& SettingsLock() {
  static plat::Lock lock;
  return lock;
}

}  // namespace

int32_t EffectiveSecurity(int32_t configured, uint16_t port, uint16_t tls_port) {
  if (configured == kSecurityNone || configured == kSecurityStartTls ||
      configured == kSecurityImplicit) {
    return configured;
  }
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

bool ConfigLoadEarly(Settings& s) {
  plat::RegKey key = plat::kNoKey;
  if (!OpenConfigKey(&key)) return false;
  KeyReader r(key);
  Config& c = s.config;
  c.WinPosX = r.Number("WinPosX", 0);
  c.WinPosY = r.Number("WinPosY", 0);
  c.WinSizeX = r.Number("WinSizeX", 0);
  c.WinSizeY = r.Number("WinSizeY", 0);
  plat::Reg().Close(key);
  LoadOperatorList(s);
  return true;
}

bool ConfigLoad(Settings& s) {
  plat::RegKey key = plat::kNoKey;
  if (!OpenConfigKey(&key)) return false;  // the registry's error stays set
  KeyReader r(key);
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
  LoadPassword(key, kPasswordValue, kPasswordMoreValue, c.Pop3Password);
  r.Text("SmtpServer", kLimitServer, "", c.SmtpServer);
  r.Text("Email", kLimitServer, "", c.Email);
  c.CheckInterval = r.Number("CheckInterval", 300);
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
  c.Pop3Security = r.Number("Pop3Security", kSecurityByPort);
  r.Text("Pop3CertPin", kLimitPin, "", c.Pop3CertPin);
  c.SmtpSecurity = r.Number("SmtpSecurity", kSecurityByPort);
  r.Text("SmtpUsername", kLimitServer, "", c.SmtpUsername);
  LoadPassword(key, kSmtpPasswordValue, kSmtpPasswordMoreValue, c.SmtpPassword);
  r.Text("SmtpCertPin", kLimitPin, "", c.SmtpCertPin);

  CompleteDataDir(c);

  plat::RegKey list = plat::kNoKey;
  if (ListOpenRead(key, &list)) {
    FilterRule rule{};
    for (int n = 0; ListReadRecord(list, n, &rule); ++n) {
      if (s.filters.Append(rule) < 0) break;  // no memory: the rest is not loaded
    }
    plat::Reg().Close(list);
  }
  plat::Reg().Close(key);
  return true;
}

bool ConfigSave(const Settings& s) {
  plat::RegKey key = plat::kNoKey;
  if (!OpenConfigKey(&key)) return false;
  plat::Registry& reg = plat::Reg();
  const Config& c = s.config;
  // Each write stands alone: one that fails does not stop the rest.
  reg.WriteText(key, "RasEntry", c.RasEntry);
  reg.WriteText(key, "SmsGwNr", c.SmsGwNr);
  reg.WriteText(key, "Nr", c.Nr);
  reg.WriteNumber(key, "RunAsService", c.RunAsService);
  reg.WriteText(key, "DataDir", c.DataDir);
  reg.WriteNumber(key, "RunMinimized", c.RunMinimized);
  reg.WriteText(key, "OperatorName", c.OperatorName);
  reg.WriteNumber(key, "FormatFilterType", c.FormatFilterType);
  reg.WriteNumber(key, "WinPosX", c.WinPosX);
  reg.WriteNumber(key, "WinPosY", c.WinPosY);
  reg.WriteNumber(key, "WinSizeX", c.WinSizeX);
  reg.WriteNumber(key, "WinSizeY", c.WinSizeY);
  reg.WriteText(key, "Pop3Username", c.Pop3Username);
  reg.WriteText(key, "Pop3Server", c.Pop3Server);
  SavePassword(key, kPasswordValue, kPasswordMoreValue, c.Pop3Password, "mailbox");
  reg.WriteNumber(key, "CheckInterval", c.CheckInterval);
  reg.WriteText(key, "SmtpServer", c.SmtpServer);
  reg.WriteText(key, "Email", c.Email);
  reg.WriteNumber(key, "FwOptFrom", c.FwOptFrom);
  reg.WriteNumber(key, "FwOptSubj", c.FwOptSubj);
  reg.WriteNumber(key, "FwOptDate", c.FwOptDate);
  reg.WriteNumber(key, "FwOptBody", c.FwOptBody);
  reg.WriteNumber(key, "FwOptSplit", c.FwOptSplit);
  reg.WriteText(key, "OperName", c.CustomOperator.Name);
  reg.WriteNumber(key, "OperType", c.CustomOperator.Type);
  reg.WriteText(key, "OperDomain", c.CustomOperator.Domain);
  reg.WriteNumber(key, "OperSmsLen", c.CustomOperator.SmsLen);
  reg.WriteNumber(key, "TapiDevId", c.TapiDevId);
  reg.WriteText(key, "CommPort", c.CommPort);
  reg.WriteNumber(key, "ModemBaudRate", c.ModemBaudRate);
  reg.WriteNumber(key, "ModemByteSize", c.ModemByteSize);
  reg.WriteNumber(key, "ModemParity", c.ModemParity);
  reg.WriteNumber(key, "ModemStopBits", c.ModemStopBits);
  reg.WriteNumber(key, "Pop3Security", c.Pop3Security);
  reg.WriteText(key, "Pop3CertPin", c.Pop3CertPin);
  reg.WriteNumber(key, "SmtpSecurity", c.SmtpSecurity);
  reg.WriteText(key, "SmtpUsername", c.SmtpUsername);
  SavePassword(key, kSmtpPasswordValue, kSmtpPasswordMoreValue, c.SmtpPassword, "gateway");
  reg.WriteText(key, "SmtpCertPin", c.SmtpCertPin);

  plat::RegKey list = plat::kNoKey;
  if (ListOpenWrite(key, &list)) {
    for (int n = 0; n < s.filters.Count(); ++n) ListWriteRecord(list, n, s.filters.At(n));
    reg.Close(list);
  }
  reg.Close(key);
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
