// HTML reduced to the text a reader sees: tags removed, the head, styles
// and scripts skipped, entities decoded, block elements as line breaks, a
// link as its text. One pass over a bounded UTF-8 text; bad markup gives
// text, never a failure.
#pragma once
#include <string>
#include <string_view>

namespace intake {

std::string HtmlToText(std::string_view html);

// The charset a document names in its <meta> (charset= within its first
// kilobytes), or "" when it names none.
std::string HtmlMetaCharset(std::string_view html);

}  // namespace intake
