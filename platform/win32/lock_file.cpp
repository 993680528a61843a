// The lock file on Windows: LockFileEx on the first byte, which the system
// releases when the handle closes or the process ends. The file is opened
// with full sharing, so that a second runner gets to the lock test and its
// clear refusal rather than a sharing violation.
#include "platform/lock_file.h"

#include <windows.h>

namespace plat {

const uint32_t kErrLockHeld = ERROR_LOCK_VIOLATION;

bool LockFile::TryAcquire(const std::string& path) {
  Release();
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    ::SetLastError(e == ERROR_IO_PENDING ? ERROR_LOCK_VIOLATION : e);
    return false;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void LockFile::Release() {
  if (handle_ == kNone) return;
  DWORD saved = GetLastError();
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  ::SetLastError(saved);
  handle_ = kNone;
}

}  // namespace plat
