// ASCII letter case, the one rule by which the program compares names,
// commands and replies (the letters A-Z only, whatever the locale). Pure
// functions; nothing here fails.
#pragma once
#include <cstddef>
#include <string>

namespace plat {

constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The value of a hexadecimal digit in either case, or -1.
constexpr int AsciiHexValue(char c) {
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                  : -1;
}

// True when name ends in ending, letter case aside (a file's extension).
inline bool AsciiEndsWith(const std::string& name, const std::string& ending) {
  if (name.size() < ending.size()) return false;
  const size_t at = name.size() - ending.size();
  for (size_t i = 0; i < ending.size(); ++i) {
    if (AsciiLower(name[at + i]) != AsciiLower(ending[i])) return false;
  }
  return true;
}

}  // namespace plat
