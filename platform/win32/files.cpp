// Windows files over CreateFile and friends: share modes and delete-on-close
// are the system's own; the directory search checks each name's extension
// itself because a pattern also matches short 8.3 names ("x.smsx" is
// "X~1.SMS"). Every failure leaves GetLastError set.
#include "platform/ascii.h"
#include "platform/files.h"

#include <windows.h>

namespace plat {

// Turns the portable file calls into Win32 ones. Open maps access, share and disposition to
// CreateFileA flags and hands the system handle back as a plain FileHandle, which the other handle
// calls cast back through H until Close ends it. The object itself holds no state: the position
// that Read, Write, Seek and SetEnd work from lives in the system's handle. Delete, CreateFolder,
// Replace and Find take paths and need no open file.
const uint32_t kErrFileNotFound = ERROR_FILE_NOT_FOUND;
const uint32_t kErrSharing = ERROR_SHARING_VIOLATION;
const uint32_t kErrFileExists = ERROR_FILE_EXISTS;

namespace {

HANDLE H(FileHandle f) {
  return reinterpret_cast<HANDLE>(f);
}

class WinFiles final : public FileSystem {
 public:
  FileHandle Open(const std::string& path, uint32_t access, Share share, Disposition disposition,
                  bool delete_on_close) override {
    DWORD desired = 0;
    if (access & kRead) desired |= GENERIC_READ;
    if (access & kWrite) desired |= GENERIC_WRITE;
    // With neither kRead nor kWrite set, the file is still opened for reading.
    if (desired == 0) desired = GENERIC_READ;
    DWORD mode = 0;
    // No mode grants FILE_SHARE_DELETE, so while a handle from here is open, Delete or Replace on
    // that path fails with a sharing violation.
    switch (share) {
      case Share::None:
        mode = 0;
        break;
      case Share::Read:
        mode = FILE_SHARE_READ;
        break;
      case Share::ReadWrite:
        mode = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    }
    DWORD how = OPEN_EXISTING;
    switch (disposition) {
      case Disposition::OpenExisting:
        how = OPEN_EXISTING;
        break;
      case Disposition::CreateAlways:
        how = CREATE_ALWAYS;
        break;
      case Disposition::OpenAlways:
        how = OPEN_ALWAYS;
        break;
      // An existing file makes this fail with ERROR_FILE_EXISTS, the code kErrFileExists carries.
      case Disposition::CreateNew:
        how = CREATE_NEW;
        break;
    }
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (delete_on_close) flags |= FILE_FLAG_DELETE_ON_CLOSE;
    HANDLE h = CreateFileA(path.c_str(), desired, mode, nullptr, how, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoFile;
    return reinterpret_cast<FileHandle>(h);
  }

  bool Read(FileHandle file, void* buffer, uint32_t size, uint32_t* got) override {
    *got = 0;
    auto* p = static_cast<char*>(buffer);
    // Asks again until the buffer is full or a read gives nothing. With 6 bytes left and a size of
    // 10, the first pass gets 6, the second 0, and the call succeeds with *got at 6: a short count
    // means end of file, not failure.
    while (*got < size) {
      DWORD n = 0;
      if (!ReadFile(H(file), p + *got, size - *got, &n, nullptr)) return false;
      if (n == 0) break;
      *got += n;
    }
    return true;
  }

  bool Write(FileHandle file, const void* data, uint32_t size) override {
    auto* p = static_cast<const char*>(data);
    uint32_t done = 0;
    while (done < size) {
      DWORD n = 0;
      if (!WriteFile(H(file), p + done, size - done, &n, nullptr)) return false;
      // Success with no progress would repeat this loop for ever, so it becomes an error. Earlier
      // passes may already have written part of the data.
      if (n == 0) {
        ::SetLastError(ERROR_WRITE_FAULT);
        return false;
      }
      done += n;
    }
    return true;
  }

  bool Seek(FileHandle file, int64_t position) override {
    if (position < 0) {
      ::SetLastError(ERROR_NEGATIVE_SEEK);
      return false;
    }
    // The position goes over in two halves: 0x100000005 becomes high 1 and low 5.
    LONG high = static_cast<LONG>(position >> 32);
    DWORD low =
        SetFilePointer(H(file), static_cast<LONG>(position & 0xffffffff), &high, FILE_BEGIN);
    // INVALID_SET_FILE_POINTER is also a valid low half: the error decides.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    return true;
  }

  // Cuts or extends the file at the current position, so Seek comes first.
  bool SetEnd(FileHandle file) override { return SetEndOfFile(H(file)) != 0; }

  bool Size(FileHandle file, int64_t* size) override {
    DWORD high = 0;
    ::SetLastError(NO_ERROR);
    DWORD low = GetFileSize(H(file), &high);
    // A file of 0x1FFFFFFFF bytes also has this low half; only the error code, cleared before the
    // call, tells it from a failure.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *size = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    return true;
  }

  bool Flush(FileHandle file) override { return FlushFileBuffers(H(file)) != 0; }

  bool Close(FileHandle file) override { return CloseHandle(H(file)) != 0; }

  bool Delete(const std::string& path) override { return DeleteFileA(path.c_str()) != 0; }

  bool CreateFolder(const std::string& path) override {
    return CreateDirectoryA(path.c_str(), nullptr) != 0;
  }

  bool Replace(const std::string& from, const std::string& to) override {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails.
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }

  bool Find(const std::string& folder, const std::string& extension,
            const std::function<bool(const std::string& name)>& each) override {
    std::string pattern = folder;
    // "C:\in" and ".sms" give "C:\in\*.sms"; an empty folder gives "*.sms", which searches the
    // current directory.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    pattern += extension;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
      // A folder without a match is a search that found nothing; a folder
      // that is not there is a failure.
      return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_NO_MORE_FILES;
    }
    do {
      // In a do-while, continue jumps to the condition, so FindNextFileA still moves on to the
      // next name.
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::string name = fd.cFileName;
      if (!AsciiEndsWith(name, extension)) continue;
      // The callback ends the search by returning false; Find still closes the handle and returns
      // true.
      if (!each(name)) break;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return true;
  }
};

WinFiles g_real;

}  // namespace

FileSystem& RealFiles() {
  return g_real;
}

}  // namespace plat
