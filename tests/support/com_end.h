// The far end of a socat pty pair in the Wine test prefix, opened as a
// Win32 COM port on plain blocking calls of its own (the program's
// completion event is the program's alone). A read waits about 50 ms at
// the most; a port that cannot be opened leaves ok() false.
#pragma once
#if defined(_WIN32)
#include <windows.h>

#include <string>

#include "support/test_util.h"

namespace testutil {

// True once the fixture step has made the pair whose state is in folder
// (below the build folder).
inline bool ComPairReady(const std::string& folder) {
  return FileExists(HostPath(std::string(TELLURIO_BINARY_DIR) + "/" + folder + "/ready"));
}

class ComEnd {
 public:
  explicit ComEnd(const std::string& port) {
    h_ = CreateFileA(("\\\\.\\" + port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    if (h_ == INVALID_HANDLE_VALUE) return;
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 20;
    t.ReadTotalTimeoutConstant = 50;
    SetCommTimeouts(h_, &t);
  }
  ~ComEnd() {
    if (ok()) CloseHandle(h_);
  }
  ComEnd(const ComEnd&) = delete;
  ComEnd& operator=(const ComEnd&) = delete;

  bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
  void Send(const std::string& s) {
    DWORD n = 0;
    ::WriteFile(h_, s.data(), static_cast<DWORD>(s.size()), &n, nullptr);
  }
  // Whatever arrives within about ms.
  std::string Receive(int ms) {
    std::string got;
    for (int waited = 0; waited < ms; waited += 50) {
      char buf[256];
      DWORD n = 0;
      if (::ReadFile(h_, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
    }
    return got;
  }
  // The next byte, or -1 when none came in time.
  int ReadOne() {
    char c;
    DWORD n = 0;
    if (::ReadFile(h_, &c, 1, &n, nullptr) && n == 1) return static_cast<unsigned char>(c);
    return -1;
  }

 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

}  // namespace testutil
#endif
