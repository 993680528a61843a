// Fuzzes the IMAP response parser: the input is one response's bytes, its
// literals inline. Whatever it holds, parsing must stay inside the input,
// nest no deeper than its bound, and a BODYSTRUCTURE it yields must give a
// text part (or none) and a header for it without a fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "intake/imap_response.h"
#include "intake/imap_structure.h"

namespace {

int Depth(const intake::imap::Value& v) {
  int deepest = 0;
  for (const auto& item : v.items) {
    int d = Depth(item);
    if (d > deepest) deepest = d;
  }
  return v.IsList() ? deepest + 1 : deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  intake::imap::Response r;
  std::string error;
  if (!intake::imap::ParseResponse(bytes, &r, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const auto& v : r.data) {
    if (Depth(v) > intake::imap::kMaxNesting + 1) std::abort();
  }
  if (const intake::imap::Value* s = intake::imap::FetchItem(r, "BODYSTRUCTURE")) {
    intake::imap::TextPart part;
    if (intake::imap::FindTextPart(*s, &part)) {
      if (part.section.empty()) std::abort();
      const intake::imap::Value* h = intake::imap::FetchItem(r, "BODY[HEADER]");
      std::string header = intake::imap::HeaderForPart(h != nullptr ? h->text : "", part);
      // The part's fields cannot start header lines of their own.
      if (part.type.find('\n') != std::string::npos ||
          part.encoding.find('\n') != std::string::npos ||
          part.params.find('\n') != std::string::npos) {
        std::abort();
      }
    }
  }
  return 0;
}
