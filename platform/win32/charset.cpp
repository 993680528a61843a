// Charset conversion through the Windows code pages: the IANA name picks a
// code page, MultiByteToWideChar reads the bytes and WideCharToMultiByte
// writes them as UTF-8. The single-byte code pages map every byte; for the
// others the system puts its own replacement where a sequence is bad.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/ascii.h"
#include "platform/charset.h"
#include "platform/charset_name.h"

namespace plat {
namespace {

struct CodePage {
  const char* name;
  UINT page;
};

// IANA names and the aliases mail writes, with their code pages.
const CodePage kCodePages[] = {
    {"utf-8", 65001},
    {"utf8", 65001},
    {"us-ascii", 20127},
    {"ascii", 20127},
    {"ansi_x3.4-1968", 20127},
    {"iso-8859-1", 28591},
    {"latin1", 28591},
    {"iso-8859-2", 28592},
    {"latin2", 28592},
    {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},
    {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},
    {"iso-8859-8-i", 38598},
    {"iso-8859-9", 28599},
    {"iso-8859-11", 874},
    {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},
    {"latin-9", 28605},
    {"windows-874", 874},
    {"tis-620", 874},
    {"cp874", 874},
    {"windows-1250", 1250},
    {"windows-1251", 1251},
    {"windows-1252", 1252},
    {"windows-1253", 1253},
    {"windows-1254", 1254},
    {"windows-1255", 1255},
    {"windows-1256", 1256},
    {"windows-1257", 1257},
    {"windows-1258", 1258},
    {"cp1250", 1250},
    {"cp1251", 1251},
    {"cp1252", 1252},
    {"cp1253", 1253},
    {"cp1254", 1254},
    {"cp1255", 1255},
    {"cp1256", 1256},
    {"cp1257", 1257},
    {"cp1258", 1258},
    {"koi8-r", 20866},
    {"koi8-u", 21866},
    {"ibm866", 866},
    {"cp866", 866},
    {"ibm850", 850},
    {"cp850", 850},
    {"ibm437", 437},
    {"cp437", 437},
    {"macintosh", 10000},
    {"shift_jis", 932},
    {"shift-jis", 932},
    {"sjis", 932},
    {"windows-31j", 932},
    {"cp932", 932},
    {"euc-jp", 20932},
    {"iso-2022-jp", 50220},
    {"gb2312", 936},
    {"gbk", 936},
    {"cp936", 936},
    {"euc-cn", 936},
    {"x-gbk", 936},
    {"gb18030", 54936},
    {"big5", 950},
    {"big5-hkscs", 950},
    {"cp950", 950},
    {"euc-kr", 949},
    {"ks_c_5601-1987", 949},
    {"cp949", 949},
    {"iso-2022-kr", 50225},
    {"utf-7", 65000},
    {"hz-gb-2312", 52936},
};

bool SameName(std::string_view a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != b[i]) return false;
  }
  return true;
}

UINT PageOf(std::string_view name) {
  for (const CodePage& c : kCodePages) {
    if (SameName(name, c.name)) return c.page;
  }
  return 0;
}

bool WideToUtf8(const std::wstring& wide, std::string* out) {
  if (wide.empty()) {
    out->clear();
    return true;
  }
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  if (n <= 0) return false;
  std::string result(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &result[0], n,
                      nullptr, nullptr);
  *out = std::move(result);
  return true;
}

// The characters of a double-byte code page one by one, each read
// strictly, so that a bad sequence becomes U+FFFD as on every other way in.
std::wstring DoubleByteStrictly(UINT page, std::string_view bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<BYTE>(bytes[i]);
    const size_t len = IsDBCSLeadByteEx(page, lead) && i + 1 < bytes.size() ? 2 : 1;
    wchar_t one[2];
    const int n = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data() + i,
                                      static_cast<int>(len), one, 2);
    if (n > 0) {
      wide.append(one, static_cast<size_t>(n));
    } else {
      wide += static_cast<wchar_t>(0xFFFD);
    }
    i += len;
  }
  return wide;
}

bool PageToUtf8(UINT page, std::string_view bytes, std::string* out) {
  if (bytes.empty()) {
    out->clear();
    return true;
  }
  if (bytes.size() > 0x7FFFFFFF) return false;
  const int size = static_cast<int>(bytes.size());
  // Code pages read with flags 0 only (UTF-7 and the stateful ones) cannot
  // be read strictly; the system's reading stands for them.
  const bool strict_ok = page < 50000 || page == 54936 || page == 65001;
  const DWORD flags = strict_ok ? MB_ERR_INVALID_CHARS : 0;
  int n = MultiByteToWideChar(page, flags, bytes.data(), size, nullptr, 0);
  if (n > 0) {
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(page, flags, bytes.data(), size, &wide[0], n);
    return WideToUtf8(wide, out);
  }
  if (!strict_ok) return false;
  CPINFO info;
  if (GetCPInfo(page, &info) && info.MaxCharSize == 2) {
    return WideToUtf8(DoubleByteStrictly(page, bytes), out);
  }
  n = MultiByteToWideChar(page, 0, bytes.data(), size, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(page, 0, bytes.data(), size, &wide[0], n);
  return WideToUtf8(wide, out);
}

}  // namespace

bool ConvertToUtf8(std::string_view charset, std::string_view bytes, std::string* out) {
  if (!PlainCharsetName(charset)) return false;
  const UINT page = PageOf(charset);
  if (page == 0 || !IsValidCodePage(page)) return false;
  return PageToUtf8(page, bytes, out);
}

std::string SystemTextToUtf8(std::string_view bytes) {
  std::string out;
  if (bytes.empty()) return out;
  // Valid UTF-8 stays as it is (a value written by a newer version).
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, 0) > 0) {
    return std::string(bytes);
  }
  if (!PageToUtf8(CP_ACP, bytes, &out)) out.assign(bytes);
  return out;
}

}  // namespace plat
