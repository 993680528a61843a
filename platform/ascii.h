// ASCII letter case, the one rule by which the program compares names,
// commands and replies (the letters A-Z only, whatever the locale). Pure
// functions; nothing here fails.
#pragma once

namespace plat {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace plat
