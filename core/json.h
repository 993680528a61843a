// The members of one JSON object (RFC 8259), as token endpoints and mail
// servers send them: strings unescaped to UTF-8, numbers and the literals
// as their text, nested values only skipped over. Bounded in depth and
// size; a text that is not one whole object gives false, never a crash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace core {

// Texts longer than this are not read (a token response is a few KB).
constexpr size_t kJsonTextMax = 256 * 1024;
// Objects and arrays nested deeper than this are not read.
constexpr int kJsonDepthMax = 32;

enum class JsonKind { kString, kNumber, kBool, kNull, kNested };

struct JsonMember {
  JsonKind kind = JsonKind::kNull;
  std::string text;  // the string, the number's digits, "true"/"false"
};

// A member named twice keeps its last value, as most readers do.
using JsonObject = std::map<std::string, JsonMember>;

bool ParseJsonObject(const std::string& text, JsonObject* out);

// The JSON string whose opening quote is at text[*at], unescaped to UTF-8;
// *at moves past its closing quote. False when it is not one whole string.
bool ReadJsonString(const std::string& text, size_t* at, std::string* out);

// A string member, or "" when it is missing or of another kind.
std::string JsonString(const JsonObject& object, const char* name);
// A number member (or a string of digits, as some servers send
// "expires_in") that fits 64 bits, without a fraction; false otherwise.
bool JsonInteger(const JsonObject& object, const char* name, int64_t* value);

}  // namespace core
