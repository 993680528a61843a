// The REGEDIT4 format: the key tree with hashed lookups, the reader of a
// whole file and its writer. Nothing here recurses, so the depth of a key
// costs heap, never stack; nothing here touches a file.
#include "platform/posix/regedit4.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/ascii.h"

namespace plat {
namespace regedit4 {

namespace {

// The form a name is looked up by.
std::string Fold(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// ---- the tree ----

Key::~Key() {
  std::vector<std::shared_ptr<Key>> work;
  work.swap(children_);
  while (!work.empty()) {
    std::shared_ptr<Key> k = std::move(work.back());
    work.pop_back();
    if (k.use_count() == 1) {
      // The last owner: take its subkeys over, so that releasing it below
      // finds nothing to release in turn.
      for (auto& c : k->children_) work.push_back(std::move(c));
      k->children_.clear();
    }
  }
}

Key* Key::FindChild(const std::string& name) const {
  auto it = child_index_.find(Fold(name));
  return it == child_index_.end() ? nullptr : it->second;
}

void Key::Compact() {
  if (dead_children_ == 0) return;
  std::vector<std::shared_ptr<Key>> live;
  live.reserve(children_.size() - dead_children_);
  for (auto& c : children_) {
    if (!c->deleted_) live.push_back(std::move(c));
  }
  // The removed ones are released when the old vector goes, each without
  // recursion through its own destructor.
  children_.swap(live);
  dead_children_ = 0;
}

size_t Key::ChildCount() {
  Compact();
  return children_.size();
}

Key* Key::ChildAt(size_t index) {
  Compact();
  return index < children_.size() ? children_[index].get() : nullptr;
}

Value* Key::FindValue(const std::string& name) {
  auto it = value_index_.find(Fold(name));
  return it == value_index_.end() ? nullptr : &*values_[it->second];
}

Key* Tree::Root(const std::string& canonical, bool create) {
  for (auto& r : roots_) {
    if (r.first == canonical) return r.second.get();
  }
  if (!create) return nullptr;
  auto k = std::make_shared<Key>(canonical, nullptr);
  roots_.emplace_back(canonical, k);
  return k.get();
}

Key* Tree::Descend(Key* from, const std::vector<std::string>& parts, bool create, bool* created) {
  Key* k = from;
  for (const std::string& part : parts) {
    std::string folded = Fold(part);
    auto it = k->child_index_.find(folded);
    if (it != k->child_index_.end()) {
      k = it->second;
      continue;
    }
    if (!create) return nullptr;
    if (entries_ >= max_entries_) {
      errno = ENOSPC;
      return nullptr;
    }
    auto fresh = std::make_shared<Key>(part, k);
    k->children_.push_back(fresh);
    k->child_index_.emplace(std::move(folded), fresh.get());
    ++entries_;
    if (created != nullptr) *created = true;
    k = fresh.get();
  }
  return k;
}

void Tree::Remove(Key* key) {
  Key* parent = key->parent_;
  if (parent != nullptr) {
    parent->child_index_.erase(Fold(key->name_));
    ++parent->dead_children_;
  }
  std::vector<Key*> work{key};
  while (!work.empty()) {
    Key* k = work.back();
    work.pop_back();
    k->deleted_ = true;
    // A handle may keep a removed key alive after its parent is gone.
    k->parent_ = nullptr;
    if (entries_ > 0) --entries_;
    entries_ -= std::min(entries_, k->live_values_);
    for (auto& c : k->children_) {
      if (!c->deleted_) work.push_back(c.get());
    }
  }
}

bool Tree::SetValue(Key* key, const Value& value, bool keep_spelling) {
  std::string folded = Fold(value.name);
  auto it = key->value_index_.find(folded);
  if (it != key->value_index_.end()) {
    std::optional<Value>& slot = key->values_[it->second];
    std::string name = slot->name;
    *slot = value;
    if (keep_spelling) slot->name = name;
    return true;
  }
  if (entries_ >= max_entries_) {
    errno = ENOSPC;
    return false;
  }
  key->value_index_.emplace(std::move(folded), key->values_.size());
  key->values_.emplace_back(value);
  ++key->live_values_;
  ++entries_;
  return true;
}

bool Tree::RemoveValue(Key* key, const std::string& name) {
  auto it = key->value_index_.find(Fold(name));
  if (it == key->value_index_.end()) return false;
  // The slot stays empty: the places of the others do not move.
  key->values_[it->second].reset();
  key->value_index_.erase(it);
  --key->live_values_;
  if (entries_ > 0) --entries_;
  return true;
}

void Tree::Clear() {
  roots_.clear();
  entries_ = 0;
}

// ---- names and paths ----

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

// ---- reading ----

namespace {

class Parser {
 public:
  Parser(const std::string& text, Tree* tree) : text_(text), tree_(tree) {}

  bool Run(size_t* bad_line, std::string* why) {
    bool header = false;
    // An editor may have put a UTF-8 byte order mark in front.
    if (text_.compare(0, 3, "\xef\xbb\xbf") == 0) pos_ = 3;
    Key* key = nullptr;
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
        const char* fault = KeyLine(t, &key);
        if (fault != nullptr) return Fail(first_line, fault, bad_line, why);
        continue;
      }
      if (t[0] != '"' && t[0] != '@')
        return Fail(first_line, "not a key, value or comment", bad_line, why);
      if (key == nullptr) return Fail(first_line, "a value outside a key", bad_line, why);
      Value v;
      bool remove = false;
      if (!ParseValue(t, &v, &remove))
        return Fail(first_line, "a value that cannot be read", bad_line, why);
      if (remove) {
        tree_->RemoveValue(key, v.name);
      } else if (!tree_->SetValue(key, v, false)) {
        return Fail(first_line, "more keys and values than the registry holds", bad_line, why);
      }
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

  // "[path]" opens (and makes) a key, "[-path]" removes one. Null, or the
  // reason the line is refused.
  const char* KeyLine(const std::string& t, Key** key) {
    size_t close = t.rfind(']');
    if (close == std::string::npos) return "a key line without ]";
    if (t.find_first_not_of(" \t", close + 1) != std::string::npos) return "text after a key line";
    std::string path = t.substr(1, close - 1);
    bool remove = !path.empty() && path[0] == '-';
    if (remove) path.erase(0, 1);
    size_t slash = path.find('\\');
    std::string root = CanonicalRoot(path.substr(0, slash));
    std::vector<std::string> parts;
    if (root.empty() ||
        !SplitPath(slash == std::string::npos ? std::string() : path.substr(slash + 1), &parts)) {
      return "not a key path";
    }
    Key* r = tree_->Root(root, true);
    if (remove) {
      // "[-KEY]" removes the key and everything below it.
      Key* gone = parts.empty() ? nullptr : tree_->Descend(r, parts, false, nullptr);
      if (gone != nullptr) tree_->Remove(gone);
      *key = nullptr;
      return nullptr;
    }
    *key = tree_->Descend(r, parts, true, nullptr);
    return *key == nullptr ? "more keys and values than the registry holds" : nullptr;
  }

  // One logical line: physical lines joined where a hex list ends in "\".
  bool NextLine(std::string* line, size_t* first_line) {
    if (pos_ >= text_.size()) return false;
    line->clear();
    *first_line = line_no_ + 1;
    // Whether the line may continue is settled by its first physical line,
    // which holds the name and the "=hex": looking again at the joined text
    // for every piece would cost the square of a long list.
    bool hex = false;
    for (bool first = true;; first = false) {
      size_t end = text_.find('\n', pos_);
      size_t stop = end == std::string::npos ? text_.size() : end;
      size_t from = pos_;
      pos_ = end == std::string::npos ? text_.size() : end + 1;
      ++line_no_;
      if (stop > from && text_[stop - 1] == '\r') --stop;
      if (!first) {
        while (from < stop && (text_[from] == ' ' || text_[from] == '\t')) ++from;
      }
      line->append(text_, from, stop - from);
      if (first) hex = IsHexLine(*line);
      size_t last = line->find_last_not_of(" \t");
      bool more = hex && last != std::string::npos && (*line)[last] == '\\' && pos_ < text_.size();
      if (!more) return true;
      line->erase(last);
    }
  }

  static bool IsHexLine(const std::string& raw) {
    size_t b = raw.find_first_not_of(" \t");
    if (b == std::string::npos) return false;
    std::string line = raw.substr(b);
    size_t eq = QuotedEnd(line);
    if (eq == std::string::npos) return false;
    while (eq < line.size() && (line[eq] == ' ' || line[eq] == '\t')) ++eq;
    if (eq >= line.size() || line[eq] != '=') return false;
    ++eq;
    while (eq < line.size() && (line[eq] == ' ' || line[eq] == '\t')) ++eq;
    return line.compare(eq, 3, "hex") == 0;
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

  static bool ParseValue(const std::string& line, Value* v, bool* remove) {
    size_t at = 0;
    if (line[0] == '@') {
      at = 1;
    } else if (!Quoted(line, 0, &v->name, &at)) {
      return false;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size() || line[at] != '=') return false;
    ++at;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    std::string rhs = line.substr(at);
    while (!rhs.empty() && (rhs.back() == ' ' || rhs.back() == '\t')) rhs.pop_back();
    if (rhs == "-") {
      *remove = true;
      return true;
    }
    if (!rhs.empty() && rhs[0] == '"') {
      size_t next = 0;
      if (!Quoted(rhs, 0, &v->text, &next) || !Rest(rhs, next)) return false;
      v->type = kTypeSz;
      return true;
    }
    if (rhs.compare(0, 6, "dword:") == 0) {
      std::string digits = rhs.substr(6);
      if (digits.empty() || digits.size() > 8) return false;
      uint32_t n = 0;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return false;
        n = n * 16 + static_cast<uint32_t>(d);
      }
      v->type = kTypeDword;
      v->number = n;
      return true;
    }
    if (rhs.compare(0, 3, "hex") != 0) return false;
    size_t colon = rhs.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = rhs.substr(3, colon - 3);
    if (kind.empty()) {
      v->type = kTypeBinary;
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
      v->type = n;
    }
    if (!HexBytes(rhs.substr(colon + 1), &v->bytes)) return false;
    v->as_hex = true;
    // Texts and numbers given in hex are read as such.
    if (v->type == kTypeSz || v->type == kTypeExpandSz) {
      v->text = v->bytes.substr(0, v->bytes.find('\0'));
    } else if (v->type == kTypeDword && v->bytes.size() == 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(v->bytes.data());
      v->number = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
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
  Tree* tree_;
  size_t pos_ = 0;
  size_t line_no_ = 0;
};

// ---- writing ----

void Escape(const std::string& s, std::string* out) {
  out->push_back('"');
  for (char c : s) {
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

void WriteHex(uint32_t type, const std::string& bytes, std::string* out) {
  char head[32];
  if (type == kTypeBinary) {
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

void WriteKey(const Key& k, const std::string& path, std::string* out) {
  out->append("[").append(path).append("]\n");
  k.ForEachValue([out](const Value& v) {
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
  });
  out->push_back('\n');
}

}  // namespace

bool Parse(const std::string& text, Tree* tree, size_t* bad_line, std::string* why) {
  Parser p(text, tree);
  return p.Run(bad_line, why);
}

std::string Serialize(const Tree& tree) {
  std::string out = "REGEDIT4\n\n";
  // Depth first with a stack of its own; path holds the full name of the
  // key on top, cut back to its parent's length before each sibling.
  struct Frame {
    const Key* key;
    size_t next;
    size_t path_len;
  };
  std::vector<Frame> stack;
  std::string path;
  for (const auto& r : tree.roots()) {
    const Key& root = *r.second;
    path = r.first;
    // A root is written as a key of its own only when it holds values.
    if (root.ValueCount() > 0) WriteKey(root, path, &out);
    stack.push_back(Frame{&root, 0, path.size()});
    while (!stack.empty()) {
      Frame& f = stack.back();
      // Removed subkeys may still sit among the others until compacted.
      const auto& children = f.key->children_for_writing();
      if (f.next == children.size()) {
        stack.pop_back();
        continue;
      }
      const Key* c = children[f.next++].get();
      if (c->deleted()) continue;
      path.resize(f.path_len);
      path.push_back('\\');
      path.append(c->name());
      if (c->ValueCount() > 0 || !c->HasChildren()) WriteKey(*c, path, &out);
      stack.push_back(Frame{c, 0, path.size()});
    }
  }
  return out;
}

}  // namespace regedit4
}  // namespace plat
