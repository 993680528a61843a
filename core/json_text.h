// The little JSON the HTTP providers need: a text written as a JSON string,
// and one named value read back out of an answer. The reader never
// recurses and never reads past the text; an answer that is not JSON, or
// lacks the name, gives false.
#pragma once
#include <cstddef>
#include <string>

namespace core {

// utf8 as a quoted JSON string: quote, backslash and control characters
// escaped; bytes that are not UTF-8 become U+FFFD, so the result is always
// valid JSON whatever the text held.
std::string JsonQuote(const std::string& utf8);

// The value of the first member called name anywhere in json (at any
// depth, in document order): a string decoded to UTF-8 (\u escapes and
// surrogate pairs included), a number, true, false or null as written.
// False when there is none, the value is an object or array, or the text
// breaks off inside it.
bool JsonField(const std::string& json, const std::string& name, std::string* value);

// The text as the form encoding (application/x-www-form-urlencoded) and a
// URL's query take it: letters, digits and "-._~" stay, every other byte is
// %XX; a blank is "+" in a form and "%20" in a query.
std::string FormEscape(const std::string& text);
std::string QueryEscape(const std::string& text);

}  // namespace core
