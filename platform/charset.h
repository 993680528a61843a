// Charset conversion to UTF-8 by the system's own converters: the code
// pages of Windows (MultiByteToWideChar by the code page of the IANA name)
// and glibc's iconv. A sequence the converter cannot read becomes U+FFFD
// (Windows: its own replacement for the double-byte code pages); nothing
// here throws or reads past its input.
#pragma once
#include <string>
#include <string_view>

namespace plat {

// bytes in charset (an IANA name or alias, letter case aside) as UTF-8 into
// *out. False, with *out untouched, when the system knows no such charset
// (or the name holds anything but letters, digits and "-_.:").
bool ConvertToUtf8(std::string_view charset, std::string_view bytes, std::string* out);

// A text typed into the program's dialogs, in the system's ANSI code page
// (Windows), as UTF-8. Off Windows texts are UTF-8 already; bytes that are
// not are read as windows-1252.
std::string SystemTextToUtf8(std::string_view bytes);

}  // namespace plat
