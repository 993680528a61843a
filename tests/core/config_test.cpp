// The configuration store against the registry: first-run defaults, the read
// limit of every text, the filter list and its subkeys, long passwords and
// filter texts, the order of writes, the data directory and the window
// placement. Natively the registry is a REGEDIT4 file per test; under Wine
// it is the real one, so every test empties the configuration key before
// and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/config.h"
#include "core/scramble.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/test_util.h"

namespace {

using plat::RegKey;

// The store in use, with a record of each write (key path, kind and name)
// and switches that make chosen calls fail.
class WatchedRegistry : public plat::Registry {
 public:
  // The wrapped store is held by reference and has to outlive this object. The tests pass
  // plat::Reg() here before they install the watcher with plat::SetRegistry, so calls are
  // forwarded to the store that was in use and not back to the watcher. SetRegistry hands back the
  // previous store, which each test puts back before the watcher goes out of scope.
  explicit WatchedRegistry(plat::Registry& inner) : inner_(inner) {}

  bool CreateKey(RegKey parent, const std::string& subkey, RegKey* key, bool* created) override {
    // The simulated failure returns before the wrapped store is touched: no key is created, no
    // path is recorded, and the caller finds fail_code as the last error.
    if (fail_create) {
      plat::SetLastError(fail_code);
      return false;
    }
    bool ok = inner_.CreateKey(parent, subkey, key, created);
    // The path is built from the parent's recorded path, so nested keys get their full name: HKCU
    // plus the configuration key, then "\Filter", then "\0". A store may hand out the number of a
    // closed key again; the assignment then simply replaces the old path.
    if (ok) paths_[*key] = PathOf(parent) + "\\" + subkey;
    return ok;
  }
  bool OpenKey(RegKey parent, const std::string& subkey, RegKey* key) override {
    bool ok = inner_.OpenKey(parent, subkey, key);
    if (ok) paths_[*key] = PathOf(parent) + "\\" + subkey;
    return ok;
  }
  bool ReadNumber(RegKey key, const std::string& name, int32_t* value) override {
    // The read is recorded before it is forwarded, so a value that is missing or of the wrong kind
    // is listed too. That lets the order of reads be checked against an empty configuration.
    reads.push_back(PathOf(key) + "|N:" + name);
    return inner_.ReadNumber(key, name, value);
  }
  bool ReadText(RegKey key, const std::string& name, size_t limit, std::string* value) override {
    reads.push_back(PathOf(key) + "|T:" + name);
    return inner_.ReadText(key, name, limit, value);
  }
  bool WriteNumber(RegKey key, const std::string& name, int32_t value) override {
    // The attempt is recorded even when it is made to fail, so writes lists what was tried, not
    // what was stored. A refused number leaves the last error alone, while a refused text sets it
    // to fail_code.
    writes.push_back(PathOf(key) + "|N:" + name);
    if (fail_writes.count(name) != 0) return false;
    return inner_.WriteNumber(key, name, value);
  }
  bool WriteText(RegKey key, const std::string& name, const std::string& value) override {
    writes.push_back(PathOf(key) + "|T:" + name);
    if (fail_writes.count(name) != 0) {
      plat::SetLastError(fail_code);
      return false;
    }
    return inner_.WriteText(key, name, value);
  }
  plat::EnumResult EnumSubkey(RegKey key, uint32_t index, size_t name_limit,
                              std::string* name) override {
    // Error is given for every index, the first included. The code under test therefore learns
    // nothing about how many subkeys there are, which differs from an enumeration that ran to its
    // end.
    if (fail_enum) return plat::EnumResult::Error;
    return inner_.EnumSubkey(key, index, name_limit, name);
  }
  bool DeleteSubkey(RegKey key, const std::string& subkey) override {
    return inner_.DeleteSubkey(key, subkey);
  }
  void Close(RegKey key) override {
    // Dropping the path here is what makes OpenKeys a count of leaks. Reads and writes already
    // recorded keep their full path, because the text was put together when the call was made.
    paths_.erase(key);
    inner_.Close(key);
  }

  // The names written to (or read from) the key at path, in order ("N:"
  // number, "T:" text).
  std::vector<std::string> WritesTo(const std::string& path) const { return At(writes, path); }
  std::vector<std::string> ReadsFrom(const std::string& path) const { return At(reads, path); }
  // Keys opened through this store and not closed yet.
  size_t OpenKeys() const { return paths_.size(); }

  bool fail_create = false;
  bool fail_enum = false;
  // The default shows up in the expected log line of the test with the password that cannot be
  // saved, "Warning, code 5"; changing it here breaks that text.
  uint32_t fail_code = 5;
  // Value names, without the key path or the kind: a write to a value of this name fails under
  // whichever key it is made.
  std::set<std::string> fail_writes;
  std::vector<std::string> writes;
  std::vector<std::string> reads;

 private:
  static std::vector<std::string> At(const std::vector<std::string>& all, const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& w : all) {
      // The bar belongs to the compared prefix, so a path matches its own entries and not those of
      // the keys below it: asking for "...\Filter" does not return "...\Filter\0|T:Active". What
      // is returned has lost path and bar, as in "T:Active".
      if (w.compare(0, path.size() + 1, path + "|") == 0) out.push_back(w.substr(path.size() + 1));
    }
    return out;
  }
  std::string PathOf(RegKey key) const {
    if (key == plat::kCurrentUser) return "HKCU";
    auto it = paths_.find(key);
    // A key this object did not see being opened gets "?", so its entries match no expected path
    // and the comparison in the test fails visibly.
    return it == paths_.end() ? "?" : it->second;
  }
  plat::Registry& inner_;
  std::map<RegKey, std::string> paths_;
};

const std::string kKeyPath = std::string("HKCU\\") + core::kConfigKey;

// Deletes depth first: the children go before their parent, since the Windows registry call for
// deleting a key refuses one that still has subkeys. A name that cannot be opened counts as
// already gone.
void DeleteTree(RegKey parent, const std::string& name) {
  plat::Registry& reg = plat::Reg();
  RegKey key = plat::kNoKey;
  if (!reg.OpenKey(parent, name, &key)) return;
  // Index 0 is asked for each time, because every deletion moves the remaining subkeys down by
  // one; a rising index would skip every second key. The guard ends the loop when a subkey cannot
  // be deleted and would otherwise come back as the first one forever.
  for (int guard = 0; guard < 5000; ++guard) {
    std::string sub;
    if (reg.EnumSubkey(key, 0, 256, &sub) != plat::EnumResult::Ok) break;
    DeleteTree(key, sub);
  }
  // The handle is closed before the key itself is deleted through its parent.
  reg.Close(key);
  reg.DeleteSubkey(parent, name);
}

void CleanConfigKey() {
  RegKey quillon = plat::kNoKey;
  // Opened rather than created, so cleaning an empty registry leaves no key behind. Just the
  // "Tellurio" branch is removed; the key above it stays, with whatever else is in it.
  if (plat::Reg().OpenKey(plat::kCurrentUser, "Software\\Quillon", &quillon)) {
    DeleteTree(quillon, "Tellurio");
    plat::Reg().Close(quillon);
  }
}

// Opens (creating) the configuration key or one below it for a test's own
// reads and writes.
class Key {
 public:
  // With an empty argument this is the configuration key itself; "Filter\0" gives the first rule.
  // A missing key is created by the mere construction, so a test asking whether a key exists has
  // to use HasSubkey on its parent instead.
  explicit Key(const std::string& below = std::string()) {
    std::string path = core::kConfigKey;
    if (!below.empty()) path += "\\" + below;
    // The store is looked up through plat::Reg() on each call, so a Key built while a
    // WatchedRegistry is installed is recorded and made to fail like the code under test. The
    // tests that inspect stored values put the real store back first.
    ok_ = plat::Reg().CreateKey(plat::kCurrentUser, path, &key_);
  }
  ~Key() {
    if (ok_) plat::Reg().Close(key_);
  }
  // A copy would close the same handle a second time in its destructor.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  bool ok() const { return ok_; }
  // With two arguments Text writes, with one it reads. A failed write is reported as a test
  // failure but does not stop the test.
  void Text(const std::string& name, const std::string& v) {
    EXPECT_TRUE(plat::Reg().WriteText(key_, name, v));
  }
  void Number(const std::string& name, int32_t v) {
    EXPECT_TRUE(plat::Reg().WriteNumber(key_, name, v));
  }
  // The stored text, or "<none>" when the value is missing.
  std::string Text(const std::string& name) {
    std::string v;
    return plat::Reg().ReadText(key_, name, 4096, &v) ? v : "<none>";
  }
  bool HasSubkey(const std::string& name) {
    RegKey k = plat::kNoKey;
    // OpenKey does not create, so asking leaves the registry as it was.
    if (!plat::Reg().OpenKey(key_, name, &k)) return false;
    plat::Reg().Close(k);
    return true;
  }
  std::vector<std::string> Subkeys() {
    std::vector<std::string> out;
    std::string name;
    // The indexes run up without gaps until the first result that is not Ok, so no key may be
    // added or deleted during the loop. An error ends the list just as its end does.
    for (uint32_t i = 0; plat::Reg().EnumSubkey(key_, i, 256, &name) == plat::EnumResult::Ok; ++i)
      out.push_back(name);
    return out;
  }

 private:
  RegKey key_ = plat::kNoKey;
  bool ok_ = false;
};

class ConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a registry file in its own temporary folder. Where the store is the real
    // registry the cleaning on the next line does the separating instead, which is why both steps
    // are needed and why the file is chosen first.
    plat::SetRegistryFile(dir_.File("registry.reg"));
    CleanConfigKey();
    // The test folder plays the program folder and "alice" the user. The data folder of earlier
    // versions is then "alice" inside the test folder, a path the data folder tests rely on.
    core::FillAppState(dir_.path().c_str(), "alice");
#if !defined(_WIN32)
    // The user's data folder of this test, where a folder of its own is
    // created; under Wine it is the prefix's local application data.
    old_xdg_ = testutil::Env("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", dir_.File("xdg").c_str(), 1);
#endif
  }
  void TearDown() override {
    // The key is emptied while this test's registry is still the one in use; the program folder
    // and user set for the test are then dropped by the call without arguments.
    CleanConfigKey();
    core::FillAppState();
#if !defined(_WIN32)
    setenv("XDG_DATA_HOME", old_xdg_.c_str(), 1);
#endif
  }

  // The data folder a user gets when none is stored: the user's own data
  // folder as the system names it, never the program folder.
  std::string UserDataFolder() const {
#if defined(_WIN32)
    return testutil::Env("LOCALAPPDATA") + "\\Tellurio";
#else
    return dir_.File("xdg") + "/tellurio";
#endif
  }

  std::string Sep() const {
    return std::string(1, plat::kPathSep);
  }
  bool HasFolder(const std::string& name) const {
    return HasFolderAt(dir_.File(name));
  }
  static bool HasFolderAt(const std::string& path) {
    // The path is cut at its last separator and the name is looked up in the listing of the folder
    // above. It needs a separator and must not end in one: the name searched for would then be
    // empty.
    const size_t cut = path.rfind(plat::kPathSep);
    auto names = testutil::ListDir(path.substr(0, cut));
    return std::find(names.begin(), names.end(), path.substr(cut + 1)) != names.end();
  }
  // An absolute path of exactly n characters below the test folder, made of
  // folders that do not exist (so nothing is created for it).
  std::string LongPath(size_t n) const {
    // One character is added at a time, and a separator wherever the length has reached a multiple
    // of 100. After the first part this makes names of 99 characters, short enough for the usual
    // limit of 255 on a single name, so the length of the whole path is what gets tested. A test
    // folder already longer than n gives a longer path.
    std::string p = dir_.path() + Sep() + "missing";
    while (p.size() < n) p += (p.size() % 100 == 0) ? Sep() : std::string(1, 'd');
    return p;
  }

  // Built before SetUp and destroyed after TearDown, so the registry file and the folders below it
  // exist for as long as the fixture uses them.
  testutil::TempDir dir_;
  std::string old_xdg_;

  // Saves s and loads it back into a fresh record.
  static void SaveAndLoad(const core::Settings& s, core::Settings* back) {
    // A failed ASSERT leaves this helper and not the test that called it. The calling test goes on
    // with back as it was, so its own checks may then fail as well; the first failure reported is
    // the one to look at.
    ASSERT_TRUE(core::ConfigSave(s));
    ASSERT_TRUE(core::ConfigLoad(*back));
  }
};

TEST_F(ConfigStore, FirstRunDefaults) {
  core::Settings s;
  // Nothing is stored at this point, yet the load has to succeed: a missing value is the normal
  // first start and not an error.
  ASSERT_TRUE(core::ConfigLoad(s));
  const core::Config& c = s.config;
  EXPECT_EQ(c.CheckInterval, 300);
  EXPECT_STREQ(c.CommPort, "COM1");
  EXPECT_EQ(c.ModemBaudRate, 2400);
  EXPECT_EQ(c.ModemByteSize, 7);
  EXPECT_EQ(c.ModemParity, 2);
  EXPECT_EQ(c.ModemStopBits, 0);
  EXPECT_EQ(c.TapiDevId, -1);
  EXPECT_EQ(c.FwOptFrom, 1);
  EXPECT_EQ(c.FwOptSubj, 1);
  EXPECT_EQ(c.FwOptDate, 0);
  EXPECT_EQ(c.FwOptBody, 1);
  EXPECT_EQ(c.FwOptSplit, 1);
  EXPECT_EQ(c.FormatFilterType, 0);
  // The limits against SMS storms, on for a new configuration.
  EXPECT_EQ(c.FirstVisitRecent, 1);
  EXPECT_EQ(c.FirstVisitMinutes, 15);
  EXPECT_EQ(c.SmsPerHour, 30);
  EXPECT_STREQ(c.QuietHours, "");
  EXPECT_EQ(c.RepeatMinutes, 10);
  EXPECT_EQ(c.RunMinimized, 0);
  EXPECT_EQ(c.RunAsService, 0);
  EXPECT_STREQ(c.CustomOperator.Name, "Other");
  EXPECT_EQ(c.CustomOperator.Type, 1);
  EXPECT_EQ(c.CustomOperator.SmsLen, 160);
  EXPECT_STREQ(c.CustomOperator.Domain, "");
  // A configuration without the IMAP values reads POP3, as before.
  EXPECT_EQ(c.MailProtocol, core::kProtocolPop3);
  EXPECT_STREQ(c.ImapFolder, "INBOX");
  for (const char* text : {c.Pop3Server, c.Pop3Username, c.Pop3Password, c.RasEntry, c.Nr,
                           c.SmsGwNr, c.SmtpServer, c.Email, c.OperatorName}) {
    EXPECT_STREQ(text, "");
  }
  EXPECT_EQ(s.filters.Count(), 0);
  EXPECT_EQ(std::string(c.DataDir), UserDataFolder());
  EXPECT_TRUE(HasFolderAt(UserDataFolder())) << "the data folder is made";
  // "alice" in the program folder is where earlier versions kept the data, so a folder of that
  // name here would mean the old default had come back.
  EXPECT_FALSE(HasFolder("alice")) << "nothing is made in the program folder";
  Key key;
  EXPECT_TRUE(key.ok()) << "the key was created";
  Key filter("Filter");
  EXPECT_TRUE(filter.Subkeys().empty());
}

// Each text loads when it fits its read limit and takes its default when it
// is one character longer.
TEST_F(ConfigStore, TextReadLimits) {
  // The number is the longest text that still loads, and the function picks the field the stored
  // value ends up in, as the names differ: "OperName" fills CustomOperator.Name. The fallback is
  // the default expected when the text is refused.
  struct Case {
    const char* value;
    size_t chars;
    std::function<const char*(const core::Config&)> field;
    const char* fallback;
  };
  const Case cases[] = {
      {"Pop3Server", 254, [](const core::Config& c) { return c.Pop3Server; }, ""},
      {"SmtpServer", 254, [](const core::Config& c) { return c.SmtpServer; }, ""},
      {"Email", 254, [](const core::Config& c) { return c.Email; }, ""},
      {"Pop3Username", 78, [](const core::Config& c) { return c.Pop3Username; }, ""},
      {"Nr", 78, [](const core::Config& c) { return c.Nr; }, ""},
      {"SmsGwNr", 78, [](const core::Config& c) { return c.SmsGwNr; }, ""},
      {"CommPort", 78, [](const core::Config& c) { return c.CommPort; }, "COM1"},
      {"RasEntry", 126, [](const core::Config& c) { return c.RasEntry; }, ""},
      {"OperatorName", 30, [](const core::Config& c) { return c.OperatorName; }, ""},
      {"OperName", 30, [](const core::Config& c) { return c.CustomOperator.Name; }, "Other"},
      {"OperDomain", 126, [](const core::Config& c) { return c.CustomOperator.Domain; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    for (size_t len : {c.chars, c.chars + 1}) {
      // Emptied for each length, or the value of the previous pass would still be there and a load
      // that skipped the new one could pass.
      CleanConfigKey();
      const std::string text(len, 'v');
      {
        // The block closes the key before the load begins, so the test itself holds nothing open
        // in the store. The same pattern is used throughout these tests.
        Key key;
        key.Text(c.value, text);
      }
      core::Settings s;
      ASSERT_TRUE(core::ConfigLoad(s));
      // A text over the limit is dropped whole and not cut: 254 characters in "Email" come back
      // complete, 255 give the empty default. For "CommPort" 79 characters give "COM1".
      EXPECT_EQ(std::string(c.field(s.config)), len == c.chars ? text : c.fallback) << len;
    }
  }
}

TEST_F(ConfigStore, DataDirReadLimitAndCompletion) {
  const std::string own = UserDataFolder();
  const std::string old_default = dir_.path() + Sep() + "alice";
  const std::string elsewhere = dir_.path() + Sep() + "spool";
  // The user counts as much as the stored path. The same stored folder, "alice" in the program
  // folder, is an outdated default for alice and gives way, but for bob it is just some folder and
  // is kept.
  struct Case {
    const char* user;
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {"alice", "", own},
      {"alice", elsewhere, elsewhere},
      // A folder of the default user is replaced once a real name is known...
      {"alice", elsewhere + Sep() + "default", own},
      // ...and kept while none is; the comparison is exact.
      {"default", elsewhere + Sep() + "default", elsewhere + Sep() + "default"},
      {"alice", elsewhere + Sep() + "Default", elsewhere + Sep() + "Default"},
      {"alice", elsewhere + "default", elsewhere + "default"},
      // 510 characters load, 511 do not.
      {"alice", LongPath(510), LongPath(510)},
      {"alice", LongPath(511), own},
      // The folder an earlier version computed and stored is no choice of
      // the user's: it gives way to the user's own data folder.
      {"alice", old_default, own},
      {"bob", old_default, old_default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    CleanConfigKey();
    // Set anew for each case, since the load compares the stored folder with the program folder
    // and user known at that moment.
    core::FillAppState(dir_.path().c_str(), c.user);
    // An empty entry stands for no stored value at all, not for a stored empty text.
    if (!c.stored.empty()) {
      Key key;
      key.Text("DataDir", c.stored);
    }
    core::Settings s;
    ASSERT_TRUE(core::ConfigLoad(s));
    EXPECT_EQ(std::string(s.config.DataDir), c.expected);
  }
  // The folder is made, and the completed form is what the next save keeps.
  core::FillAppState(dir_.path().c_str(), "alice");
  CleanConfigKey();
  core::Settings s;
  ASSERT_TRUE(core::ConfigLoad(s));
  EXPECT_TRUE(HasFolderAt(own));
  // Saving turns the computed folder into a stored one: the key held no DataDir before, and
  // afterwards it holds the full path.
  ASSERT_TRUE(core::ConfigSave(s));
  Key key;
  EXPECT_EQ(key.Text("DataDir"), own);
}

// A data folder inside the program folder (the default of earlier
// versions) is moved to the user's own data folder once, with one log
// line: the seen list, the waiting texts in their order, the failed texts
// and the refused-PIN marker. A folder the user chose stays, and nothing
// the new folder already has is replaced.
TEST_F(ConfigStore, OldDefaultDataFolderMovesOnceToTheUsersOwn) {
  const std::string old_dir = dir_.File("alice");
  const std::string now = UserDataFolder();
  // The cases share both folders, so files of one case would be taken for the state of the next.
  // Folders are left in place, and a file that is not there is no problem, as the result of
  // std::remove is ignored. The slash in "failed/009.sms" is turned into the separator of the
  // platform.
  auto clear = [&](const std::string& folder) {
    for (const char* f : {"uidl", "001.sms", "002.sms", "pin.refused", "failed/009.sms"}) {
      std::string path = folder + Sep() + f;
      std::replace(path.begin(), path.end(), '/', plat::kPathSep);
      std::remove(path.c_str());
    }
  };
  struct Case {
    const char* name;
    bool stored;              // DataDir stored as the old default (else none stored)
    std::string other;        // a folder the user chose, stored instead
    bool new_has_list;        // the new folder has a seen list already
    bool old_has_mail_state;  // the old folder holds a seen list and texts
    bool moved;
  } cases[] = {
      {"the stored old default", true, "", false, true, true},
      {"no folder stored", false, "", false, true, true},
      {"a folder of the user's own", false, dir_.File("chosen"), false, true, false},
      {"nothing worth moving", true, "", false, false, false},
      {"the new folder has its own seen list", true, "", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CleanConfigKey();
    clear(old_dir);
    clear(now);
    plat::Files().CreateFolder(old_dir);
    plat::Files().CreateFolder(old_dir + Sep() + "failed");
    // The new folder exists before the load in every case. The move therefore has to cope with a
    // target that is already there, not just with one it creates itself.
    plat::Files().CreateFolder(now);
    // Written in every case, because the marker alone is no reason to move. In "nothing worth
    // moving" the setting still changes to the new folder, but the marker stays in the old one and
    // no line is logged.
    testutil::WriteFile(old_dir + Sep() + "pin.refused", "pin");
    if (c.old_has_mail_state) {
      testutil::WriteFile(old_dir + Sep() + "uidl", "old list");
      testutil::WriteFile(old_dir + Sep() + "001.sms", "first");
      testutil::WriteFile(old_dir + Sep() + "002.sms", "second");
      testutil::WriteFile(old_dir + Sep() + "failed" + Sep() + "009.sms", "refused");
    }
    if (c.new_has_list) testutil::WriteFile(now + Sep() + "uidl", "new list");
    {
      Key key;
      if (c.stored) key.Text("DataDir", old_dir);
      if (!c.other.empty()) key.Text("DataDir", c.other);
    }
    testutil::LogCapture log;
    core::Settings s;
    ASSERT_TRUE(core::ConfigLoad(s));
    // The folder in use and the move are checked apart: with no folder chosen by the user the
    // setting changes in every case, whether or not there were files to move.
    EXPECT_EQ(std::string(s.config.DataDir), c.other.empty() ? now : c.other);
    EXPECT_EQ(log.Contains("The data folder is now " + now), c.moved) << log.Joined();
    if (c.moved) {
      // Compared as an ordered list: the texts are still waiting to be sent, so "first" has to
      // stay ahead of "second" after the move. This holds as well when the new folder has its own
      // seen list.
      EXPECT_EQ(testutil::SpoolTexts(now), (std::vector<std::string>{"first", "second"}));
      EXPECT_EQ(testutil::ReadFile(now + Sep() + "failed" + Sep() + "009.sms"), "refused");
      EXPECT_EQ(testutil::ReadFile(now + Sep() + "pin.refused"), "pin");
      EXPECT_TRUE(testutil::SpoolTexts(old_dir).empty());
      EXPECT_EQ(testutil::ReadFile(now + Sep() + "uidl"), c.new_has_list ? "new list" : "old list");
      // A seen list the new folder has is never replaced: the old one stays
      // where it was, and a warning says so.
      EXPECT_EQ(testutil::FileExists(old_dir + Sep() + "uidl"), c.new_has_list);
      EXPECT_EQ(log.Contains("1 files stay in " + old_dir), c.new_has_list) << log.Joined();
      // The next start finds the new folder stored and moves nothing again.
      ASSERT_TRUE(core::ConfigSave(s));
      log.Clear();
      core::Settings next;
      ASSERT_TRUE(core::ConfigLoad(next));
      EXPECT_EQ(std::string(next.config.DataDir), now);
      EXPECT_FALSE(log.Contains("The data folder is now")) << log.Joined();
    } else {
      // Two cases end here. In the one with a folder of the user's own, the old folder keeps its
      // seen list; in the other there was none to keep, so the list is expected exactly where it
      // was planted.
      EXPECT_TRUE(testutil::SpoolTexts(now).empty());
      EXPECT_EQ(testutil::FileExists(old_dir + Sep() + "uidl"), c.old_has_mail_state);
      EXPECT_TRUE(testutil::FileExists(old_dir + Sep() + "pin.refused"));
    }
  }
  // On Windows the new folder is under the local application data and outside the test folder, so
  // the files left there would outlive the test.
  clear(old_dir);
  clear(now);
}

TEST_F(ConfigStore, EveryFieldSurvivesSaveAndLoad) {
  // The fields that FirstRunDefaults checks get values other than their defaults, 120 instead of
  // 300 for CheckInterval for example. A field that is not saved or not loaded then shows its
  // default and fails the comparison. A new field needs such a value here as well.
  core::Settings s;
  core::Config& c = s.config;
  core::CopyText(c.Pop3Server, "pop.example.org:1110");
  core::CopyText(c.Pop3Username, "alice");
  core::CopyText(c.Pop3Password, "s3cret!");
  c.CheckInterval = 120;
  core::CopyText(c.RasEntry, "Dial-up");
  core::CopyText(c.Nr, "+420603123456");
  core::CopyText(c.SmsGwNr, "0261730452");
  core::CopyText(c.SmtpServer, "smtp.example.org");
  core::CopyText(c.Email, "alice@example.org");
  core::CopyText(c.OperatorName, "Vltava Mobil");
  c.CustomOperator = core::OperatorInfo{"Mine", 2, "gw.mine.example", 100, ""};
  c.FwOptFrom = 0;
  c.FwOptSubj = 0;
  c.FwOptDate = 1;
  c.FwOptBody = 0;
  c.FwOptSplit = 7;
  c.FormatFilterType = 1;
  core::CopyText(c.CommPort, "COM3");
  c.ModemBaudRate = 9600;
  c.ModemByteSize = 8;
  c.ModemParity = 0;
  c.ModemStopBits = 2;
  c.TapiDevId = 3;
  core::CopyText(c.DataDir, (dir_.path() + Sep() + "data").c_str());
  c.RunMinimized = 1;
  c.RunAsService = 1;
  c.WinPosX = 10;
  c.WinPosY = 20;
  c.WinSizeX = 300;
  c.WinSizeY = 400;

  core::Settings back;
  SaveAndLoad(s, &back);
  // ConfigLoad does not read the window placement; the early load does. Both have to run on the
  // same record before the four WinPos and WinSize fields can be compared.
  ASSERT_TRUE(core::ConfigLoadEarly(back));
  const core::Config& b = back.config;
  EXPECT_STREQ(b.Pop3Server, c.Pop3Server);
  EXPECT_STREQ(b.Pop3Username, c.Pop3Username);
  EXPECT_STREQ(b.Pop3Password, "s3cret!");
  EXPECT_EQ(b.CheckInterval, 120);
  EXPECT_STREQ(b.RasEntry, c.RasEntry);
  EXPECT_STREQ(b.Nr, c.Nr);
  EXPECT_STREQ(b.SmsGwNr, c.SmsGwNr);
  EXPECT_STREQ(b.SmtpServer, c.SmtpServer);
  EXPECT_STREQ(b.Email, c.Email);
  EXPECT_STREQ(b.OperatorName, c.OperatorName);
  EXPECT_STREQ(b.CustomOperator.Name, "Mine");
  EXPECT_EQ(b.CustomOperator.Type, 2);
  EXPECT_STREQ(b.CustomOperator.Domain, "gw.mine.example");
  EXPECT_EQ(b.CustomOperator.SmsLen, 100);
  EXPECT_EQ(b.FwOptFrom, 0);
  EXPECT_EQ(b.FwOptSubj, 0);
  EXPECT_EQ(b.FwOptDate, 1);
  EXPECT_EQ(b.FwOptBody, 0);
  EXPECT_EQ(b.FwOptSplit, 7);
  EXPECT_EQ(b.FormatFilterType, 1);
  EXPECT_STREQ(b.CommPort, "COM3");
  EXPECT_EQ(b.ModemBaudRate, 9600);
  EXPECT_EQ(b.ModemByteSize, 8);
  EXPECT_EQ(b.ModemParity, 0);
  EXPECT_EQ(b.ModemStopBits, 2);
  EXPECT_EQ(b.TapiDevId, 3);
  EXPECT_STREQ(b.DataDir, c.DataDir);
  EXPECT_EQ(b.RunMinimized, 1);
  EXPECT_EQ(b.RunAsService, 1);
  EXPECT_EQ(b.WinPosX, 10);
  EXPECT_EQ(b.WinPosY, 20);
  EXPECT_EQ(b.WinSizeX, 300);
  EXPECT_EQ(b.WinSizeY, 400);
  // The password is scrambled on its way into the registry. The scrambling must work on a copy,
  // because the program goes on using the record after a save.
  EXPECT_STREQ(c.Pop3Password, "s3cret!") << "saving leaves the record as it was";
  Key key;
  EXPECT_EQ(key.Text("Pop3Password"), core::ScramblePassword("s3cret!"));
}

// Nothing is converted between kinds: the text "600" does not become the number 600, and the
// number 5 does not become a text. The baud rate shows that one bad value does not keep its
// neighbours from loading.
TEST_F(ConfigStore, ValuesOfTheWrongKindTakeTheirDefaults) {
  {
    Key key;
    key.Text("CheckInterval", "600");  // a number stored as text
    key.Number("Pop3Server", 5);       // a text stored as a number
    key.Number("ModemBaudRate", 19200);
  }
  core::Settings s;
  ASSERT_TRUE(core::ConfigLoad(s));
  EXPECT_EQ(s.config.CheckInterval, 300);
  EXPECT_STREQ(s.config.Pop3Server, "");
  EXPECT_EQ(s.config.ModemBaudRate, 19200);
}

// A stored value that is there but cannot be read is named in a warning,
// and a save leaves it as it is while its field (for a filter rule: the
// rule) holds what the load gave it; once that is changed, the save writes
// the new value. A value that is missing is no reason for a line.
TEST_F(ConfigStore, UnreadableValuesAreNamedAndKeptUntilChanged) {
  // Each of the three texts is one character over its read limit: 254 for "Email", 78 for
  // "Pop3Password" and 510 for "DataDir". They are present but cannot be loaded.
  const std::string long_email(255, 'e');
  const std::string long_password(79, 'a');
  const std::string long_dir = LongPath(511);
  {
    Key key;
    key.Text("Email", long_email);
    key.Text("Pop3Password", long_password);
    key.Text("DataDir", long_dir);
    key.Text("CheckInterval", "600");  // a number stored as text
    key.Number("Pop3Server", 5);       // a text stored as a number
    key.Text("Nr", "0611");
    Key rule("Filter\\0");
    rule.Text("Active", "1");
    // The values of a rule are stored as texts, so a number is the wrong kind here, while "Active"
    // beside it is readable. The rule still loads and just Split takes its default.
    rule.Number("Split", 2);
  }
  testutil::LogCapture log;
  core::Settings s;
  ASSERT_TRUE(core::ConfigLoad(s));
  EXPECT_STREQ(s.config.Email, "");
  EXPECT_STREQ(s.config.Pop3Password, "");
  EXPECT_EQ(s.config.CheckInterval, 300);
  EXPECT_STREQ(s.config.Nr, "0611");
  ASSERT_EQ(s.filters.Count(), 1);
  EXPECT_EQ(s.filters.At(0).Split, 0);
  std::vector<std::string> named;
  // Every line logged by the load has to be a warning; 14 is the length of "Warning, code ". The
  // value's name is taken from between the first pair of quotes.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.compare(0, 14, "Warning, code "), 0) << line;
    size_t open = line.find('"');
    size_t close = line.find('"', open + 1);
    ASSERT_NE(close, std::string::npos) << line;
    named.push_back(line.substr(open + 1, close - open - 1));
  }
  // The order is that in which the load reads the values, with the rules last. "Nr" is missing
  // because it was readable, and so are all the values that were simply not stored.
  const std::vector<std::string> expect = {"DataDir", "Pop3Server",    "Pop3Password",
                                           "Email",   "CheckInterval", "Filter\\0\\Split"};
  EXPECT_EQ(named, expect);

  // Nothing was changed since the load, so this save has to leave the unreadable values alone.
  // Writing the defaults from the record instead would destroy what the user had stored.
  ASSERT_TRUE(core::ConfigSave(s));
  {
    Key key;
    EXPECT_EQ(key.Text("Email"), long_email);
    EXPECT_EQ(key.Text("Pop3Password"), long_password);
    EXPECT_EQ(key.Text("DataDir"), long_dir);
    EXPECT_EQ(key.Text("CheckInterval"), "600");
    int32_t n = 0;
    // Key has no way to read a number, so the configuration key is opened directly and has to be
    // closed by hand.
    RegKey raw = plat::kNoKey;
    ASSERT_TRUE(plat::Reg().OpenKey(plat::kCurrentUser, core::kConfigKey, &raw));
    EXPECT_TRUE(plat::Reg().ReadNumber(raw, "Pop3Server", &n));
    EXPECT_EQ(n, 5);
    plat::Reg().Close(raw);
    EXPECT_EQ(key.Text("Nr"), "0611");
    Key rule("Filter\\0");
    EXPECT_EQ(rule.Text("Active"), "1");
    EXPECT_EQ(rule.Text("Split"), "<none>") << "still the number it was";
  }

  // Each new value differs from what the load put into the field, and that difference is what lets
  // the save replace the stored one. DataDir is left out on purpose and is checked at the end to
  // be still the overlong path.
  core::CopyText(s.config.Email, "me@example.org");
  core::CopyText(s.config.Pop3Password, "new one");
  s.config.CheckInterval = 600;
  core::CopyText(s.config.Pop3Server, "pop.example.org");
  s.filters.At(0).Split = 3;
  core::Settings back;
  SaveAndLoad(s, &back);
  ASSERT_EQ(back.filters.Count(), 1);
  EXPECT_EQ(back.filters.At(0).Split, 3);
  EXPECT_EQ(back.filters.At(0).Active, 1);
  EXPECT_STREQ(back.config.Email, "me@example.org");
  EXPECT_STREQ(back.config.Pop3Password, "new one");
  EXPECT_EQ(back.config.CheckInterval, 600);
  EXPECT_STREQ(back.config.Pop3Server, "pop.example.org");
  Key key;
  EXPECT_EQ(key.Text("DataDir"), long_dir) << "still not changed";
}

// Below zero counts as the one minute the page stores for zero or fewer
// minutes; zero keeps its meaning.
TEST_F(ConfigStore, StoredCheckIntervalBelowZero) {
  // The fields are the number in the registry, the seconds in the record after the load, and
  // whether the log names the value. So -1 gives 60 and a warning, while 0 stays 0 without one.
  struct Case {
    int32_t stored;
    int32_t used;
    bool warned;
  } cases[] = {
      {-1, 60, true}, {INT32_MIN, 60, true}, {0, 0, false}, {1, 1, false}, {300, 300, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      Key key;
      key.Number("CheckInterval", c.stored);
    }
    testutil::LogCapture log;
    core::Settings s;
    ASSERT_TRUE(core::ConfigLoad(s));
    EXPECT_EQ(s.config.CheckInterval, c.used);
    EXPECT_EQ(log.Contains("\"CheckInterval\""), c.warned) << log.Joined();
  }
}

// The OAuth values, read and written last in the same order: the mailbox's,
// then the gateway's.
std::vector<std::string> OAuthValues() {
  std::vector<std::string> out;
  for (const char* prefix : {"Pop3", "Smtp"}) {
    for (const char* value :
         {"N:Login", "N:OAuthProvider", "T:OAuthClientId", "T:OAuthClientSecret", "T:OAuthScopes",
          "T:OAuthAuthorizeUrl", "T:OAuthTokenUrl", "T:OAuthDeviceUrl"}) {
      // The kind mark is the first two characters and the prefix goes in behind it: "N:Login" with
      // "Pop3" becomes "N:Pop3Login". Two prefixes with eight values each give 16 names.
      out.push_back(std::string(value, 2) + prefix + (value + 2));
    }
  }
  return out;
}

// The HTTP provider's values, read and written in this order after them.
std::vector<std::string> HttpValues() {
  return {"T:HttpProvider", "T:HttpAccount", "T:HttpSender", "T:HttpUrl",    "T:HttpToken",
          "T:HttpMethod",   "T:HttpHeaders", "T:HttpBody",   "T:HttpSuccess"};
}

// The limits against SMS storms, read and written after the OAuth values.
std::vector<std::string> LimitValues() {
  return {"N:FirstVisitRecent", "N:FirstVisitMinutes", "N:SmsPerHour", "T:QuietHours",
          "N:RepeatMinutes"};
}

// The first list is taken by value and extended, so calls can be nested to join several lists
// without changing any of them.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(ConfigStore, ReadsAndWritesInTheirOrderAndKinds) {
  // The watcher wraps the store in use and then takes its place. The previous store is kept in
  // before and put back ahead of the checks through Key, so that those do not add to the records.
  WatchedRegistry watched(plat::Reg());
  plat::Registry* before = plat::SetRegistry(&watched);
  core::Settings loaded;
  EXPECT_TRUE(core::ConfigLoad(loaded));
  // With an empty configuration every value is still asked for, so the whole order shows. The
  // window placement is absent, as the early load reads it, and so is "Pop3PasswordMore", since
  // there is no first part to continue.
  const std::vector<std::string> read_order = {"T:SmsGwNr",       "T:Nr",
                                               "N:RunAsService",  "T:DataDir",
                                               "T:RasEntry",      "N:RunMinimized",
                                               "T:OperatorName",  "N:FormatFilterType",
                                               "T:Pop3Username",  "T:Pop3Server",
                                               "T:Pop3Password",  "T:SmtpServer",
                                               "T:Email",         "N:CheckInterval",
                                               "N:FwOptFrom",     "N:FwOptSubj",
                                               "N:FwOptDate",     "N:FwOptBody",
                                               "N:FwOptSplit",    "T:OperName",
                                               "N:OperType",      "T:OperDomain",
                                               "N:OperSmsLen",    "N:TapiDevId",
                                               "T:CommPort",      "N:ModemBaudRate",
                                               "N:ModemByteSize", "N:ModemParity",
                                               "N:ModemStopBits", "T:GsmPin",
                                               "N:Pop3Security",  "T:Pop3CertPin",
                                               "N:SmtpSecurity",  "T:SmtpUsername",
                                               "T:SmtpPassword",  "T:SmtpCertPin",
                                               "N:GsmTextMode",   "N:GsmSeparate",
                                               "N:GsmSmsService", "N:GsmReports"};
  EXPECT_EQ(watched.ReadsFrom(kKeyPath),
            Then(Then(Then(read_order, OAuthValues()),
                      Then({"N:MailProtocol", "T:ImapFolder"}, HttpValues())),
                 Then(LimitValues(), {"N:OperCharset"})));

  core::Settings s;
  core::FilterRule rule{};
  rule.Active = 1;
  core::CopyText(rule.String, "boss@example.org");
  s.filters.Append(rule);
  EXPECT_TRUE(core::ConfigSave(s));
  plat::SetRegistry(before);

  // Unlike the reads, the writes include the window placement. "GsmPin" is absent because a record
  // without a PIN does not store one, and the second parts of long passwords are absent because
  // these passwords are empty.
  const std::vector<std::string> config_order = {
      "T:RasEntry",      "T:SmsGwNr",          "T:Nr",
      "N:RunAsService",  "T:DataDir",          "N:RunMinimized",
      "T:OperatorName",  "N:FormatFilterType", "N:WinPosX",
      "N:WinPosY",       "N:WinSizeX",         "N:WinSizeY",
      "T:Pop3Username",  "T:Pop3Server",       "T:Pop3Password",
      "N:CheckInterval", "T:SmtpServer",       "T:Email",
      "N:FwOptFrom",     "N:FwOptSubj",        "N:FwOptDate",
      "N:FwOptBody",     "N:FwOptSplit",       "T:OperName",
      "N:OperType",      "T:OperDomain",       "N:OperSmsLen",
      "N:TapiDevId",     "T:CommPort",         "N:ModemBaudRate",
      "N:ModemByteSize", "N:ModemParity",      "N:ModemStopBits",
      "N:Pop3Security",  "T:Pop3CertPin",      "N:SmtpSecurity",
      "T:SmtpUsername",  "T:SmtpPassword",     "T:SmtpCertPin",
      "N:GsmTextMode",   "N:GsmSeparate",      "N:GsmSmsService",
      "N:GsmReports"};
  EXPECT_EQ(watched.WritesTo(kKeyPath),
            Then(Then(Then(config_order, OAuthValues()),
                      Then({"N:MailProtocol", "T:ImapFolder"}, HttpValues())),
                 Then(LimitValues(), {"N:OperCharset"})));
  // Every value of a rule is a text, even the flags and the split count, so Active = 1 is stored
  // as "1". A short filter string has no "StringMore" after it.
  const std::vector<std::string> rule_order = {"T:Active",    "T:Fw",     "T:Type",   "T:String",
                                               "T:FwDefault", "T:FwFrom", "T:FwSubj", "T:FwDate",
                                               "T:FwBody",    "T:Split"};
  EXPECT_EQ(watched.WritesTo(kKeyPath + "\\Filter\\0"), rule_order);
  Key r("Filter\\0");
  EXPECT_EQ(r.Text("Active"), "1");
  EXPECT_EQ(r.Text("Fw"), "0");
  EXPECT_EQ(r.Text("String"), "boss@example.org");
}

// A TLS mode stored as a text (or of another kind) is there but cannot be
// read: it loads as no mode, never as "by port", says so, and a save keeps
// what the user stored. A number out of range loads as it is, for the
// session to refuse.
TEST_F(ConfigStore, AnUnreadableTlsModeLoadsAsNoMode) {
  {
    Key k;
    k.Text("Pop3Security", "3");
    k.Text("SmtpSecurity", "implicit");
  }
  testutil::LogCapture log;
  core::Settings s;
  ASSERT_TRUE(core::ConfigLoad(s));
  // The text "3" looks like a number but is still of the wrong kind. It must not be read as a
  // mode, and the two warnings say what stops working because of it.
  EXPECT_EQ(s.config.Pop3Security, core::kSecurityUnreadable);
  EXPECT_EQ(s.config.SmtpSecurity, core::kSecurityUnreadable);
  EXPECT_FALSE(core::KnownSecurity(s.config.Pop3Security));
  EXPECT_TRUE(
      log.Contains("The stored value \"Pop3Security\" cannot be read; the mailbox is "
                   "not read until it is set"))
      << log.Joined();
  EXPECT_TRUE(
      log.Contains("The stored value \"SmtpSecurity\" cannot be read; nothing is sent "
                   "to the gateway until it is set"))
      << log.Joined();
  ASSERT_TRUE(core::ConfigSave(s));
  {
    Key k;
    EXPECT_EQ(k.Text("Pop3Security"), "3");
    EXPECT_EQ(k.Text("SmtpSecurity"), "implicit");
    // Writing a number replaces the text of the same name along with its kind, so the next load
    // finds readable values. 4 and -1 come back unchanged: the store does not check the range.
    k.Number("Pop3Security", 4);
    k.Number("SmtpSecurity", -1);
  }
  core::Settings numbers;
  ASSERT_TRUE(core::ConfigLoad(numbers));
  EXPECT_EQ(numbers.config.Pop3Security, 4);
  EXPECT_EQ(numbers.config.SmtpSecurity, -1);
}

TEST_F(ConfigStore, SecureMailValuesRoundTripAndDefaultToThePort) {
  core::Settings absent;
  ASSERT_TRUE(core::ConfigLoad(absent));
  // Without stored values the mode is the one by port, which must stay distinct from the mode
  // given to a value that is present but unreadable.
  EXPECT_EQ(absent.config.Pop3Security, core::kSecurityByPort);
  EXPECT_STREQ(absent.config.Pop3CertPin, "");
  EXPECT_EQ(absent.config.SmtpSecurity, core::kSecurityByPort);
  EXPECT_STREQ(absent.config.SmtpUsername, "");
  EXPECT_STREQ(absent.config.SmtpPassword, "");

  // Passwords short and long (the long one continues in a second value).
  for (const std::string& password : {std::string("gw-secret"), std::string(200, 'g')}) {
    SCOPED_TRACE(password.size());
    core::Settings s;
    s.config.Pop3Security = core::kSecurityStartTls;
    const std::string pin(95, 'A');
    core::CopyText(s.config.Pop3CertPin, pin.c_str());
    s.config.SmtpSecurity = core::kSecurityImplicit;
    core::CopyText(s.config.SmtpUsername, "gateway-user");
    core::CopyText(s.config.SmtpPassword, password.c_str());
    core::CopyText(s.config.SmtpCertPin, "ab:cd");
    // A mailbox password is set beside the gateway's so that a mix-up shows: both are scrambled,
    // and each has to come back in its own field.
    core::CopyText(s.config.Pop3Password, "mailbox-pw");
    ASSERT_TRUE(core::ConfigSave(s));
    core::Settings back;
    ASSERT_TRUE(core::ConfigLoad(back));
    EXPECT_EQ(back.config.Pop3Security, core::kSecurityStartTls);
    EXPECT_EQ(std::string(back.config.Pop3CertPin), pin);
    EXPECT_EQ(back.config.SmtpSecurity, core::kSecurityImplicit);
    EXPECT_STREQ(back.config.SmtpUsername, "gateway-user");
    EXPECT_EQ(std::string(back.config.SmtpPassword), password);
    EXPECT_STREQ(back.config.SmtpCertPin, "ab:cd");
    EXPECT_STREQ(back.config.Pop3Password, "mailbox-pw");
    Key k("");
    // The stored text must not contain even the first eight characters of the password in plain
    // form.
    EXPECT_EQ(k.Text("SmtpPassword").find(password.substr(0, 8)), std::string::npos);
  }
}

TEST_F(ConfigStore, OAuthSignInValuesRoundTripAndDefaultToThePassword) {
  core::Settings absent;
  ASSERT_TRUE(core::ConfigLoad(absent));
  // The mailbox and the gateway have separate records with the same defaults, so both are checked
  // in one loop.
  for (const core::OAuthSettings* o : {&absent.config.Pop3OAuth, &absent.config.SmtpOAuth}) {
    EXPECT_EQ(o->Login, core::kLoginPassword);
    EXPECT_EQ(o->Provider, core::kProviderMicrosoft);
    EXPECT_STREQ(o->ClientId, "");
    EXPECT_STREQ(o->Scopes, "");
  }

  core::Settings s;
  s.config.Pop3OAuth.Login = core::kLoginOAuth;
  s.config.Pop3OAuth.Provider = core::kProviderOther;
  // The address is 505 characters long, 25 before the filler and 480 of it, and has to come back
  // uncut.
  const std::string url = "https://auth.example.org/" + std::string(480, 'a');
  core::CopyText(s.config.Pop3OAuth.ClientId, "11111111-2222-3333-4444-555555555555");
  core::CopyText(s.config.Pop3OAuth.Scopes, "mail offline_access");
  core::CopyText(s.config.Pop3OAuth.AuthorizeUrl, url.c_str());
  core::CopyText(s.config.Pop3OAuth.TokenUrl, "https://auth.example.org/token");
  core::CopyText(s.config.Pop3OAuth.DeviceUrl, "https://auth.example.org/device");
  s.config.SmtpOAuth.Login = core::kLoginOAuth;
  s.config.SmtpOAuth.Provider = core::kProviderGoogle;
  core::CopyText(s.config.SmtpOAuth.ClientId, "123-abc.apps.googleusercontent.com");
  core::CopyText(s.config.SmtpOAuth.ClientSecret, "GOCSPX-not-so-secret");
  ASSERT_TRUE(core::ConfigSave(s));
  // The client secret is stored in the same scrambled form as the passwords. The temporary Key
  // closes its handle at the end of the statement, before the load.
  EXPECT_EQ(Key("").Text("SmtpOAuthClientSecret"), core::ScramblePassword("GOCSPX-not-so-secret"));
  core::Settings back;
  ASSERT_TRUE(core::ConfigLoad(back));
  const core::OAuthSettings& p = back.config.Pop3OAuth;
  EXPECT_EQ(p.Login, core::kLoginOAuth);
  EXPECT_EQ(p.Provider, core::kProviderOther);
  EXPECT_STREQ(p.ClientId, "11111111-2222-3333-4444-555555555555");
  EXPECT_STREQ(p.Scopes, "mail offline_access");
  EXPECT_EQ(std::string(p.AuthorizeUrl), url);
  EXPECT_STREQ(p.TokenUrl, "https://auth.example.org/token");
  EXPECT_STREQ(p.DeviceUrl, "https://auth.example.org/device");
  EXPECT_EQ(back.config.SmtpOAuth.Login, core::kLoginOAuth);
  EXPECT_EQ(back.config.SmtpOAuth.Provider, core::kProviderGoogle);
  EXPECT_STREQ(back.config.SmtpOAuth.ClientId, "123-abc.apps.googleusercontent.com");
  EXPECT_STREQ(back.config.SmtpOAuth.ClientSecret, "GOCSPX-not-so-secret");
  // A secret was set for the gateway alone; finding it here would mean that the two prefixes share
  // a value.
  EXPECT_STREQ(back.config.Pop3OAuth.ClientSecret, "");
}

TEST_F(ConfigStore, KeyThatCannotBeOpened) {
  WatchedRegistry watched(plat::Reg());
  watched.fail_create = true;
  watched.fail_code = 1234;
  plat::Registry* before = plat::SetRegistry(&watched);
  core::Settings s;
  s.config.WinPosX = 77;
  // Cleared first, so that the 1234 found afterwards can come from nothing but the failed load.
  plat::SetLastError(0);
  EXPECT_FALSE(core::ConfigLoad(s));
  EXPECT_EQ(plat::LastError(), 1234u) << "the worker reports the system's error";
  EXPECT_FALSE(core::ConfigLoadEarly(s));
  EXPECT_EQ(s.operators.Count(), 0) << "no operator file without the key";
  EXPECT_FALSE(core::ConfigSave(s));
  plat::SetRegistry(before);
  // Checked on the record of attempts: without the key the save does not even try to write a
  // value.
  EXPECT_TRUE(watched.writes.empty());
  // WinPosX is 77 in the record, but with false as the first argument the stored placement is
  // ignored and the standard position and size are used.
  core::WindowPlacement p = core::PlaceWindow(false, s.config, 1024, 768);
  EXPECT_EQ(p.x, 60);
  EXPECT_EQ(p.y, 40);
  EXPECT_EQ(p.width, 200);
  EXPECT_EQ(p.height, 300);
}

TEST_F(ConfigStore, EarlyLoadReadsPlacementAndOperators) {
  // The file is put into the test folder, which SetUp declared to be the program folder.
  testutil::WriteFile(dir_.File("operator.ini"),
                      "Name:Alpha\nType:2\nDomain:a.example\nSmsLen:120\n");
  {
    Key key;
    key.Number("WinPosX", -1);
    key.Number("WinPosY", -1);
    key.Number("WinSizeX", -1);
    key.Number("WinSizeY", -1);
  }
  core::Settings s;
  ASSERT_TRUE(core::ConfigLoadEarly(s));
  // The early load hands over -1 as stored. Turning such values into a usable window is left to
  // PlaceWindow.
  EXPECT_EQ(s.config.WinPosX, -1);
  EXPECT_EQ(s.config.WinSizeY, -1);
  EXPECT_EQ(s.operators.Count(), 1);
  // No operator name is stored, so the single operator of the file becomes the current one and its
  // name is filled in.
  EXPECT_STREQ(s.config.CurrentOperator.Name, "Alpha");
  EXPECT_STREQ(s.config.OperatorName, "Alpha");
}

// Needs no fixture, since PlaceWindow works on a record built here and touches neither registry
// nor files.
TEST(WindowPlacement, Rules) {
  struct Case {
    int x, y, w, h;
    int px, py, pw, ph;
  };
  // On a screen of 1024 by 768 a left edge from 0 to 1023 and a top edge from 0 to 767 are
  // accepted. When either is outside, both go to 0 and the size is kept: (-10, 50) becomes (0, 0),
  // not (0, 50). The last case shows that a window may reach beyond the right and bottom edges.
  const Case cases[] = {
      {0, 0, 0, 0, 60, 40, 200, 300},          // nothing stored
      {-1, -1, 0, 0, 60, 40, 200, 300},        // saved while minimized
      {-1, -1, -1, -1, 60, 40, 200, 300},      // saved while maximized
      {100, 50, 640, 480, 100, 50, 640, 480},  // a normal window
      {5, 5, 5, 5, 5, 5, 5, 5},                // equal values other than 0 and -1
      {-10, 50, 640, 480, 0, 0, 640, 480},     // partly off the left edge
      {100, -3, 640, 480, 0, 0, 640, 480},
      {1024, 50, 640, 480, 0, 0, 640, 480},  // right of the screen
      {100, 768, 640, 480, 0, 0, 640, 480},  // below it
      {1023, 767, 640, 480, 1023, 767, 640, 480},
  };
  for (const Case& c : cases) {
    core::Config cfg{};
    cfg.WinPosX = c.x;
    cfg.WinPosY = c.y;
    cfg.WinSizeX = c.w;
    cfg.WinSizeY = c.h;
    core::WindowPlacement p = core::PlaceWindow(true, cfg, 1024, 768);
    EXPECT_EQ(p.x, c.px) << c.x << "," << c.y << "," << c.w << "," << c.h;
    EXPECT_EQ(p.y, c.py) << c.x << "," << c.y << "," << c.w << "," << c.h;
    EXPECT_EQ(p.width, c.pw) << c.x << "," << c.y << "," << c.w << "," << c.h;
    EXPECT_EQ(p.height, c.ph) << c.x << "," << c.y << "," << c.w << "," << c.h;
  }
}

// --- filter rules ----------------------------------------------------------

void StoreRule(const std::string& n, const std::map<std::string, std::string>& values) {
  // Creates the key of the rule and writes its values as texts, in the order of their names
  // because of the map. Values left out stay missing, which is how the tests get at the defaults.
  Key rule("Filter\\" + n);
  for (const auto& v : values) rule.Text(v.first, v.second);
}

TEST_F(ConfigStore, RuleValuesAndTheirDefaults) {
  StoreRule("0", {{"Active", "1"},
                  {"Fw", "0"},
                  {"Type", "2"},
                  {"String", "alerts"},
                  {"FwDefault", "0"},
                  {"FwFrom", "1"},
                  {"FwSubj", "1"},
                  {"FwDate", "1"},
                  {"FwBody", "1"},
                  {"Split", "3"}});
  // Missing values, empty ones, text after digits, no digits at all, the
  // unsigned form of -1, a string of 120 characters.
  StoreRule("1", {{"Active", "1x"},
                  {"Fw", ""},
                  {"Type", "abc"},
                  {"FwFrom", "4294967295"},
                  {"String", std::string(120, 's')}});
  // 119 characters and the closing zero just fill a 120-byte buffer, so this string loads while
  // the one of 120 characters in rule 1 does not. The spaces before the 7 are skipped.
  StoreRule("2", {{"String", std::string(119, 's')}, {"Split", "  7"}});
  core::Settings s;
  ASSERT_TRUE(core::ConfigLoad(s));
  ASSERT_EQ(s.filters.Count(), 3);
  const core::FilterRule& a = s.filters.At(0);
  EXPECT_EQ(a.Active, 1);
  EXPECT_EQ(a.Fw, 0);
  EXPECT_EQ(a.Type, 2);
  EXPECT_EQ(a.FwDefault, 0);
  EXPECT_EQ(a.FwFrom + a.FwSubj + a.FwDate + a.FwBody, 4);
  EXPECT_EQ(a.Split, 3);
  EXPECT_STREQ(a.String, "alerts");
  const core::FilterRule& b = s.filters.At(1);
  EXPECT_EQ(b.Active, 1);
  EXPECT_EQ(b.Fw, 1) << "empty: the default";
  EXPECT_EQ(b.Type, 0) << "no digits";
  EXPECT_EQ(b.FwDefault, 1);
  // 4294967295 is the 32-bit pattern of -1 read as unsigned, and it comes back as the signed
  // number.
  EXPECT_EQ(b.FwFrom, -1);
  EXPECT_EQ(b.Split, 0);
  EXPECT_STREQ(b.String, "") << "does not fit the 120-byte buffer";
  const core::FilterRule& c = s.filters.At(2);
  EXPECT_EQ(std::string(c.String), std::string(119, 's'));
  EXPECT_EQ(c.Split, 7);
}

TEST_F(ConfigStore, MissingRuleEndsTheListAndLeavesNothingBehind) {
  // Rule 2 is missing on purpose. The load counts up from 0 and stops at the first gap, so rule 3
  // is stored but out of reach.
  for (const char* n : {"0", "1", "3"})
    StoreRule(n, {{"Active", "1"}, {"String", std::string("rule ") + n}});
  core::Settings s;
  ASSERT_TRUE(core::ConfigLoad(s));
  ASSERT_EQ(s.filters.Count(), 2);
  EXPECT_STREQ(s.filters.At(1).String, "rule 1");
  {
    Key filter("Filter");
    EXPECT_FALSE(filter.HasSubkey("2")) << "looking for rule 2 did not create it";
  }

  // The user adds a third rule. The rule stranded behind the gap must not
  // come back as a fourth one.
  core::FilterRule added{};
  core::CopyText(added.String, "added");
  s.filters.Append(added);
  ASSERT_TRUE(core::ConfigSave(s));
  core::Settings back;
  ASSERT_TRUE(core::ConfigLoad(back));
  ASSERT_EQ(back.filters.Count(), 3);
  EXPECT_STREQ(back.filters.At(2).String, "added");
  Key filter("Filter");
  // The new rule takes the free number 2 and closes the gap, which would bring an old rule 3 back
  // into reach; so the save has to delete it. The names are compared as a set because the order of
  // enumeration does not matter here.
  auto names = filter.Subkeys();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"0", "1", "2"}));
}

TEST_F(ConfigStore, RewritingTheListReplacesEveryRule) {
  core::Settings s;
  // 25 rules give names from "0" to "24", with one and two digits, so the rewrite has to remove
  // more than a handful of single-digit keys.
  for (int i = 0; i < 25; ++i) {
    core::FilterRule r{};
    r.Active = i % 2;
    r.Type = i % 3;
    r.Split = i;
    core::FormatText(r.String, sizeof r.String, "rule %d", i);
    s.filters.Append(r);
  }
  ASSERT_TRUE(core::ConfigSave(s));
  s.filters.SetCountZero();
  core::FilterRule only{};
  core::CopyText(only.String, "only");
  s.filters.Append(only);
  ASSERT_TRUE(core::ConfigSave(s));
  core::Settings back;
  ASSERT_TRUE(core::ConfigLoad(back));
  // Had the old rule 1 survived the second save, the load would find it right after rule 0 and
  // count further.
  ASSERT_EQ(back.filters.Count(), 1);
  EXPECT_STREQ(back.filters.At(0).String, "only");
}

TEST_F(ConfigStore, ListThatCannotBeCountedKeepsTheOldRules) {
  StoreRule("0", {{"String", "old"}});
  WatchedRegistry watched(plat::Reg());
  // The old rules have to be counted before they can be replaced. When that fails, writing the new
  // rule would mix both lists, so the list is left as it was while the save goes on with the other
  // values.
  watched.fail_enum = true;
  plat::Registry* before = plat::SetRegistry(&watched);
  core::Settings s;
  core::FilterRule r{};
  core::CopyText(r.String, "new");
  s.filters.Append(r);
  EXPECT_TRUE(core::ConfigSave(s)) << "the other values are saved";
  plat::SetRegistry(before);
  // The record of attempts shows that not one value of the rule was touched; the text read below
  // confirms it in the store.
  EXPECT_TRUE(watched.WritesTo(kKeyPath + "\\Filter\\0").empty());
  Key rule("Filter\\0");
  EXPECT_EQ(rule.Text("String"), "old");
}

// A key left open holds the store's rewrite back off Windows, so every way
// through a load or a save, the failing ones too, closes all it opened.
TEST_F(ConfigStore, EveryKeyOpenedIsClosedAgain) {
  // Two stored rules make the loads and saves go through the code that opens rule keys, not just
  // through the configuration key.
  StoreRule("0", {{"String", "first"}});
  StoreRule("1", {{"String", "second"}});
  core::Settings saved;
  core::FilterRule r{};
  core::CopyText(r.String, "new");
  saved.filters.Append(r);
  struct Case {
    const char* what;
    bool fail_enum;
    std::function<bool()> run;
  };
  const Case cases[] = {
      {"early load", false,
       [] {
         core::Settings s;
         return core::ConfigLoadEarly(s);
       }},
      {"load", false,
       [] {
         core::Settings s;
         return core::ConfigLoad(s);
       }},
      {"data folder", false,
       [] {
         core::Config c{};
         return core::ConfigLoadDataDir(c);
       }},
      {"save", false, [&] { return core::ConfigSave(saved); }},
      {"save, rules not counted", true, [&] { return core::ConfigSave(saved); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WatchedRegistry watched(plat::Reg());
    watched.fail_enum = c.fail_enum;
    plat::Registry* before = plat::SetRegistry(&watched);
    EXPECT_TRUE(c.run());
    plat::SetRegistry(before);
    // Counts the handles opened through the watcher and not closed again. Each case has its own
    // watcher, so a leak is charged to the step that caused it.
    EXPECT_EQ(watched.OpenKeys(), 0u);
  }
}

TEST_F(ConfigStore, FilterStringsUpTo127Characters) {
  for (size_t len : {1u, 118u, 119u, 120u, 126u, 127u}) {
    SCOPED_TRACE(len);
    CleanConfigKey();
    std::string text;
    // The alphabet is repeated, so neighbouring characters differ and a piece lost or doubled
    // where the string is split changes the result.
    for (size_t i = 0; i < len; ++i) text.push_back(static_cast<char>('a' + i % 26));
    core::Settings s;
    core::FilterRule r{};
    r.Active = 1;
    core::CopyText(r.String, text.c_str());
    s.filters.Append(r);
    core::Settings back;
    SaveAndLoad(s, &back);
    ASSERT_EQ(back.filters.Count(), 1);
    EXPECT_EQ(std::string(back.filters.At(0).String), text);
    // "String" keeps what a 120-byte buffer reads.
    Key rule("Filter\\0");
    EXPECT_EQ(rule.Text("String"), text.substr(0, 119));
    // From 119 characters on there is a second value, at exactly 119 an empty one; 118 characters
    // have none. A string of 127 is stored as 119 characters in "String" and 8 in "StringMore".
    EXPECT_EQ(rule.Text("StringMore"), len >= 119 ? text.substr(119) : "<none>");
  }
}

// --- the password ------------------------------------------------------------

std::string PasswordOf(size_t n) {
  std::string p;
  // The characters run from '0' to 'z'. As 11 and 75 have no common factor, 75 different ones come
  // before the first repeat: "0;FQ" and so on. The result depends on n alone, and a shorter
  // password is the beginning of every longer one.
  for (size_t i = 0; i < n; ++i) p.push_back(static_cast<char>('0' + (i * 11) % 75));
  return p;
}

TEST_F(ConfigStore, PasswordsOfEveryLength) {
  // 31 and 32 are the two sides of the split: up to 31 characters the scrambled form fits into
  // "Pop3Password", from 32 on the digits after the 64th go into "Pop3PasswordMore".
  for (size_t len : {0u, 7u, 8u, 31u, 32u, 48u, 100u, 255u}) {
    SCOPED_TRACE(len);
    core::Settings s;
    const std::string password = PasswordOf(len);
    core::CopyText(s.config.Pop3Password, password.c_str());
    core::Settings back;
    SaveAndLoad(s, &back);
    EXPECT_EQ(std::string(back.config.Pop3Password), password);
    const std::string scrambled = core::ScramblePassword(password);
    Key key;
    if (len <= 31) {
      // The stored form of a short password is exactly what it always was.
      EXPECT_EQ(key.Text("Pop3Password"), scrambled);
      const std::string more = key.Text("Pop3PasswordMore");
      EXPECT_TRUE(more == "<none>" || more.empty()) << more;
    } else {
      EXPECT_EQ(key.Text("Pop3Password"), scrambled.substr(0, 64));
      EXPECT_EQ(key.Text("Pop3PasswordMore"), scrambled.substr(64));
    }
  }
}

TEST_F(ConfigStore, StoredPasswordForms) {
  const std::string pw = "Tr0ub4dor&3";
  std::string upper = core::ScramblePassword(pw);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, which a plain char may hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string stored;
    std::string expected;
  };
  // Upper-case digits are understood like lower-case ones. A text that is no scrambled form, such
  // as "x", is taken as the password itself, and one that is too long to be read gives an empty
  // password.
  const Case cases[] = {
      {upper, pw},
      {"x", "x"},
      {"", ""},
      {std::string(79, '0'), ""},  // beyond the 78 characters "Pop3Password" loads
  };
  for (const Case& c : cases) {
    CleanConfigKey();
    {
      Key key;
      key.Text("Pop3Password", c.stored);
    }
    core::Settings s;
    ASSERT_TRUE(core::ConfigLoad(s));
    EXPECT_EQ(std::string(s.config.Pop3Password), c.expected) << c.stored;
  }
}

TEST_F(ConfigStore, ShortPasswordAfterALongOne) {
  core::Settings s;
  core::CopyText(s.config.Pop3Password, PasswordOf(200).c_str());
  ASSERT_TRUE(core::ConfigSave(s));
  // 24 to 31 characters fill the same 64 digits as the first part of a long
  // password: the old continuation must not be joined to it.
  const std::string shorter = PasswordOf(30);
  // The shorter password is the beginning of the longer one, and both are saved from the same
  // record, so nothing but the save itself can get rid of the old second part.
  core::CopyText(s.config.Pop3Password, shorter.c_str());
  core::Settings back;
  SaveAndLoad(s, &back);
  EXPECT_EQ(std::string(back.config.Pop3Password), shorter);
  Key key;
  EXPECT_EQ(key.Text("Pop3PasswordMore"), "");
}

TEST_F(ConfigStore, PasswordThatCannotBeSavedIsReported) {
  testutil::LogCapture log;
  WatchedRegistry watched(plat::Reg());
  // 40 characters need a second part, and just that write is refused. The first part is accepted,
  // so the failure is one a check of the first write alone would miss.
  watched.fail_writes = {"Pop3PasswordMore"};
  plat::Registry* before = plat::SetRegistry(&watched);
  core::Settings s;
  core::CopyText(s.config.Pop3Password, PasswordOf(40).c_str());
  // The save still reports success, because the other values were stored. The single log line is
  // how the user learns about the password.
  EXPECT_TRUE(core::ConfigSave(s));
  plat::SetRegistry(before);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "Warning, code 5: Failed to save the mailbox password");
  EXPECT_EQ(log.Joined().find(PasswordOf(40)), std::string::npos) << "the password is never logged";
}

// The second half of a long password that cannot be read leaves the whole
// password empty (half of one would only be refused) and both halves kept.
TEST_F(ConfigStore, LongPasswordWithAnUnreadableSecondHalf) {
  const std::string scrambled = core::ScramblePassword(PasswordOf(40));
  {
    Key key;
    key.Text("Pop3Password", scrambled.substr(0, 64));
    // A number where a text belongs makes the second half present but unreadable, which differs
    // from a missing one.
    key.Number("Pop3PasswordMore", 7);
  }
  testutil::LogCapture log;
  core::Settings s;
  ASSERT_TRUE(core::ConfigLoad(s));
  EXPECT_STREQ(s.config.Pop3Password, "");
  EXPECT_TRUE(log.Contains("\"Pop3PasswordMore\" cannot be read")) << log.Joined();
  ASSERT_TRUE(core::ConfigSave(s));
  Key key;
  EXPECT_EQ(key.Text("Pop3Password"), scrambled.substr(0, 64));
}

TEST_F(ConfigStore, SimPinIsStoredScrambledAndOnlyOnceThereIsOne) {
  core::Settings s;
  ASSERT_TRUE(core::ConfigSave(s));
  {
    Key key;
    // A save without a PIN must not add even an empty value.
    EXPECT_EQ(key.Text("GsmPin"), "<none>") << "a configuration without a PIN stays as it was";
  }
  core::CopyText(s.config.GsmPin, "2468");
  core::Settings back;
  SaveAndLoad(s, &back);
  EXPECT_STREQ(back.config.GsmPin, "2468");
  {
    Key key;
    EXPECT_EQ(key.Text("GsmPin"), core::ScramblePassword("2468"));
  }
  // Emptying the field after a PIN was stored has to reach the registry, or the old PIN would come
  // back with the next load.
  s.config.GsmPin[0] = '\0';
  core::Settings cleared;
  SaveAndLoad(s, &cleared);
  EXPECT_STREQ(cleared.config.GsmPin, "");
  // A stored form too long for a PIN gives none, not a cut one.
  {
    Key key;
    // The scrambled form of 20 characters is readable as a text, but what it stands for is too
    // long for the PIN field.
    key.Text("GsmPin", core::ScramblePassword(std::string(20, '1')));
  }
  core::Settings odd;
  ASSERT_TRUE(core::ConfigLoad(odd));
  EXPECT_STREQ(odd.config.GsmPin, "");
}

TEST_F(ConfigStore, SnapshotIsACopy) {
  // The shared settings belong to the whole process, so each access here is made under the lock.
  // The snapshot is taken between two locked spans, after the first has been released.
  core::LockSettings();
  core::Settings& shared = core::SharedSettings();
  core::CopyText(shared.config.Nr, "111");
  core::FilterRule r{};
  // Emptied first, so that the count of 1 below does not depend on what an earlier test left in
  // the shared list.
  shared.filters.SetCountZero();
  shared.filters.Append(r);
  core::UnlockSettings();
  core::Settings snap;
  core::TakeSnapshot(&snap);
  core::LockSettings();
  core::CopyText(shared.config.Nr, "222");
  // A rule is changed in place, not just the list's length. Its old value in the snapshot shows
  // that the rules themselves were copied and are not shared.
  shared.filters.At(0).Active = 1;
  core::UnlockSettings();
  EXPECT_STREQ(snap.config.Nr, "111");
  ASSERT_EQ(snap.filters.Count(), 1);
  EXPECT_EQ(snap.filters.At(0).Active, 0);
  // The shared record outlives this test, and the fixture does not reset it, so the rule and the
  // number are removed for the tests that follow.
  core::LockSettings();
  shared.filters.SetCountZero();
  shared.config.Nr[0] = '\0';
  core::UnlockSettings();
}

}  // namespace
