// Whole-file helpers over the replaceable file layer, common to all
// platforms: a bounded read, and the write-flush-rename replacement that
// keeps either the old or the new file after a crash.
#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace plat {

bool ReadWholeFile(const std::string& path, std::string* text, size_t max) {
  FileSystem& fs = Files();
  FileHandle f = fs.Open(path, kRead, Share::Read, Disposition::OpenExisting);
  if (f == kNoFile) return false;
  text->clear();
  char buf[8192];
  bool ok = true;
  while (text->size() < max) {
    size_t want = max - text->size();
    uint32_t got = 0;
    if (!fs.Read(f, buf, static_cast<uint32_t>(want < sizeof buf ? want : sizeof buf), &got)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    text->append(buf, got);
  }
  uint32_t err = LastError();
  fs.Close(f);
  SetLastError(err);
  return ok;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         WriteStep* failed) {
  // One write call takes at most what its 32-bit size can say.
  constexpr size_t kChunk = 1u << 30;
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  return WriteFileInPieces(
      path,
      [&](const char** piece, size_t* n) {
        if (done >= size) return false;
        *piece = p + done;
        *n = size - done < kChunk ? size - done : kChunk;
        done += *n;
        return true;
      },
      failed);
}

bool WriteFileInPieces(const std::string& path,
                       const std::function<bool(const char** data, size_t* size)>& next,
                       WriteStep* failed) {
  WriteStep step_store = WriteStep::kDone;
  WriteStep& step = failed != nullptr ? *failed : step_store;
  step = WriteStep::kDone;
  FileSystem& fs = Files();
  const std::string temp = path + ".tmp";
  OwnedFile f(fs.Open(temp, kReadWrite, Share::None, Disposition::CreateAlways));
  if (!f.valid()) {
    step = WriteStep::kOpen;
    return false;
  }
  const char* piece = nullptr;
  size_t n = 0;
  while (step == WriteStep::kDone && next(&piece, &n)) {
    if (n > 0 && !fs.Write(f.get(), piece, static_cast<uint32_t>(n))) step = WriteStep::kWrite;
  }
  if (step == WriteStep::kDone && !fs.Flush(f.get())) step = WriteStep::kFlush;
  uint32_t err = step == WriteStep::kDone ? 0 : LastError();
  // A close can be where a delayed write error shows (a full disk over a
  // network share): only a file that closed cleanly replaces the old one.
  if (!f.Close() && step == WriteStep::kDone) {
    step = WriteStep::kClose;
    err = LastError();
  }
  if (step == WriteStep::kDone) {
    if (fs.Replace(temp, path)) return true;
    step = WriteStep::kRename;
    err = LastError();
  }
  fs.Delete(temp);
  SetLastError(err);
  return false;
}

}  // namespace plat
