// Mail header fields as RFC 5322, 2045, 2047 and 2231 write them: fields
// unfolded and found by name without regard to case, encoded words decoded
// into UTF-8, Content-Type and Content-Disposition split into their value
// and parameters. Works on bounded texts the caller holds; bad input gives
// less, never more than was there.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace intake {

// The fields of one header block, each unfolded (its line breaks removed).
class MailHeader {
 public:
  explicit MailHeader(std::string_view block);
  // The value of the first field of that name (letter case aside), blanks
  // around it cut; nullptr when there is none.
  const std::string* Find(std::string_view name) const;

 private:
  struct Field {
    std::string name;
    std::string value;
  };
  std::vector<Field> fields_;
};

// The header block and the body of an entity (a message or a part): the
// header ends at the first empty line; without one, all of it is header.
struct EntityText {
  std::string_view header;
  std::string_view body;
  bool has_body = false;
};
EntityText SplitEntity(std::string_view text);

// A field value with its encoded words (=?charset?B|Q?...?=) decoded, each in
// its own charset, adjacent ones joined without the blanks between them;
// text outside encoded words is read as undeclared text. Always UTF-8.
std::string DecodeHeaderText(std::string_view value);

// An address field with its encoded words and quoted strings blanked out
// (each byte of them a space), so that only its addresses keep brackets.
std::string WithoutNames(std::string_view value);

// A Content-Type or Content-Disposition value: its value in small letters
// ("text/plain", "attachment") and its parameters; RFC 2231 parameters
// (name*=charset'lang'%xx, continuations name*0, name*1*) are joined and
// decoded into UTF-8, others are taken as written (quotes and escapes
// removed). Parameter names are small letters.
struct MimeValue {
  std::string value;
  struct Parameter {
    std::string name;
    std::string text;
  };
  std::vector<Parameter> parameters;
  const std::string* Get(std::string_view name) const;
};
MimeValue ParseMimeValue(std::string_view field);

}  // namespace intake
