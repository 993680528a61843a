// Secrets on Linux: a file of mode 0600 in the caller's folder, written to a
// temporary name made only for this write (O_EXCL, no links followed),
// flushed and renamed over the old one. No other account can read it.
#include "platform/secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

namespace {

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class FileSecrets final : public SecretStore {
 public:
  bool Save(const std::string& folder, const std::string& name, const std::string& value) override {
    const std::string path = SecretPath(folder, name);
    if (path.empty() || value.size() > kSecretBytesMax) {
      errno = EINVAL;
      return false;
    }
    const std::string temp = path + ".tmp";
    // A temporary file left by a crash may carry other permissions: it is
    // not reused.
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode asked for is cut by the umask, never widened; say it again.
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, value) && ::fsync(fd) == 0;
    int err = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      err = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    if (ok) err = errno;
    ::unlink(temp.c_str());
    errno = err;
    return false;
  }

  bool Load(const std::string& folder, const std::string& name, std::string* value) override {
    const std::string path = SecretPath(folder, name);
    if (path.empty()) {
      errno = EINVAL;
      return false;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::string data;
    char buf[4096];
    bool ok = true;
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (data.size() > kSecretBytesMax) {
        errno = EFBIG;
        ok = false;
        break;
      }
    }
    int err = errno;
    ::close(fd);
    if (!ok) {
      errno = err;
      return false;
    }
    *value = std::move(data);
    return true;
  }

  bool Remove(const std::string& folder, const std::string& name) override {
    const std::string path = SecretPath(folder, name);
    if (path.empty()) {
      errno = EINVAL;
      return false;
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }
};

}  // namespace

SecretStore& RealSecrets() {
  static FileSecrets store;
  return store;
}

}  // namespace plat
