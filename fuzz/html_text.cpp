// Fuzz target for the HTML reduction: any bytes as a document. The text is
// UTF-8, and no markup, entity or bad byte can make it grow past three
// bytes for each byte read (a bad byte becomes the three of U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "intake/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string text = intake::HtmlToText(html);
  if (!core::IsValidUtf8(text)) abort();
  if (text.size() > 3 * size) abort();
  const std::string charset = intake::HtmlMetaCharset(html);
  if (charset.size() > size) abort();
  return 0;
}
