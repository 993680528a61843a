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

bool WriteFileAtomically(const std::string& path, const void* data, size_t size) {
  FileSystem& fs = Files();
  const std::string temp = path + ".tmp";
  FileHandle f = fs.Open(temp, kReadWrite, Share::None, Disposition::CreateAlways);
  if (f == kNoFile) return false;
  bool ok = fs.Write(f, data, static_cast<uint32_t>(size)) && fs.Flush(f);
  uint32_t err = LastError();
  bool closed = fs.Close(f);
  if (ok && !closed) err = LastError();
  ok = ok && closed;
  if (ok && fs.Replace(temp, path)) return true;
  if (ok) err = LastError();
  fs.Delete(temp);
  SetLastError(err);
  return false;
}

}  // namespace plat
