// The message parser: picks To, From, Subject and Date out of a message head
// and finds its first plain-text body, decoded and folded to ASCII. Works in
// place on the text; never fails, never reads past the text's zero.
#pragma once
#include <cstddef>

#include "intake/message.h"

namespace intake {

constexpr int kMaxDepth = 15;

// text is changed in place; message must be cleared by the caller.
void ParseMessage(char* text, ParsedMessage& message, int depth = 0);
// In-place decoders of a zero-terminated text.
void DecodeQuotedPrintable(char* text);
void DecodeBase64(char* text);

// Charset folding: the text is mapped byte by byte through the table of
// charset ("iso-8859-1", "iso-8859-2", "windows-1250"; case ignored); any
// other name leaves it unchanged.
void FoldCharset(char* text, const char* charset);

}  // namespace intake
