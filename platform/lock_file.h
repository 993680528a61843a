// An exclusive lock on a file, so that one process at a time works on what
// the file stands for. The system holds it until it is released or the
// process ends, however it ends. Failures return false with the last error
// set: kErrLockHeld when another holder has the lock.
#pragma once
#include <cstdint>
#include <string>

namespace plat {

// EWOULDBLOCK / ERROR_LOCK_VIOLATION.
extern const uint32_t kErrLockHeld;

class LockFile {
 public:
  LockFile() = default;
  ~LockFile() { Release(); }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens path (making it when missing) and takes the lock without waiting.
  bool TryAcquire(const std::string& path);
  void Release();
  bool held() const { return handle_ != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
};

}  // namespace plat
