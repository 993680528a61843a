// IMAP server responses: one response read whole from the connection (its
// line and every literal in it, each bounded before a byte of it is taken),
// and its bytes parsed into tagged, untagged or continuation form with the
// data as a tree of atoms, strings, NILs and lists. Nothing here trusts a
// length or a nesting the server announces; a response that breaks a bound
// or the grammar is an error, never a crash or a wait beyond the reader's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_reader.h"

namespace intake::imap {

// Lists inside lists (a BODYSTRUCTURE of deeply nested MIME parts, or a
// server that opens parentheses without end).
constexpr int kMaxNesting = 64;

struct Value {
  enum Kind : uint8_t { kAtom, kString, kNil, kList };
  Kind kind = kAtom;
  std::string text;          // an atom's or a string's bytes
  std::vector<Value> items;  // a list's values

  bool IsList() const { return kind == kList; }
  bool IsString() const { return kind == kString; }
  // An atom or a string: what a field of a structure holds.
  bool HasText() const { return kind == kAtom || kind == kString; }
  // The text compared without regard to case ("TEXT", "text").
  bool Is(const char* word) const;
  // The text as an unsigned decimal number (nz-number, number); false when
  // it is not one or passes 32 bits.
  bool Number(uint32_t* out) const;
};

struct Response {
  enum Kind : uint8_t { kUntagged, kTagged, kContinuation };
  Kind kind = kUntagged;
  std::string tag;      // a tagged response's tag
  std::string word;     // upper case: "OK", "NO", "BAD", "BYE", "PREAUTH",
                        // "CAPABILITY", "EXISTS", "FETCH", "SEARCH", ...
  uint32_t number = 0;  // "* 23 EXISTS": 23
  bool has_number = false;
  // A status response's code in brackets ("[UIDVALIDITY 3]": UIDVALIDITY,
  // 3), and its human text.
  std::vector<Value> code;
  std::string text;
  // The values after the word of a data response (CAPABILITY's names, a
  // FETCH's list, SEARCH's numbers).
  std::vector<Value> data;

  bool IsStatus() const;
  bool Ok() const { return word == "OK"; }
};

// Parses the bytes of one whole response (its literals inline as the
// server sent them, "{5}\r\nhello", without the final CRLF). False, with
// *error saying what was wrong, when they break the grammar.
bool ParseResponse(std::string_view bytes, Response* out, std::string* error);

enum class ReadResult {
  kOk,
  kLost,         // the connection failed or ended, or the reader's budget ran out
  kTooLong,      // the response passed max_bytes
  kHugeLiteral,  // a literal announced larger than what may still come
  kBadSyntax,    // the response broke the grammar (*error says how)
};

// Reads one response from reader: line by line, a literal ("{n}" at a
// line's end) taken as n raw bytes when n fits in what is left of
// max_bytes, then parsed. The reader's own budget (time, bytes) bounds the
// waits; *error says what broke for kBadSyntax and kHugeLiteral.
ReadResult ReadResponse(core::LineReader& reader, size_t max_bytes, Response* out,
                        std::string* error);

// A value of a FETCH response's list: the item named name ("UID",
// "BODYSTRUCTURE", "BODY[HEADER]") or nullptr.
const Value* FetchItem(const Response& fetch, std::string_view name);

}  // namespace intake::imap
