// Text from outside as UTF-8: a mail part in its declared charset, a text
// whose charset nobody declared, a spool file of an older version. UTF-8
// and windows-1252 are read here, the same on every system; every other
// charset by the system's converter (platform/charset.h). The result is
// always valid UTF-8: what cannot be read becomes U+FFFD.
#pragma once
#include <string>
#include <string_view>

namespace core {

// bytes in the declared charset (empty when none was declared). Undeclared
// text, US-ASCII text carrying 8-bit bytes and text in a charset the system
// does not know are read as UTF-8 when they are valid UTF-8, else as
// windows-1252. ISO-8859-1 is read as windows-1252, its superset, as mail
// programs label windows-1252 text that way.
std::string TextToUtf8(std::string_view charset, std::string_view bytes);

// The undeclared rule alone: UTF-8 when valid, else windows-1252.
std::string UndeclaredToUtf8(std::string_view bytes);

}  // namespace core
