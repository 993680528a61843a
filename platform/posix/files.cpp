// POSIX files: open flags and share modes over open(2) with advisory locks
// (between processes) and the Windows sharing rule (inside the process),
// delete-on-close by unlinking at close, directory search over readdir.
// Every failure leaves errno set for plat::LastError.
#include "platform/files.h"

#include "platform/ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace plat {

const uint32_t kErrFileNotFound = ENOENT;
const uint32_t kErrSharing = EBUSY;
const uint32_t kErrFileExists = EEXIST;

namespace {

class PosixFiles final : public FileSystem {
 public:
  FileHandle Open(const std::string& path, uint32_t access, Share share, Disposition disposition,
                  bool delete_on_close) override {
    int flags = O_CLOEXEC;
    if ((access & kReadWrite) == kReadWrite) {
      flags |= O_RDWR;
    } else if (access & kWrite) {
      flags |= O_WRONLY;
    } else {
      flags |= O_RDONLY;
    }
    switch (disposition) {
      case Disposition::OpenExisting:
        break;
      case Disposition::CreateAlways:
        flags |= O_CREAT;
        break;
      case Disposition::OpenAlways:
        flags |= O_CREAT;
        break;
      case Disposition::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    }
    // Private to the user: these files hold mail texts, phone numbers and
    // the scrambled mailbox password.
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return kNoFile;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      errno = EISDIR;
      return kNoFile;
    }
    // Share modes: an exclusive lock for "no sharing", a shared one for the
    // others, so that a second open of an unshared file fails as it does on
    // Windows, also from another process. Locks are per open file
    // description (flock).
    int lock = share == Share::None ? LOCK_EX : LOCK_SH;
    if (flock(fd, lock | LOCK_NB) != 0) {
      ::close(fd);
      errno = EBUSY;
      return kNoFile;
    }
    // Inside the process the full Windows rule applies, so that code which
    // would meet a sharing violation on Windows meets it here too.
    {
      std::lock_guard<std::mutex> g(mu_);
      OpenFile mine{st.st_dev, st.st_ino, access == 0 ? uint32_t{kRead} : access, share,
                    delete_on_close};
      for (const auto& other : open_) {
        if (other.second.dev == mine.dev && other.second.ino == mine.ino &&
            Conflict(other.second, mine)) {
          ::close(fd);
          errno = EBUSY;
          return kNoFile;
        }
      }
      open_[fd] = mine;
    }
    if (disposition == Disposition::CreateAlways && ftruncate(fd, 0) != 0) {
      int e = errno;
      Forget(fd);
      ::close(fd);
      errno = e;
      return kNoFile;
    }
    if (delete_on_close) {
      std::lock_guard<std::mutex> g(mu_);
      delete_at_close_[fd] = path;
    }
    return fd;
  }

  bool Read(FileHandle file, void* buffer, uint32_t size, uint32_t* got) override {
    *got = 0;
    auto* p = static_cast<char*>(buffer);
    while (*got < size) {
      ssize_t n = ::read(static_cast<int>(file), p + *got, size - *got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      *got += static_cast<uint32_t>(n);
    }
    return true;
  }

  bool Write(FileHandle file, const void* data, uint32_t size) override {
    auto* p = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < size) {
      ssize_t n = ::write(static_cast<int>(file), p + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += static_cast<uint32_t>(n);
    }
    return true;
  }

  bool Seek(FileHandle file, int64_t position) override {
    return lseek(static_cast<int>(file), static_cast<off_t>(position), SEEK_SET) >= 0;
  }

  bool SetEnd(FileHandle file) override {
    off_t pos = lseek(static_cast<int>(file), 0, SEEK_CUR);
    if (pos < 0) return false;
    return ftruncate(static_cast<int>(file), pos) == 0;
  }

  bool Size(FileHandle file, int64_t* size) override {
    struct stat st {};
    if (fstat(static_cast<int>(file), &st) != 0) return false;
    *size = st.st_size;
    return true;
  }

  bool Flush(FileHandle file) override { return fsync(static_cast<int>(file)) == 0; }

  bool Close(FileHandle file) override {
    std::string remove;
    {
      std::lock_guard<std::mutex> g(mu_);
      open_.erase(static_cast<int>(file));
      auto it = delete_at_close_.find(static_cast<int>(file));
      if (it != delete_at_close_.end()) {
        remove = it->second;
        delete_at_close_.erase(it);
      }
    }
    if (!remove.empty()) ::unlink(remove.c_str());
    return ::close(static_cast<int>(file)) == 0;
  }

  // Windows deletes or renames no file that is open (we never share the
  // right to delete), so neither does this layer.
  bool Delete(const std::string& path) override {
    if (InUse(path)) return false;
    return ::unlink(path.c_str()) == 0;
  }

  bool CreateFolder(const std::string& path) override { return ::mkdir(path.c_str(), 0700) == 0; }

  bool Replace(const std::string& from, const std::string& to) override {
    if (InUse(from) || InUse(to)) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself must reach the disk too, or a crash may bring the
    // old name back.
    std::string folder = to;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      ::close(fd);
    }
    return true;
  }

  bool Find(const std::string& folder, const std::string& extension,
            const std::function<bool(const std::string& name)>& each) override {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (struct dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (!AsciiEndsWith(name, extension)) continue;
      std::string full = folder + "/" + name;
      struct stat st {};
      if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      if (!each(name)) break;
    }
    closedir(dir);
    return true;
  }

 private:
  struct OpenFile {
    dev_t dev;
    ino_t ino;
    uint32_t access;
    Share share;
    bool delete_on_close;
  };

  static uint32_t Allowed(Share share) {
    switch (share) {
      case Share::None:
        return 0;
      case Share::Read:
        return kRead;
      case Share::ReadWrite:
        return kReadWrite;
    }
    return 0;
  }

  // CreateFile's rule: each side's access must be allowed by the other's
  // share mode, and a delete-on-close handle needs a delete share that this
  // layer never gives.
  static bool Conflict(const OpenFile& a, const OpenFile& b) {
    if (a.delete_on_close || b.delete_on_close) return true;
    return (b.access & ~Allowed(a.share)) != 0 || (a.access & ~Allowed(b.share)) != 0;
  }

  void Forget(int fd) {
    std::lock_guard<std::mutex> g(mu_);
    open_.erase(fd);
  }

  bool InUse(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    std::lock_guard<std::mutex> g(mu_);
    for (const auto& f : open_) {
      if (f.second.dev == st.st_dev && f.second.ino == st.st_ino) {
        errno = EBUSY;
        return true;
      }
    }
    return false;
  }

  std::mutex mu_;
  std::map<int, OpenFile> open_;
  std::map<int, std::string> delete_at_close_;
};

PosixFiles g_real;

}  // namespace

FileSystem& RealFiles() {
  return g_real;
}

}  // namespace plat
