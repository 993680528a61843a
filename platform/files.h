// Files and directory search. The logic reaches them through a replaceable
// FileSystem object so that a test can make any single operation fail; every
// failure leaves the platform's last error set (plat::LastError).
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace plat {

using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

enum FileAccess : uint32_t { kRead = 1, kWrite = 2, kReadWrite = 3 };

enum class Share { None, Read, ReadWrite };

enum class Disposition {
  OpenExisting,  // fail when missing
  CreateAlways,  // create, or truncate an existing file
  OpenAlways,    // open, or create when missing
  CreateNew,     // fail when it exists
};

// Error codes the logic tests for, in the platform's own numbering.
extern const uint32_t kErrFileNotFound;  // ERROR_FILE_NOT_FOUND / ENOENT
extern const uint32_t kErrSharing;       // ERROR_SHARING_VIOLATION / EBUSY
extern const uint32_t kErrFileExists;    // ERROR_FILE_EXISTS / EEXIST

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens or creates a file. A file opened with Share::None cannot be opened
  // again until it is closed. delete_on_close removes it at Close (and when
  // the process ends). Returns kNoFile on failure.
  virtual FileHandle Open(const std::string& path, uint32_t access, Share share,
                          Disposition disposition, bool delete_on_close = false) = 0;
  virtual bool Read(FileHandle file, void* buffer, uint32_t size, uint32_t* got) = 0;
  // Writes all bytes or fails.
  virtual bool Write(FileHandle file, const void* data, uint32_t size) = 0;
  virtual bool Seek(FileHandle file, int64_t position) = 0;
  // Cuts (or extends) the file at the current position.
  virtual bool SetEnd(FileHandle file) = 0;
  virtual bool Size(FileHandle file, int64_t* size) = 0;
  // Forces written data to the disk.
  virtual bool Flush(FileHandle file) = 0;
  virtual bool Close(FileHandle file) = 0;
  virtual bool Delete(const std::string& path) = 0;
  // Creates one folder level; false when it exists already or fails.
  virtual bool CreateFolder(const std::string& path) = 0;
  // Renames from over to in one step (replacing an existing file), so a
  // reader sees either the old or the new file.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  // Calls each(name) for the plain files in folder whose name ends in
  // extension (".sms"; compared without regard to case, and exactly: ".smsx"
  // does not match), in the order the system delivers them, until each
  // returns false. False when the folder cannot be searched (nothing found
  // is true with no calls).
  virtual bool Find(const std::string& folder, const std::string& extension,
                    const std::function<bool(const std::string& name)>& each) = 0;
};

FileSystem& RealFiles();
// The file system in use; SetFiles(nullptr) restores the real one. Returns
// the one in use before.
FileSystem& Files();
FileSystem* SetFiles(FileSystem* files);

// Owns one open file and closes it when it goes out of scope, so no early
// return leaks it. A close whose result matters (a file written for
// keeps) is made with Close(), which reports it.
class OwnedFile {
 public:
  OwnedFile() = default;
  explicit OwnedFile(FileHandle f) : f_(f) {}
  ~OwnedFile() { Close(); }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  FileHandle get() const { return f_; }
  bool valid() const { return f_ != kNoFile; }
  // Closes the file held (if any, unchecked) and holds f instead.
  void Reset(FileHandle f = kNoFile) {
    Close();
    f_ = f;
  }
  // Closes the file now; false when the system reports the close failed
  // (true when nothing was open).
  bool Close() {
    if (f_ == kNoFile) return true;
    FileHandle f = f_;
    f_ = kNoFile;
    return Files().Close(f);
  }

 private:
  FileHandle f_ = kNoFile;
};

// Reads a whole small file (at most max bytes) into text; false when it
// cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* text, size_t max = 1 << 20);

// The step at which WriteFileAtomically failed.
enum class WriteStep { kDone, kOpen, kWrite, kFlush, kClose, kRename };

// Writes data to path + ".tmp", flushes and closes it (each checked) and
// renames it over path, so a crash leaves the old file or the new one, never
// a part. False, with the old file untouched, the temporary file removed and
// the failing call's error as plat::LastError, on any failure; *failed (when
// given) names the step.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         WriteStep* failed = nullptr);
// The same for data made piece by piece: next gives the next piece (at most
// what a 32-bit size says) and false once there is none, so a large file
// never needs to be held whole.
bool WriteFileInPieces(const std::string& path,
                       const std::function<bool(const char** data, size_t* size)>& next,
                       WriteStep* failed = nullptr);

}  // namespace plat
