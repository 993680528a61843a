// Fixed-size text buffers: every copy into one is cut to fit and always
// zero-terminated, so no text from outside can run past a field.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace core {

// Copies at most size - 1 bytes of src (up to its zero) and terminates.
void CopyText(char* dst, size_t size, const char* src);
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  CopyText(dst, N, src);
}

// snprintf that never fails: the output is cut to size - 1 characters.
// Returns true when nothing was cut.
bool FormatText(char* dst, size_t size, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
bool FormatTextV(char* dst, size_t size, const char* format, va_list args)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 0)))
#endif
    ;

// ASCII-only case-insensitive comparisons (the system's own rule for names).
bool EqualNoCase(const char* a, const char* b);
bool StartsWithNoCase(const char* text, const char* prefix);
// A text from a peer as a log line may show it: line breaks, terminal
// escapes and other control bytes become spaces, trailing blanks are cut.
// Controls are the C0 bytes, DEL, the C1 bytes 0x80-0x9F that are not part
// of a UTF-8 character, and the UTF-8 forms of U+0080-U+009F (one space for
// the two bytes); other UTF-8 characters and 8-bit bytes stay.
void MakePrintable(char* text);
// The same without cutting trailing blanks: for a line as it is logged.
void BlankControls(char* text);

// Case-insensitive (ASCII letters) substring search: the first place in text
// where wanted begins, or nullptr when absent.
const char* ContainsText(const char* text, const char* wanted);

}  // namespace core
