// The registry off Windows: keys and values kept in one REGEDIT4 text file,
// the format regedit imports. The file is read when the first key is opened
// and rewritten atomically when the last key is closed after a change; a file
// that cannot be parsed is reported on stderr, left untouched, and every open
// fails with EINVAL until it is mended.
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
#include "platform/process.h"

namespace plat {

// The values Windows gives its predefined keys, so a handle printed in a
// log line means the same on both builds.
const RegKey kClassesRoot = 0x80000000u;
const RegKey kCurrentUser = 0x80000001u;
const RegKey kLocalMachine = 0x80000002u;

namespace {

// Registry value kinds as Windows numbers them.
constexpr uint32_t kTypeSz = 1;
constexpr uint32_t kTypeExpandSz = 2;
constexpr uint32_t kTypeDword = 4;

// A registry file larger than this is refused rather than read into memory.
constexpr size_t kMaxFileBytes = 64u << 20;

struct Value {
  std::string name;
  uint32_t type = kTypeSz;
  std::string text;     // kTypeSz written as "..."
  uint32_t number = 0;  // kTypeDword written as dword:
  // Any other kind, and texts that need it, as the bytes of a hex(N): line.
  bool as_hex = false;
  std::string bytes;
};

struct Node {
  std::string name;                             // this level only, as first written
  std::vector<std::shared_ptr<Node>> children;  // in order of creation
  std::vector<Value> values;
  Node* parent = nullptr;
  bool deleted = false;
};

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

Node* FindChild(Node* n, const std::string& name) {
  for (auto& c : n->children) {
    if (SameName(c->name, name)) return c.get();
  }
  return nullptr;
}

Value* FindValue(Node* n, const std::string& name) {
  for (Value& v : n->values) {
    if (SameName(v.name, name)) return &v;
  }
  return nullptr;
}

// Splits "a\b\c" into its levels. A leading backslash or an empty level in
// the middle is refused, as Windows refuses it; one trailing backslash is
// tolerated.
// A name the file can carry: a line break would end its line early.
bool Writable(const std::string& name) {
  return name.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool SplitPath(const std::string& path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty()) return true;
  if (!Writable(path)) return false;
  if (path[0] == '\\') return false;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end == start) return false;
    parts->push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

const char* const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

// The canonical name of a root as a .reg file spells it, or "" when the
// name is not a root at all.
std::string CanonicalRoot(const std::string& name) {
  std::string u = Upper(name);
  if (u == "HKCR") return "HKEY_CLASSES_ROOT";
  if (u == "HKCU") return "HKEY_CURRENT_USER";
  if (u == "HKLM") return "HKEY_LOCAL_MACHINE";
  if (u == "HKU") return "HKEY_USERS";
  if (u == "HKCC") return "HKEY_CURRENT_CONFIG";
  if (u.compare(0, 5, "HKEY_") == 0 && u.size() > 5) return u;
  return std::string();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The whole registry of one file: its roots by canonical name, in the order
// they first appeared.
class Tree {
 public:
  std::vector<std::pair<std::string, std::shared_ptr<Node>>> roots;

  Node* Root(const std::string& canonical, bool create) {
    for (auto& r : roots) {
      if (r.first == canonical) return r.second.get();
    }
    if (!create) return nullptr;
    auto n = std::make_shared<Node>();
    n->name = canonical;
    roots.emplace_back(canonical, n);
    return n.get();
  }

  void Clear() { roots.clear(); }
};

// Removes a node and its subtree, marking every node deleted so that an
// open handle to any of them fails from now on instead of writing into
// nothing.
void MarkDeleted(Node* n) {
  n->deleted = true;
  for (auto& c : n->children) MarkDeleted(c.get());
}

void Unlink(Node* n) {
  Node* p = n->parent;
  MarkDeleted(n);
  if (p == nullptr) return;
  for (size_t i = 0; i < p->children.size(); ++i) {
    if (p->children[i].get() == n) {
      p->children.erase(p->children.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

Node* Descend(Node* from, const std::vector<std::string>& parts, bool create, bool* created) {
  Node* n = from;
  for (const std::string& part : parts) {
    Node* c = FindChild(n, part);
    if (c == nullptr) {
      if (!create) return nullptr;
      auto fresh = std::make_shared<Node>();
      fresh->name = part;
      fresh->parent = n;
      c = fresh.get();
      n->children.push_back(fresh);
      if (created != nullptr) *created = true;
    }
    n = c;
  }
  return n;
}

// ---- reading the file ----

class Parser {
 public:
  Parser(const std::string& text, Tree* store) : text_(text), store_(store) {}

  // False with the 1-based line number and a reason on the first fault.
  bool Run(size_t* bad_line, std::string* why) {
    bool header = false;
    // An editor may have put a UTF-8 byte order mark in front.
    if (text_.compare(0, 3, "\xef\xbb\xbf") == 0) pos_ = 3;
    Node* key = nullptr;
    std::string line;
    size_t first_line = 0;
    while (NextLine(&line, &first_line)) {
      size_t b = line.find_first_not_of(" \t");
      if (b == std::string::npos) continue;
      std::string t = line.substr(b);
      if (t[0] == ';') continue;
      if (!header) {
        if (t.compare(0, 8, "REGEDIT4") != 0 ||
            t.find_first_not_of(" \t", 8) != std::string::npos) {
          return Fail(first_line, "the first line is not REGEDIT4", bad_line, why);
        }
        header = true;
        continue;
      }
      if (t[0] == '[') {
        size_t close = t.rfind(']');
        if (close == std::string::npos)
          return Fail(first_line, "a key line without ]", bad_line, why);
        if (t.find_first_not_of(" \t", close + 1) != std::string::npos) {
          return Fail(first_line, "text after a key line", bad_line, why);
        }
        std::string path = t.substr(1, close - 1);
        bool remove = !path.empty() && path[0] == '-';
        if (remove) path.erase(0, 1);
        size_t slash = path.find('\\');
        std::string root = CanonicalRoot(path.substr(0, slash));
        std::vector<std::string> parts;
        if (root.empty() ||
            !SplitPath(slash == std::string::npos ? std::string() : path.substr(slash + 1),
                       &parts)) {
          return Fail(first_line, "not a key path", bad_line, why);
        }
        Node* r = store_->Root(root, true);
        if (remove) {
          // "[-KEY]" removes the key and everything below it.
          Node* gone = parts.empty() ? nullptr : Descend(r, parts, false, nullptr);
          if (gone != nullptr) Unlink(gone);
          key = nullptr;
        } else {
          key = Descend(r, parts, true, nullptr);
        }
        continue;
      }
      if (t[0] != '"' && t[0] != '@')
        return Fail(first_line, "not a key, value or comment", bad_line, why);
      if (key == nullptr) return Fail(first_line, "a value outside a key", bad_line, why);
      if (!ParseValue(t, key))
        return Fail(first_line, "a value that cannot be read", bad_line, why);
    }
    // An empty file is an empty registry; anything else needs the header.
    if (!header && text_.find_first_not_of(" \t\r\n") != std::string::npos) {
      return Fail(1, "the first line is not REGEDIT4", bad_line, why);
    }
    return true;
  }

 private:
  static bool Fail(size_t line, const char* reason, size_t* bad_line, std::string* why) {
    *bad_line = line;
    *why = reason;
    return false;
  }

  // One logical line: physical lines joined where a hex list ends in "\".
  bool NextLine(std::string* line, size_t* first_line) {
    if (pos_ >= text_.size()) return false;
    line->clear();
    *first_line = line_no_ + 1;
    for (;;) {
      size_t end = text_.find('\n', pos_);
      std::string piece =
          text_.substr(pos_, end == std::string::npos ? std::string::npos : end - pos_);
      pos_ = end == std::string::npos ? text_.size() : end + 1;
      ++line_no_;
      if (!piece.empty() && piece.back() == '\r') piece.pop_back();
      if (!line->empty()) {
        size_t b = piece.find_first_not_of(" \t");
        piece = b == std::string::npos ? std::string() : piece.substr(b);
      }
      line->append(piece);
      // Only a hex list continues on the next line.
      size_t last = line->find_last_not_of(" \t");
      bool more = last != std::string::npos && (*line)[last] == '\\' && IsHexLine(*line) &&
                  pos_ < text_.size();
      if (!more) return true;
      line->erase(last);
    }
  }

  static bool IsHexLine(const std::string& line) {
    size_t eq = QuotedEnd(line);
    if (eq == std::string::npos || eq >= line.size() || line[eq] != '=') return false;
    return line.compare(eq + 1, 3, "hex") == 0;
  }

  // Position just after the quoted name (or "@") at the start of line.
  static size_t QuotedEnd(const std::string& line) {
    if (line.empty()) return std::string::npos;
    if (line[0] == '@') return 1;
    if (line[0] != '"') return std::string::npos;
    for (size_t i = 1; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        return i + 1;
      }
    }
    return std::string::npos;
  }

  // Reads a quoted text starting at line[at] == '"'; *next is just after it.
  static bool Quoted(const std::string& line, size_t at, std::string* out, size_t* next) {
    out->clear();
    if (at >= line.size() || line[at] != '"') return false;
    for (size_t i = at + 1; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        *next = i + 1;
        return true;
      }
      if (c == '\\' && i + 1 < line.size()) {
        char e = line[++i];
        if (e == '\\' || e == '"') {
          out->push_back(e);
        } else {
          // Not an escape REGEDIT4 writes: keep both characters.
          out->push_back('\\');
          out->push_back(e);
        }
        continue;
      }
      out->push_back(c);
    }
    return false;
  }

  static bool Rest(const std::string& line, size_t at) {
    return line.find_first_not_of(" \t", at) == std::string::npos;
  }

  static bool ParseValue(const std::string& line, Node* key) {
    Value v;
    size_t at = 0;
    if (line[0] == '@') {
      at = 1;
    } else if (!Quoted(line, 0, &v.name, &at)) {
      return false;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size() || line[at] != '=') return false;
    ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string rhs = line.substr(at);
    if (rhs == "-") {
      for (size_t i = 0; i < key->values.size(); ++i) {
        if (SameName(key->values[i].name, v.name)) {
          key->values.erase(key->values.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      }
      return true;
    }
    if (!rhs.empty() && rhs[0] == '"') {
      size_t next = 0;
      if (!Quoted(rhs, 0, &v.text, &next) || !Rest(rhs, next)) return false;
      v.type = kTypeSz;
    } else if (rhs.compare(0, 6, "dword:") == 0) {
      std::string digits = rhs.substr(6);
      while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.pop_back();
      if (digits.empty() || digits.size() > 8) return false;
      uint32_t n = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return false;
        n = n * 16 + static_cast<uint32_t>(d);
      }
      v.type = kTypeDword;
      v.number = n;
    } else if (rhs.compare(0, 3, "hex") == 0) {
      size_t colon = rhs.find(':');
      if (colon == std::string::npos) return false;
      std::string kind = rhs.substr(3, colon - 3);
      if (kind.empty()) {
        v.type = 3;  // REG_BINARY
      } else {
        if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' || kind.size() > 10) {
          return false;
        }
        uint32_t n = 0;
        for (size_t i = 1; i + 1 < kind.size(); ++i) {
          int d = HexDigit(kind[i]);
          if (d < 0) return false;
          n = n * 16 + static_cast<uint32_t>(d);
        }
        v.type = n;
      }
      if (!HexBytes(rhs.substr(colon + 1), &v.bytes)) return false;
      v.as_hex = true;
      // Texts and numbers given in hex are read as such.
      if (v.type == kTypeSz || v.type == kTypeExpandSz) {
        v.text = v.bytes.substr(0, v.bytes.find('\0'));
      } else if (v.type == kTypeDword && v.bytes.size() == 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(v.bytes.data());
        v.number = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
      }
    } else {
      return false;
    }
    Value* old = FindValue(key, v.name);
    if (old != nullptr) {
      *old = v;
    } else {
      key->values.push_back(v);
    }
    return true;
  }

  // "xx,xx,..." as regedit writes it; a trailing comma (before a line
  // continuation) is allowed.
  static bool HexBytes(const std::string& list, std::string* out) {
    out->clear();
    size_t i = 0;
    auto skip = [&] {
      while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
    };
    skip();
    while (i < list.size()) {
      if (i + 1 >= list.size()) return false;
      int hi = HexDigit(list[i]);
      int lo = HexDigit(list[i + 1]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
      skip();
      if (i >= list.size()) break;
      if (list[i] != ',') return false;
      ++i;
      skip();
    }
    return true;
  }

  const std::string& text_;
  Tree* store_;
  size_t pos_ = 0;
  size_t line_no_ = 0;
};

// ---- writing the file ----

void Escape(const std::string& s, std::string* out) {
  out->push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

// A text that a "..." line cannot carry: a line break would end the line
// and a zero would end the text early.
bool NeedsHex(const std::string& s) {
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

void WriteHex(uint32_t type, const std::string& bytes, std::string* out) {
  char head[32];
  if (type == 3) {
    std::snprintf(head, sizeof head, "hex:");
  } else {
    std::snprintf(head, sizeof head, "hex(%x):", static_cast<unsigned>(type));
  }
  out->append(head);
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (i > 0) out->push_back(',');
    out->push_back(kDigits[b >> 4]);
    out->push_back(kDigits[b & 15]);
  }
}

void WriteNode(const Node& n, const std::string& path, std::string* out) {
  out->append("[").append(path).append("]\n");
  for (const Value& v : n.values) {
    if (v.name.empty()) {
      out->push_back('@');
    } else {
      Escape(v.name, out);
    }
    out->push_back('=');
    if (v.as_hex) {
      WriteHex(v.type, v.bytes, out);
    } else if (v.type == kTypeDword) {
      char num[16];
      std::snprintf(num, sizeof num, "dword:%08x", static_cast<unsigned>(v.number));
      out->append(num);
    } else {
      Escape(v.text, out);
    }
    out->push_back('\n');
  }
  out->push_back('\n');
  for (const auto& c : n.children) WriteNode(*c, path + "\\" + c->name, out);
}

std::string Serialize(const Tree& store) {
  std::string out = "REGEDIT4\n\n";
  for (const auto& r : store.roots) {
    const Node& root = *r.second;
    // A root is written as a key of its own only when it holds values.
    if (!root.values.empty()) {
      WriteNode(root, r.first, &out);
      continue;
    }
    for (const auto& c : root.children) WriteNode(*c, r.first + "\\" + c->name, &out);
  }
  return out;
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
    Node* n = nullptr;
    if (!s.ok() || !NodeOf(key, &n)) return EnumResult::Error;
    if (index >= n->children.size()) {
      errno = ENOENT;
      return EnumResult::NoMore;
    }
    const std::string& found = n->children[index]->name;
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
    Node* n = nullptr;
    if (!s.ok() || !NodeOf(key, &n)) return false;
    std::vector<std::string> parts;
    if (subkey.empty() || !SplitPath(subkey, &parts)) return Error(EINVAL);
    Node* gone = Descend(n, parts, false, nullptr);
    if (gone == nullptr) return Error(ENOENT);
    // Windows refuses to delete a key that still has subkeys.
    if (!gone->children.empty()) return Error(EACCES);
    Unlink(gone);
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
    Parser p(text, &store_);
    if (!p.Run(&bad_line, &why)) {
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
      std::string text = Serialize(store_);
      int saved = errno;
      CreateFoldersFor(path_);
      if (!WriteFileAtomically(path_, text.data(), text.size())) {
        std::fprintf(stderr, "registry file %s: cannot be written: %s\n", path_.c_str(),
                     std::strerror(errno));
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
  bool NodeOf(RegKey key, Node** n) {
    if (key == kCurrentUser || key == kLocalMachine || key == kClassesRoot) {
      const char* name = key == kCurrentUser    ? kRootNames[1]
                         : key == kLocalMachine ? kRootNames[2]
                                                : kRootNames[0];
      *n = store_.Root(name, true);
      return true;
    }
    auto it = handles_.find(key);
    if (it == handles_.end()) return Error(EBADF);
    if (it->second->deleted) return Error(ENOENT);
    *n = it->second.get();
    return true;
  }

  // Keeps the node alive for as long as a handle names it.
  std::shared_ptr<Node> Keep(Node* n) {
    if (n->parent == nullptr) {
      for (auto& r : store_.roots) {
        if (r.second.get() == n) return r.second;
      }
      return nullptr;
    }
    for (auto& c : n->parent->children) {
      if (c.get() == n) return c;
    }
    return nullptr;
  }

  bool FindValueOf(RegKey key, const std::string& name, Value** v) {
    Node* n = nullptr;
    if (!NodeOf(key, &n)) return false;
    *v = FindValue(n, name);
    if (*v == nullptr) return Error(ENOENT);
    return true;
  }

  bool Open(RegKey parent, const std::string& subkey, bool create, RegKey* key, bool* created) {
    std::lock_guard<std::mutex> g(mu_);
    *key = kNoKey;
    if (created != nullptr) *created = false;
    Session s(this);
    Node* n = nullptr;
    if (!s.ok() || !NodeOf(parent, &n)) return false;
    std::vector<std::string> parts;
    if (!SplitPath(subkey, &parts)) return Error(EINVAL);
    bool fresh = false;
    Node* found = Descend(n, parts, create, &fresh);
    if (found == nullptr) return Error(ENOENT);
    if (fresh) dirty_ = true;
    if (created != nullptr) *created = fresh;
    RegKey h = next_handle_;
    next_handle_ += 4;
    handles_[h] = Keep(found);
    *key = h;
    return true;
  }

  bool Put(RegKey key, const Value& v) {
    std::lock_guard<std::mutex> g(mu_);
    Session s(this);
    Node* n = nullptr;
    if (!s.ok() || !NodeOf(key, &n)) return false;
    if (!Writable(v.name)) return Error(EINVAL);
    Value* old = FindValue(n, v.name);
    if (old != nullptr) {
      // The name keeps its first spelling and its place in the file.
      std::string name = old->name;
      *old = v;
      old->name = name;
    } else {
      n->values.push_back(v);
    }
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
  std::map<RegKey, std::shared_ptr<Node>> handles_;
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
