// IMAP responses: the reader gathers a response's bytes (its lines and the
// literals between them), checking each literal's announced length against
// what the response may still bring before it takes a byte of it; the
// parser walks the bytes once, with the nesting of lists bounded.
#include "intake/imap_response.h"

#include <cctype>
#include <cstring>

namespace intake::imap {

namespace {

constexpr size_t kChunk = 4096;

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Characters an atom may not hold (atom-specials less "]" and "[", which
// section names use, handled by the scanner).
bool AtomChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return false;
  return c != '(' && c != ')' && c != '{' && c != '"';
}

class Parser {
 public:
  explicit Parser(std::string_view bytes) : s_(bytes) {}

  bool AtEnd() const { return pos_ >= s_.size(); }
  std::string error;

  bool Space() {
    if (pos_ < s_.size() && s_[pos_] == ' ') {
      ++pos_;
      return true;
    }
    return false;
  }

  // One token up to the next space (tag, word, number).
  std::string_view Word() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] != ' ') ++pos_;
    return s_.substr(start, pos_ - start);
  }

  std::string_view Rest() {
    std::string_view r = s_.substr(pos_);
    pos_ = s_.size();
    return r;
  }

  bool Peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

  // Values separated by single spaces until the end, or until close when
  // given.
  bool Values(std::vector<Value>* out, char close, int depth) {
    for (;;) {
      while (Space()) {
      }
      if (AtEnd()) {
        if (close == '\0') return true;
        return Fail("a list is not closed");
      }
      if (close != '\0' && s_[pos_] == close) {
        ++pos_;
        return true;
      }
      Value v;
      if (!OneValue(&v, depth)) return false;
      out->push_back(std::move(v));
    }
  }

 private:
  bool Fail(const char* what) {
    if (error.empty()) error = what;
    return false;
  }

  bool OneValue(Value* v, int depth) {
    char c = s_[pos_];
    if (c == '(') {
      if (depth >= kMaxNesting) return Fail("lists are nested too deeply");
      ++pos_;
      v->kind = Value::kList;
      return Values(&v->items, ')', depth + 1);
    }
    if (c == ')') return Fail("a list is closed that was not opened");
    if (c == '"') return Quoted(v);
    if (c == '{') return Literal(v);
    return Atom(v);
  }

  bool Quoted(Value* v) {
    v->kind = Value::kString;
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ >= s_.size()) break;
        c = s_[pos_++];
      }
      if (c == '\r' || c == '\n') return Fail("a quoted string holds a line break");
      v->text.push_back(c);
    }
    return Fail("a quoted string is not closed");
  }

  bool Literal(Value* v) {
    v->kind = Value::kString;
    size_t close = s_.find('}', pos_);
    if (close == std::string_view::npos) return Fail("a literal's length is not closed");
    std::string_view digits = s_.substr(pos_ + 1, close - pos_ - 1);
    if (!digits.empty() && (digits.back() == '+' || digits.back() == '-')) digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 10) return Fail("a literal's length is not a number");
    uint64_t n = 0;
    for (char d : digits) {
      if (d < '0' || d > '9') return Fail("a literal's length is not a number");
      n = n * 10 + static_cast<uint64_t>(d - '0');
    }
    pos_ = close + 1;
    if (s_.substr(pos_, 2) != "\r\n") return Fail("a literal's length does not end its line");
    pos_ += 2;
    if (n > s_.size() - pos_) return Fail("a literal is shorter than announced");
    v->text.assign(s_.substr(pos_, static_cast<size_t>(n)));
    pos_ += static_cast<size_t>(n);
    return true;
  }

  bool Atom(Value* v) {
    size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '[') {
        // A section name ("BODY[HEADER.FIELDS (MESSAGE-ID)]") runs to its
        // bracket, spaces and parentheses inside included.
        size_t close = s_.find(']', pos_);
        if (close == std::string_view::npos) return Fail("a section name is not closed");
        pos_ = close + 1;
        continue;
      }
      if (!AtomChar(c)) break;
      ++pos_;
    }
    if (pos_ == start) return Fail("an atom is empty");
    v->text.assign(s_.substr(start, pos_ - start));
    v->kind = EqualNoCase(v->text, "NIL") ? Value::kNil : Value::kAtom;
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

bool IsStatusWord(const std::string& w) {
  return w == "OK" || w == "NO" || w == "BAD" || w == "BYE" || w == "PREAUTH";
}

// "[CODE args] text" after a status word.
bool StatusRest(Parser& p, Response* out) {
  std::string_view rest = p.Rest();
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      out->text.assign(rest);
      return true;
    }
    Parser code(rest.substr(1, close - 1));
    if (!code.Values(&out->code, '\0', 0)) {
      // A code this reader cannot take apart is text like any other: the
      // status itself is what counts.
      out->code.clear();
    }
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  out->text.assign(rest);
  return true;
}

// The literal length a line announces at its end ("{123}"), or -1.
int64_t AnnouncedLiteral(const std::string& bytes, size_t line_start) {
  if (bytes.size() < line_start + 3 || bytes.back() != '}') return -1;
  size_t open = bytes.rfind('{');
  if (open == std::string::npos || open < line_start) return -1;
  size_t end = bytes.size() - 1;
  if (end > open + 1 && (bytes[end - 1] == '+' || bytes[end - 1] == '-')) --end;
  if (end == open + 1 || end - open - 1 > 19) return -1;
  uint64_t n = 0;
  for (size_t i = open + 1; i < end; ++i) {
    char d = bytes[i];
    if (d < '0' || d > '9') return -1;
    n = n * 10 + static_cast<uint64_t>(d - '0');
    if (n > (1ull << 62)) return INT64_MAX;
  }
  return static_cast<int64_t>(n);
}

}  // namespace

bool Value::Is(const char* word) const {
  return HasText() && EqualNoCase(text, word);
}

bool Value::Number(uint32_t* out) const {
  if (kind != kAtom || text.empty() || text.size() > 10) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

bool Response::IsStatus() const {
  return IsStatusWord(word);
}

bool ParseResponse(std::string_view bytes, Response* out, std::string* error) {
  *out = Response{};
  Parser p(bytes);
  if (bytes.empty()) {
    *error = "an empty line";
    return false;
  }
  if (bytes.front() == '+') {
    out->kind = Response::kContinuation;
    p.Word();
    p.Space();
    out->text.assign(p.Rest());
    return true;
  }
  std::string_view tag = p.Word();
  if (tag == "*") {
    out->kind = Response::kUntagged;
  } else {
    out->kind = Response::kTagged;
    out->tag.assign(tag);
  }
  if (!p.Space()) {
    *error = "a response without a word";
    return false;
  }
  std::string_view first = p.Word();
  if (out->kind == Response::kUntagged && !first.empty() &&
      std::isdigit(static_cast<unsigned char>(first.front()))) {
    Value n;
    n.text.assign(first);
    if (!n.Number(&out->number)) {
      *error = "a message number out of range";
      return false;
    }
    out->has_number = true;
    if (!p.Space()) {
      *error = "a number without a word";
      return false;
    }
    first = p.Word();
  }
  out->word = Upper(first);
  if (out->word.empty()) {
    *error = "a response without a word";
    return false;
  }
  p.Space();
  if (out->IsStatus()) return StatusRest(p, out);
  if (out->kind == Response::kTagged) {
    *error = "a tagged response that is not a status";
    return false;
  }
  if (!p.Values(&out->data, '\0', 0)) {
    *error = p.error;
    return false;
  }
  return true;
}

ReadResult ReadResponse(core::LineReader& reader, size_t max_bytes, Response* out,
                        std::string* error) {
  std::string bytes;
  size_t line_start = 0;
  char chunk[kChunk];
  for (;;) {
    bool whole = reader.ReadLine(chunk, sizeof chunk);
    size_t n = std::strlen(chunk);
    if (!whole && n + 1 != sizeof chunk) return ReadResult::kLost;
    if (bytes.size() + n > max_bytes) return ReadResult::kTooLong;
    bytes.append(chunk, n);
    if (!whole) continue;  // the line goes on in the next chunk
    // A carriage return that came as the last byte of a full chunk.
    if (bytes.size() > line_start && bytes.back() == '\r') bytes.pop_back();
    int64_t literal = AnnouncedLiteral(bytes, line_start);
    if (literal < 0) break;
    // The length is judged before a byte of the literal is read, so a
    // server announcing gigabytes never gets to send them.
    uint64_t room = max_bytes - bytes.size();
    if (static_cast<uint64_t>(literal) + 2 > room) {
      *error = "the server announced a literal of " + std::to_string(literal) + " bytes";
      return ReadResult::kHugeLiteral;
    }
    bytes.append("\r\n");
    size_t want = static_cast<size_t>(literal);
    size_t at = bytes.size();
    bytes.resize(at + want);
    while (want > 0) {
      int got = reader.Receive(&bytes[at], want < kChunk ? static_cast<int>(want) : kChunk);
      if (got <= 0) return ReadResult::kLost;
      at += static_cast<size_t>(got);
      want -= static_cast<size_t>(got);
    }
    line_start = bytes.size();
  }
  if (!ParseResponse(bytes, out, error)) return ReadResult::kBadSyntax;
  return ReadResult::kOk;
}

const Value* FetchItem(const Response& fetch, std::string_view name) {
  if (fetch.data.empty() || !fetch.data[0].IsList()) return nullptr;
  const std::vector<Value>& items = fetch.data[0].items;
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    std::string_view key = items[i].text;
    // A partial fetch answers with its origin: "BODY[TEXT]<0>".
    if (!key.empty() && key.back() == '>') {
      size_t lt = key.rfind('<');
      if (lt != std::string_view::npos) key = key.substr(0, lt);
    }
    if (items[i].kind == Value::kAtom && EqualNoCase(key, name)) return &items[i + 1];
  }
  return nullptr;
}

}  // namespace intake::imap
