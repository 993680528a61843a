// Charset conversion through glibc's iconv: a sequence iconv refuses
// (EILSEQ) or a cut one at the end (EINVAL) becomes U+FFFD, and the
// conversion goes on after it.
#include <errno.h>
#include <iconv.h>

#include <string>

#include "platform/charset.h"
#include "platform/charset_name.h"

namespace plat {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

}  // namespace

bool ConvertToUtf8(std::string_view charset, std::string_view bytes, std::string* out) {
  if (!PlainCharsetName(charset)) return false;
  const std::string name(charset);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  result.reserve(bytes.size() + bytes.size() / 2);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buffer[4096];
  for (;;) {
    char* o = buffer;
    size_t o_left = sizeof buffer;
    const size_t r = in_left > 0 ? iconv(cd, &in, &in_left, &o, &o_left)
                                 : iconv(cd, nullptr, nullptr, &o, &o_left);  // shift state
    const int error = errno;
    result.append(buffer, static_cast<size_t>(o - buffer));
    if (r != static_cast<size_t>(-1)) {
      if (in_left == 0 && o == buffer) break;
      continue;
    }
    if (error == E2BIG) continue;
    result += kReplacement;
    if (error == EILSEQ && in_left > 0) {
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    break;  // EINVAL: the input ends inside a sequence
  }
  iconv_close(cd);
  *out = std::move(result);
  return true;
}

std::string SystemTextToUtf8(std::string_view bytes) {
  std::string out;
  // Valid UTF-8 passes iconv unchanged; anything else is the 8-bit text
  // of an older configuration.
  iconv_t cd = iconv_open("UTF-8", "UTF-8");
  bool valid = false;
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    out.resize(bytes.size());
    char* o = out.data();
    size_t o_left = out.size();
    valid = iconv(cd, &in, &in_left, &o, &o_left) != static_cast<size_t>(-1) && in_left == 0;
    iconv_close(cd);
  }
  if (valid) return std::string(bytes);
  if (!ConvertToUtf8("WINDOWS-1252", bytes, &out)) out.assign(bytes);
  return out;
}

}  // namespace plat
