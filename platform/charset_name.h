// Charset names as both converters may be given them (see charset.h).
#pragma once
#include <cstddef>
#include <string_view>

namespace plat {

// The longest IANA charset name is 45 characters.
constexpr size_t kCharsetNameMax = 63;

bool PlainCharsetName(std::string_view name);

}  // namespace plat
