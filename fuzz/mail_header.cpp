// Fuzz target for the header decoder: any bytes as a header block, its
// fields unfolded, each value decoded from encoded words (RFC 2047) and
// read as MIME parameters (RFC 2231). Every text that comes out is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "intake/mime_header.h"

namespace {

void CheckUtf8(const std::string& text) {
  if (!core::IsValidUtf8(text)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  CheckUtf8(intake::DecodeHeaderText(input));
  intake::MailHeader header(input);
  for (const char* name : {"Subject", "From", "To", "Content-Type", "Content-Disposition"}) {
    const std::string* value = header.Find(name);
    if (value == nullptr) continue;
    CheckUtf8(intake::DecodeHeaderText(*value));
    const std::string masked = intake::WithoutNames(*value);
    if (masked.size() != value->size()) abort();
    const intake::MimeValue mime = intake::ParseMimeValue(*value);
    for (const auto& p : mime.parameters) {
      if (p.name != "boundary") CheckUtf8(p.text);
    }
  }
  return 0;
}
