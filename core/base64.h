// Base64 (RFC 4648): the standard alphabet with padding, for SASL logins,
// and the URL-safe one without padding, for PKCE challenges and the parts of
// a JSON web token. Decoding is strict: a text that is not Base64 gives false
// and no partial result.
#pragma once
#include <string>

namespace core {

std::string Base64Encode(const std::string& data);
// Blanks and line breaks are skipped; padding is optional at the end only.
bool Base64Decode(const std::string& text, std::string* out);

std::string Base64UrlEncode(const std::string& data);
bool Base64UrlDecode(const std::string& text, std::string* out);

}  // namespace core
