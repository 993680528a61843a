// UTF-8 to UTF-16 with the system's converter, and the two clipboard
// formats of a copied text.
#include "ui/log_text.h"

#include <cstring>

namespace ui {

namespace {

// A block of global memory holding size bytes from data, for the clipboard
// (which owns it once it is placed); nullptr without memory.
HGLOBAL Block(const void* data, size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, size);
  if (memory == nullptr) return nullptr;
  void* out = GlobalLock(memory);
  if (out == nullptr) {
    GlobalFree(memory);
    return nullptr;
  }
  std::memcpy(out, data, size);
  GlobalUnlock(memory);
  return memory;
}

bool Place(UINT format, HGLOBAL memory) {
  if (memory == nullptr) return false;
  if (SetClipboardData(format, memory) != nullptr) return true;
  GlobalFree(memory);
  return false;
}

}  // namespace

std::wstring WideText(const char* utf8, size_t length) {
  const int bytes = static_cast<int>(strnlen(utf8, length));
  if (bytes == 0) return std::wstring();
  const int chars = MultiByteToWideChar(CP_UTF8, 0, utf8, bytes, nullptr, 0);
  if (chars <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(chars), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, bytes, &wide[0], chars);
  return wide;
}

int TextWidth(HDC dc, const char* utf8, size_t length) {
  const std::wstring text = WideText(utf8, length);
  SIZE size{};
  if (text.empty() ||
      !GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size)) {
    return 0;
  }
  return size.cx;
}

bool PutOnClipboard(const std::wstring& text) {
  const bool wide = Place(CF_UNICODETEXT, Block(text.c_str(), (text.size() + 1) * sizeof(wchar_t)));
  // Characters the code page lacks become its default character.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  bool ansi = false;
  if (bytes > 0) {
    std::string narrow(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &narrow[0], bytes, nullptr, nullptr);
    ansi = Place(CF_TEXT, Block(narrow.c_str(), narrow.size()));
  }
  return wide || ansi;
}

}  // namespace ui
