// The shared check of a charset name before it reaches a converter: only
// the characters IANA names use, so a name from a mail can never carry
// converter options ("//TRANSLIT") or run on without end.
#include "platform/charset_name.h"

namespace plat {

bool PlainCharsetName(std::string_view name) {
  if (name.empty() || name.size() > kCharsetNameMax) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

}  // namespace plat
