// The log's text on its way to the screen and the clipboard. The event log
// holds UTF-8; the window draws and copies UTF-16, so every script shows as
// it is. A broken UTF-8 sequence becomes U+FFFD, never raw bytes.
#pragma once
#include <windows.h>

#include <string>

namespace ui {

// The UTF-8 text of a log line (at most length bytes, up to its first zero)
// in UTF-16.
std::wstring WideText(const char* utf8, size_t length);

// The pixel width of a log line's UTF-8 text in the font of dc.
int TextWidth(HDC dc, const char* utf8, size_t length);

// Puts the text on the clipboard, which the caller has opened and emptied:
// as CF_UNICODETEXT and, for programs that read only 8-bit text, in the
// ANSI code page as CF_TEXT. False when neither could be placed.
bool PutOnClipboard(const std::wstring& text);

}  // namespace ui
