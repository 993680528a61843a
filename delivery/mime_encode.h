// The encodings a gateway mail needs for text beyond ASCII: quoted-printable
// for a body the server cannot take as 8-bit, and RFC 2047 encoded words for
// a Subject. Pure functions on UTF-8 texts; nothing here fails.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace delivery {

// RFC 5322's limit on a line, without its CRLF; a longer line cannot go
// as 8bit.
constexpr size_t kMaxLineBytes = 998;
// RFC 2047's limit on one encoded word.
constexpr size_t kMaxEncodedWord = 75;

// Quoted-printable (RFC 2045) with LF line ends and lines of at most 76
// characters; every byte but printable ASCII is escaped, and so is a blank
// at a line's end.
std::string QuotedPrintable(std::string_view text);

// True when no line of text is longer than kMaxLineBytes.
bool LinesFit(std::string_view text);

// text as the value of a header field that unfolds to it: "=?UTF-8?B?...?="
// words of at most kMaxEncodedWord characters, never cutting a character,
// joined by a fold (CRLF and a space), which a reader drops between two
// words. Line breaks in text, with the blanks after them, count as one space.
std::string EncodedWords(std::string_view utf8);

}  // namespace delivery
