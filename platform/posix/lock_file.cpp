// The lock file off Windows: flock on a descriptor of its own, which the
// kernel drops when the descriptor closes, at the latest when the process
// ends. The file itself stays; only the lock matters.
#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

const uint32_t kErrLockHeld = EWOULDBLOCK;

bool LockFile::TryAcquire(const std::string& path) {
  Release();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno == EAGAIN ? EWOULDBLOCK : errno;
    ::close(fd);
    errno = e;
    return false;
  }
  handle_ = fd;
  return true;
}

void LockFile::Release() {
  if (handle_ == kNone) return;
  int saved = errno;
  ::close(static_cast<int>(handle_));
  errno = saved;
  handle_ = kNone;
}

}  // namespace plat
