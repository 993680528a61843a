// UTF-8, the program's one inner text form: reading code points, checking a
// text, counting and cutting by characters, and a case fold for matching.
// Bytes that are not UTF-8 never pass through: each bad sequence reads as
// U+FFFD. Pure functions; nothing here fails or reads past its input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

constexpr uint32_t kReplacementChar = 0xFFFD;

// The code point at text[*at], moving *at past it. A malformed or cut
// sequence (overlong forms and surrogates included) gives U+FFFD and moves
// on by one byte, so every byte is looked at once.
uint32_t NextCodePoint(std::string_view text, size_t* at);
void AppendUtf8(std::string& out, uint32_t code_point);

bool IsValidUtf8(std::string_view text);
bool IsAscii(std::string_view text);
// The text with every malformed sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view text);
// Bytes of windows-1252 as UTF-8 (its five unassigned bytes as the C1
// controls of the same value, which is what the system converters do).
std::string Cp1252ToUtf8(std::string_view bytes);

// Characters (code points) in a text.
size_t CountChars(std::string_view utf8);
// The byte length of the longest start of text that holds at most chars
// characters: never ends inside a character.
size_t PrefixBytes(std::string_view utf8, size_t chars);
// The largest n <= limit at which text may be cut without splitting a
// character (limit itself when text is shorter).
size_t CharBoundaryAtOrBefore(std::string_view utf8, size_t limit);

// A simple case fold: the code point as a lower-case letter, for Latin,
// Greek, Cyrillic, Armenian and the other bicameral scripts of the Basic
// Multilingual Plane; other code points are returned unchanged.
uint32_t FoldCase(uint32_t code_point);
// Case-insensitive search over UTF-8 (every script): the byte offset in
// text where wanted begins, or npos. An empty wanted is found at 0.
size_t FindNoCase(std::string_view text, std::string_view wanted);

}  // namespace core
