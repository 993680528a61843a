// The message parser: To, From, Subject and Date from the message header,
// decoded (RFC 2047) into UTF-8, and the text a reader would see: the plain
// text of a multipart/alternative, HTML reduced to text, format=flowed
// unflowed, the text of a forwarded message/rfc822 when the message has
// none of its own, or else the names of its attachments ("[scan.pdf]").
// Never fails and never reads past the text it is given; bad input gives
// less.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "intake/message.h"

namespace intake {

// Parts nested deeper than this are not looked into.
constexpr int kMaxDepth = 15;
// The most attachments a message without text names.
constexpr size_t kMaxNamedAttachments = 10;

// message must be cleared by the caller.
void ParseMessage(std::string_view text, ParsedMessage& message);
// The same over a zero-terminated text, from the given nesting depth (a
// depth of kMaxDepth or more gives nothing).
void ParseMessage(char* text, ParsedMessage& message, int depth = 0);

// In-place decoders of a zero-terminated text.
void DecodeQuotedPrintable(char* text);
void DecodeBase64(char* text);

// RFC 3676: flowed lines (ending in a space) joined with the next line of
// the same quote depth; with delete_space the space goes too. Space-stuffing
// is undone; the signature line "-- " is never flowed.
std::string Unflow(std::string_view text, bool delete_space);

}  // namespace intake
