// Stand-ins for the scheduler tests: a clock the test drives (sleeping
// moves it on at once), a scripted remote access library that records what
// it was asked, and a small in-memory registry.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialup.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/thread.h"

namespace schedtest {

// Waits on the real clock until done() holds, for patience at the most;
// true when it came. For what the worker thread does meanwhile.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Virtual time: SleepMs advances it and then calls on_sleep (which may set
// flags or stop the worker); nothing waits for real.
class FakeClock final : public plat::Clock {
 public:
  explicit FakeClock(int32_t start_seconds = 1700000000) : base_(start_seconds) {}
  int32_t Now() override {
    return static_cast<int32_t>(static_cast<uint32_t>(base_) +
                                static_cast<uint32_t>(ms_.load() / 1000));
  }
  plat::TimeOfDay LocalTime() override { return plat::TimeOfDay{}; }
  uint64_t TickMs() override { return ms_.load(); }
  void SleepMs(uint32_t ms) override {
    ms_ += ms;
    slept_ += ms;
    if (on_sleep) on_sleep(ms_.load());
  }
  void Advance(uint64_t ms) { ms_ += ms; }
  uint64_t Slept() const { return slept_.load(); }
  std::function<void(uint64_t now_ms)> on_sleep;

 private:
  int32_t base_;
  std::atomic<uint64_t> ms_{0};
  std::atomic<uint64_t> slept_{0};
};

// Installs a clock for the lifetime of the object.
class ClockScope {
 public:
  explicit ClockScope(plat::Clock* c) : old_(plat::SetClock(c)) {}
  ~ClockScope() { plat::SetClock(old_); }

 private:
  plat::Clock* old_;
};

// A remote access library played from a script. Every call is recorded in
// calls (the shared event list when one is given).
class FakeRas final : public plat::RasLibrary {
 public:
  uint32_t load_result = 0;
  std::string missing;               // the entry point Bind does not find
  uint32_t missing_error = 127;      // ERROR_PROC_NOT_FOUND
  std::vector<std::string> entries;  // the phonebook's entry names
  uint32_t enum_entries_result = 0;
  bool entries_too_big = false;  // the library names a list beyond the bound
  std::vector<std::string> connections;
  uint32_t enum_connections_result = 0;
  uint32_t dial_result = 0;
  plat::RasHandle dial_handle = 0x4711;
  uint32_t hang_up_result = 0;
  std::map<uint32_t, std::string> error_texts;

  std::function<void()> on_dial;  // runs inside the dial, before it returns

  std::vector<std::string>* events = nullptr;
  std::vector<std::string> bound;
  std::vector<std::string> loaded_files;
  int frees = 0;
  int entry_lists = 0;
  // What the calls were given.
  std::vector<plat::RasHandle> hung_up;
  std::string dial_entry;
  plat::RasDialForm dial_form = plat::RasDialForm::kNt;

  void Note(const std::string& e) {
    std::lock_guard<std::mutex> g(mu_);
    if (events != nullptr) events->push_back(e);
  }

  uint32_t Load(const char* file) override {
    loaded_files.emplace_back(file);
    Note("load");
    return load_result;
  }
  bool Bind(const char* function) override {
    bound.emplace_back(function);
    if (missing == function) {
      plat::SetLastError(missing_error);
      return false;
    }
    return true;
  }
  void Free() override {
    ++frees;
    Note("free");
  }
  uint32_t Dial(const char* entry, plat::RasDialForm form, plat::RasHandle* conn) override {
    Note("dial");
    if (on_dial) on_dial();
    dial_entry = entry;
    dial_form = form;
    *conn = dial_handle;
    return dial_result;
  }
  uint32_t HangUp(plat::RasHandle conn) override {
    Note("hangup");
    hung_up.push_back(conn);
    return hang_up_result;
  }
  uint32_t GetErrorString(uint32_t code, char* text, uint32_t size) override {
    auto it = error_texts.find(code);
    if (it == error_texts.end()) return 1;
    std::strncpy(text, it->second.c_str(), size - 1);
    text[size - 1] = '\0';
    return 0;
  }
  uint32_t EnumEntries(std::vector<std::string>* names, bool* too_big) override {
    ++entry_lists;
    names->clear();
    *too_big = entries_too_big;
    if (entries_too_big) return 0;
    if (enum_entries_result != 0) return enum_entries_result;
    *names = entries;
    return 0;
  }
  uint32_t EnumConnections(std::vector<std::string>* names) override {
    names->clear();
    if (enum_connections_result != 0) return enum_connections_result;
    *names = connections;
    return 0;
  }
  uint32_t EditPhonebookEntry(uintptr_t, const char*) override { return 0; }
  uint32_t CreatePhonebookEntry(uintptr_t) override { return 0; }

 private:
  std::mutex mu_;
};

// Installs a library for the lifetime of the object.
class RasScope {
 public:
  explicit RasScope(plat::RasLibrary* r) : old_(plat::SetRasLibrary(r)) {}
  ~RasScope() { plat::SetRasLibrary(old_); }

 private:
  plat::RasLibrary* old_;
};

// A registry in memory: keys by full path, values by name. Enough for the
// configuration store and the remote access service test.
class MemRegistry final : public plat::Registry {
 public:
  struct Value {
    bool is_number = false;
    int32_t number = 0;
    std::string text;
  };
  std::map<std::string, std::map<std::string, Value>> keys;

  bool CreateKey(plat::RegKey parent, const std::string& subkey, plat::RegKey* key,
                 bool* created) override {
    std::string path = PathOf(parent, subkey);
    std::lock_guard<std::mutex> g(mu_);
    bool is_new = keys.find(path) == keys.end();
    keys[path];
    if (created != nullptr) *created = is_new;
    *key = Handle(path);
    return true;
  }
  bool OpenKey(plat::RegKey parent, const std::string& subkey, plat::RegKey* key) override {
    std::string path = PathOf(parent, subkey);
    std::lock_guard<std::mutex> g(mu_);
    if (keys.find(path) == keys.end()) {
      plat::SetLastError(2);
      return false;
    }
    *key = Handle(path);
    return true;
  }
  bool ReadNumber(plat::RegKey key, const std::string& name, int32_t* value) override {
    std::lock_guard<std::mutex> g(mu_);
    const Value* v = Find(key, name);
    if (v == nullptr || !v->is_number) return Missing(v);
    *value = v->number;
    return true;
  }
  bool ReadText(plat::RegKey key, const std::string& name, size_t limit,
                std::string* value) override {
    std::lock_guard<std::mutex> g(mu_);
    const Value* v = Find(key, name);
    if (v == nullptr || v->is_number || v->text.size() + 1 > limit) return Missing(v);
    *value = v->text;
    return true;
  }
  bool WriteNumber(plat::RegKey key, const std::string& name, int32_t value) override {
    std::lock_guard<std::mutex> g(mu_);
    Value& v = keys[handles_.at(key)][name];
    v.is_number = true;
    v.number = value;
    return true;
  }
  bool WriteText(plat::RegKey key, const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> g(mu_);
    Value& v = keys[handles_.at(key)][name];
    v.is_number = false;
    v.text = value;
    return true;
  }
  plat::EnumResult EnumSubkey(plat::RegKey key, uint32_t index, size_t name_limit,
                              std::string* name) override {
    std::lock_guard<std::mutex> g(mu_);
    const std::string prefix = handles_.at(key) + "\\";
    uint32_t i = 0;
    for (const auto& k : keys) {
      if (k.first.compare(0, prefix.size(), prefix) != 0) continue;
      std::string rest = k.first.substr(prefix.size());
      if (rest.find('\\') != std::string::npos) continue;
      if (i++ == index) {
        if (rest.size() + 1 > name_limit) return plat::EnumResult::Error;
        *name = rest;
        return plat::EnumResult::Ok;
      }
    }
    return plat::EnumResult::NoMore;
  }
  bool DeleteSubkey(plat::RegKey key, const std::string& subkey) override {
    std::lock_guard<std::mutex> g(mu_);
    return keys.erase(handles_.at(key) + "\\" + subkey) == 1;
  }
  void Close(plat::RegKey) override {}

  void SetNumber(const std::string& path, const std::string& name, int32_t value) {
    Value& v = keys[path][name];
    v.is_number = true;
    v.number = value;
  }

 private:
  // A failed read tells, as the real stores do, whether the value was there.
  static bool Missing(const Value* v) {
    plat::SetLastError(v == nullptr ? plat::kErrFileNotFound : kErrUnreadable);
    return false;
  }
  static constexpr uint32_t kErrUnreadable = 13;
  std::string PathOf(plat::RegKey parent, const std::string& subkey) {
    std::lock_guard<std::mutex> g(mu_);
    std::string root;
    if (parent == plat::kCurrentUser)
      root = "HKCU";
    else if (parent == plat::kLocalMachine)
      root = "HKLM";
    else if (parent == plat::kClassesRoot)
      root = "HKCR";
    else
      root = handles_.at(parent);
    return subkey.empty() ? root : root + "\\" + subkey;
  }
  plat::RegKey Handle(const std::string& path) {
    for (const auto& h : handles_) {
      if (h.second == path) return h.first;
    }
    plat::RegKey k = next_++;
    handles_[k] = path;
    return k;
  }
  const Value* Find(plat::RegKey key, const std::string& name) {
    auto k = keys.find(handles_.at(key));
    if (k == keys.end()) return nullptr;
    auto v = k->second.find(name);
    return v == k->second.end() ? nullptr : &v->second;
  }

  std::mutex mu_;
  std::map<plat::RegKey, std::string> handles_;
  plat::RegKey next_ = 0x1000;
};

class RegistryScope {
 public:
  explicit RegistryScope(plat::Registry* r) : old_(plat::SetRegistry(r)) {}
  ~RegistryScope() { plat::SetRegistry(old_); }

 private:
  plat::Registry* old_;
};

}  // namespace schedtest
