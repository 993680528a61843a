// The REGEDIT4 text format (what regedit exports and imports) and the tree of
// keys and values it describes. Parsing and writing are pure functions of a
// text and a tree; no call recurses, and every lookup is by hashed name.
// A text that cannot be parsed gives its line number and a reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat {
namespace regedit4 {

// Registry value kinds as Windows numbers them.
constexpr uint32_t kTypeSz = 1;
constexpr uint32_t kTypeExpandSz = 2;
constexpr uint32_t kTypeBinary = 3;
constexpr uint32_t kTypeDword = 4;

// Keys and values one tree may hold. A file that describes more is refused
// whole: each costs a few hundred bytes of memory, while two bytes of file
// can describe one. The configuration uses a few dozen.
constexpr size_t kMaxEntries = 1000000;

struct Value {
  std::string name;
  uint32_t type = kTypeSz;
  std::string text;     // kTypeSz written as "..."
  uint32_t number = 0;  // kTypeDword written as dword:
  // Any other kind, and texts that need it, as the bytes of a hex(N): line.
  bool as_hex = false;
  std::string bytes;
};

class Tree;

// One key. Names compare without regard to ASCII case, as Windows compares
// them; subkeys and values keep the order in which they were first made.
class Key : public std::enable_shared_from_this<Key> {
 public:
  Key(std::string name, Key* parent) : name_(std::move(name)), parent_(parent) {}
  // Frees the subtree without recursing, so a deep one cannot overflow the
  // stack; a subkey still held elsewhere (by an open handle) lives on.
  ~Key();
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  const std::string& name() const { return name_; }
  Key* parent() const { return parent_; }
  // True once the key was removed from its tree.
  bool deleted() const { return deleted_; }

  Key* FindChild(const std::string& name) const;
  // The subkeys still in the tree, in order.
  size_t ChildCount();
  Key* ChildAt(size_t index);
  bool HasChildren() const { return children_.size() > dead_children_; }

  // Every subkey slot, removed ones included (they read deleted()).
  const std::vector<std::shared_ptr<Key>>& children_for_writing() const { return children_; }

  Value* FindValue(const std::string& name);
  size_t ValueCount() const { return live_values_; }
  // Calls each(value) for every value in order.
  template <typename F>
  void ForEachValue(F each) const {
    for (const auto& v : values_) {
      if (v) each(*v);
    }
  }

 private:
  friend class Tree;
  void Compact();

  std::string name_;  // this level only, as first written
  Key* parent_;
  bool deleted_ = false;
  // Removed subkeys stay in children_ until the next walk by index.
  std::vector<std::shared_ptr<Key>> children_;
  size_t dead_children_ = 0;
  std::unordered_map<std::string, Key*> child_index_;  // by lower-case name
  std::vector<std::optional<Value>> values_;           // an empty slot was removed
  size_t live_values_ = 0;
  std::unordered_map<std::string, size_t> value_index_;  // by lower-case name
};

// The whole registry of one file: its roots by canonical name, in the order
// they first appeared, and every change that adds to it.
class Tree {
 public:
  explicit Tree(size_t max_entries = kMaxEntries) : max_entries_(max_entries) {}

  // The root of that canonical name ("HKEY_CURRENT_USER"), made when missing
  // and create is set.
  Key* Root(const std::string& canonical, bool create);
  const std::vector<std::pair<std::string, std::shared_ptr<Key>>>& roots() const { return roots_; }

  // Follows parts from key; missing levels are made when create is set
  // (*created then tells whether any was). Null when a level is missing, or
  // when the tree is full (errno ENOSPC).
  Key* Descend(Key* from, const std::vector<std::string>& parts, bool create, bool* created);
  // Removes key and its subtree; every key in it reads deleted() from now on.
  void Remove(Key* key);
  // Sets a value. An existing one of that name keeps its place (and, when
  // keep_spelling is set, the spelling of its name). False when the tree is
  // full.
  bool SetValue(Key* key, const Value& value, bool keep_spelling);
  // False when there is no value of that name.
  bool RemoveValue(Key* key, const std::string& name);

  void Clear();
  size_t entries() const { return entries_; }

 private:
  std::vector<std::pair<std::string, std::shared_ptr<Key>>> roots_;
  size_t max_entries_;
  size_t entries_ = 0;
};

// The canonical name of a root as a .reg file spells it ("HKCU" gives
// "HKEY_CURRENT_USER"), or "" when the name is not a root at all.
std::string CanonicalRoot(const std::string& name);

// Splits "a\b\c" into its levels. A leading backslash, an empty level in the
// middle or a line break is refused; one trailing backslash is tolerated.
bool SplitPath(const std::string& path, std::vector<std::string>* parts);

// A name the file can carry: a line break would end its line early.
bool Writable(const std::string& name);

// Reads a whole file's text into tree (which the caller passes empty).
// False with the 1-based line number and a reason on the first fault.
bool Parse(const std::string& text, Tree* tree, size_t* bad_line, std::string* why);

// The file's text for tree. Keys that hold no value but have subkeys are
// left out, as their subkeys' lines make them again: the text is never much
// longer than the one the tree was read from.
std::string Serialize(const Tree& tree);

}  // namespace regedit4
}  // namespace plat
