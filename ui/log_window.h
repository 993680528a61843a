// The log window: a child control that draws the event log as coloured rows
// straight from the log's store, refreshes once a second, scrolls by bars,
// wheel and keys, and copies its lines to the clipboard as plain text.
// Creation failures are reported to the event log and return no window.
#pragma once
#include <windows.h>

namespace ui {

HWND LogWindowCreate(HINSTANCE instance, HWND parent);
// The character set the log font asks for on a system of this language.
BYTE LogCharsetFor(LANGID language);

}  // namespace ui
