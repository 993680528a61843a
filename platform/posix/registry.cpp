// The registry off Windows: keys and values kept in one REGEDIT4 text file
// (regedit4.h reads and writes the format). The file is read when the first
// key is opened and rewritten atomically when the last key is closed after a
// change; a file that cannot be parsed is reported on stderr, left
// untouched, and every open fails with EINVAL until it is mended.
#include "platform/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix/regedit4.h"
#include "platform/process.h"

namespace plat {

// The values Windows gives its predefined keys, so a handle printed in a
// log line means the same on both builds.
const RegKey kClassesRoot = 0x80000000u;
const RegKey kCurrentUser = 0x80000001u;
const RegKey kLocalMachine = 0x80000002u;

namespace {

using regedit4::Key;
using regedit4::kTypeDword;
using regedit4::kTypeExpandSz;
using regedit4::kTypeSz;
using regedit4::Tree;
using regedit4::Value;

// A registry file larger than this is refused rather than read into memory.
constexpr size_t kMaxFileBytes = 64u << 20;

const char* const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

// A text that a "..." line cannot carry: a line break would end the line
// and a zero would end the text early.
bool NeedsHex(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// What the rewrite was doing when it failed, for its error line.
const char* StepName(WriteStep step) {
  switch (step) {
    case WriteStep::kOpen:
      return "creating the temporary file";
    case WriteStep::kWrite:
      return "writing";
    case WriteStep::kFlush:
      return "flushing";
    case WriteStep::kClose:
      return "closing";
    case WriteStep::kRename:
      return "renaming over the old file";
    case WriteStep::kDone:
      break;
  }
  return "unknown step";
}

// ---- the file's place ----

std::string g_override;
std::mutex g_path_mu;

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return ".";
}

// Creates every missing folder above path; failures show up when the file
// itself is written.
void CreateFoldersFor(const std::string& path) {
  FileSystem& fs = Files();
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    int saved = errno;
    fs.CreateFolder(path.substr(0, slash));
    errno = saved;
  }
}

// ---- the registry object ----

class FileRegistry final : public Registry {
 public:
  bool CreateKey(RegKey parent, const std::string& subkey, RegKey* key, bool* created) override {
    return Open(parent, subkey, true, key, created);
  }

  bool OpenKey(RegKey parent, const std::string& subkey, RegKey* key) override {
    return Open(parent, subkey, false, key, nullptr);
  }

  bool ReadNumber(RegKey key, const std::string& name, int32_t* value) override {
    std::lock_guard<std::mutex> g(mu_);
    Session s(this);
    Value* v = nullptr;
    if (!s.ok() || !FindValueOf(key, name, &v)) return false;
    if (v->type != kTypeDword || (v->as_hex && v->bytes.size() != 4)) return Error(EINVAL);
    *value = static_cast<int32_t>(v->number);
    return true;
  }

  bool ReadText(RegKey key, const std::string& name, size_t limit, std::string* value) override {
    std::lock_guard<std::mutex> g(mu_);
    Session s(this);
    Value* v = nullptr;
    if (!s.ok() || !FindValueOf(key, name, &v)) return false;
    if (v->type != kTypeSz && v->type != kTypeExpandSz) return Error(EINVAL);
    // The stored size is what a Windows read is measured by: the bytes of a
    // hex value as they are, a plain text with its terminating zero.
    size_t need = v->text.size() + 1;
    if (v->as_hex) {
      need = v->bytes.size();
      if (v->bytes.empty() || v->bytes.back() != '\0') ++need;
    }
    if (need > limit) return Error(ERANGE);
    *value = v->text;
    return true;
  }

  bool WriteNumber(RegKey key, const std::string& name, int32_t value) override {
    Value v;
    v.name = name;
    v.type = kTypeDword;
    v.number = static_cast<uint32_t>(value);
    return Put(key, v);
  }

  bool WriteText(RegKey key, const std::string& name, const std::string& value) override {
    Value v;
    v.name = name;
    v.type = kTypeSz;
    v.text = value.substr(0, value.find('\0'));
    if (NeedsHex(v.text)) {
      v.as_hex = true;
      v.bytes = v.text;
      v.bytes.push_back('\0');
    }
    return Put(key, v);
  }

  EnumResult EnumSubkey(RegKey key, uint32_t index, size_t name_limit, std::string* name) override {
    std::lock_guard<std::mutex> g(mu_);
    Session s(this);
    Key* n = nullptr;
    if (!s.ok() || !NodeOf(key, &n)) return EnumResult::Error;
    Key* child = n->ChildAt(index);
    if (child == nullptr) {
      errno = ENOENT;
      return EnumResult::NoMore;
    }
    const std::string& found = child->name();
    if (found.size() + 1 > name_limit) {
      errno = ERANGE;
      return EnumResult::Error;
    }
    *name = found;
    return EnumResult::Ok;
  }

  bool DeleteSubkey(RegKey key, const std::string& subkey) override {
    std::lock_guard<std::mutex> g(mu_);
    Session s(this);
    Key* n = nullptr;
    if (!s.ok() || !NodeOf(key, &n)) return false;
    std::vector<std::string> parts;
    if (subkey.empty() || !regedit4::SplitPath(subkey, &parts)) return Error(EINVAL);
    Key* gone = store_.Descend(n, parts, false, nullptr);
    if (gone == nullptr) return Error(ENOENT);
    // Windows refuses to delete a key that still has subkeys.
    if (gone->HasChildren()) return Error(EACCES);
    store_.Remove(gone);
    dirty_ = true;
    return true;
  }

  void Close(RegKey key) override {
    std::lock_guard<std::mutex> g(mu_);
    auto it = handles_.find(key);
    if (it == handles_.end()) return;
    handles_.erase(it);
    if (handles_.empty()) EndSession();
  }

 private:
  // Brackets one call: a call made while no key is open (through a root)
  // reads the file first and writes it back afterwards.
  class Session {
   public:
    explicit Session(FileRegistry* r) : r_(r), ok_(r->BeginSession()) {}
    ~Session() {
      if (ok_ && r_->handles_.empty()) r_->EndSession();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool ok() const { return ok_; }

   private:
    FileRegistry* r_;
    bool ok_;
  };

  static bool Error(int code) {
    errno = code;
    return false;
  }

  bool BeginSession() {
    if (loaded_) return true;
    return Load();
  }

  // Reads the file into memory. A missing file is an empty registry.
  bool Load() {
    store_.Clear();
    path_ = RegistryFile();
    std::string text;
    FileSystem& fs = Files();
    FileHandle f = fs.Open(path_, kRead, Share::Read, Disposition::OpenExisting);
    if (f == kNoFile) {
      if (errno != ENOENT) {
        int e = errno;
        std::fprintf(stderr, "registry file %s: cannot be read: %s\n", path_.c_str(),
                     std::strerror(e));
        return Error(e);
      }
      loaded_ = true;
      dirty_ = false;
      return true;
    }
    char buf[16384];
    bool ok = true;
    for (;;) {
      uint32_t got = 0;
      if (!fs.Read(f, buf, sizeof buf, &got)) {
        ok = false;
        break;
      }
      if (got == 0) break;
      text.append(buf, got);
      if (text.size() > kMaxFileBytes) {
        errno = EFBIG;
        ok = false;
        break;
      }
    }
    int e = errno;
    fs.Close(f);
    if (!ok) {
      std::fprintf(stderr, "registry file %s: cannot be read: %s\n", path_.c_str(),
                   std::strerror(e));
      return Error(e);
    }
    size_t bad_line = 0;
    std::string why;
    if (!regedit4::Parse(text, &store_, &bad_line, &why)) {
      std::fprintf(stderr, "registry file %s, line %zu: %s; the file is left as it is\n",
                   path_.c_str(), bad_line, why.c_str());
      store_.Clear();
      return Error(EINVAL);
    }
    loaded_ = true;
    dirty_ = false;
    return true;
  }

  // Writes the registry back when it changed and forgets it, so that the
  // next open sees the file as it is then. When the write fails the changes
  // stay in memory and the next close tries again: they are not lost.
  void EndSession() {
    if (!loaded_) return;
    if (dirty_) {
      std::string text = regedit4::Serialize(store_);
      int saved = errno;
      CreateFoldersFor(path_);
      WriteStep step = WriteStep::kDone;
      if (!WriteFileAtomically(path_, text.data(), text.size(), &step)) {
        std::fprintf(stderr, "registry file %s: cannot be written (%s): %s\n", path_.c_str(),
                     StepName(step), std::strerror(errno));
        return;
      }
      errno = saved;
    }
    dirty_ = false;
    loaded_ = false;
    store_.Clear();
  }

  // The node behind a handle or root; EBADF for a handle never given out,
  // ENOENT for a key deleted while open.
  bool NodeOf(RegKey key, Key** n) {
    if (key == kCurrentUser || key == kLocalMachine || key == kClassesRoot) {
      const char* name = key == kCurrentUser    ? kRootNames[1]
                         : key == kLocalMachine ? kRootNames[2]
                                                : kRootNames[0];
      *n = store_.Root(name, true);
      return true;
    }
    auto it = handles_.find(key);
    if (it == handles_.end()) return Error(EBADF);
    if (it->second->deleted()) return Error(ENOENT);
    *n = it->second.get();
    return true;
  }

  bool FindValueOf(RegKey key, const std::string& name, Value** v) {
    Key* n = nullptr;
    if (!NodeOf(key, &n)) return false;
    *v = n->FindValue(name);
    if (*v == nullptr) return Error(ENOENT);
    return true;
  }

  bool Open(RegKey parent, const std::string& subkey, bool create, RegKey* key, bool* created) {
    std::lock_guard<std::mutex> g(mu_);
    *key = kNoKey;
    if (created != nullptr) *created = false;
    Session s(this);
    Key* n = nullptr;
    if (!s.ok() || !NodeOf(parent, &n)) return false;
    std::vector<std::string> parts;
    if (!regedit4::SplitPath(subkey, &parts)) return Error(EINVAL);
    bool fresh = false;
    errno = ENOENT;
    Key* found = store_.Descend(n, parts, create, &fresh);
    if (found == nullptr) return false;  // ENOENT, or ENOSPC for a full tree
    if (fresh) dirty_ = true;
    if (created != nullptr) *created = fresh;
    RegKey h = next_handle_;
    next_handle_ += 4;
    // The handle keeps the key alive for as long as it names it.
    handles_[h] = found->shared_from_this();
    *key = h;
    return true;
  }

  bool Put(RegKey key, const Value& v) {
    std::lock_guard<std::mutex> g(mu_);
    Session s(this);
    Key* n = nullptr;
    if (!s.ok() || !NodeOf(key, &n)) return false;
    if (!regedit4::Writable(v.name)) return Error(EINVAL);
    // The name keeps its first spelling and its place in the file.
    if (!store_.SetValue(n, v, true)) return false;
    dirty_ = true;
    return true;
  }

  std::mutex mu_;
  Tree store_;
  std::string path_;
  bool loaded_ = false;
  bool dirty_ = false;
  // Handles start above the range of small numbers so that a stray integer
  // is not taken for a key.
  RegKey next_handle_ = 0x1000;
  std::map<RegKey, std::shared_ptr<Key>> handles_;
};

FileRegistry g_real;

}  // namespace

Registry& RealRegistry() {
  return g_real;
}

void SetRegistryFile(const std::string& path) {
  std::lock_guard<std::mutex> g(g_path_mu);
  g_override = path;
}

std::string RegistryFile() {
  {
    std::lock_guard<std::mutex> g(g_path_mu);
    if (!g_override.empty()) return g_override;
  }
  const char* env = std::getenv("TELLURIO_REGISTRY");
  if (env != nullptr && *env != '\0') return env;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg != nullptr && *xdg == '/') ? std::string(xdg) : HomeFolder() + "/.config";
  return base + "/tellurio/registry.reg";
}

}  // namespace plat
