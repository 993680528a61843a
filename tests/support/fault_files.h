// A file layer for tests: the real one, except that a call for which the
// rule says true fails with an I/O error (code 5). It remembers the paths of
// open handles, so a rule can aim at one file, and counts the bytes written.
// Close and Find are asked about only when the layer is made with kAllCalls:
// a failed close still releases the handle, as a system close that reports
// an error does, and a failed search calls nothing.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"

namespace testutil {

// The real file layer; a call for which fail(op, path) says true fails with
// an I/O error instead. Paths of open handles are remembered so that reads
// and writes can be aimed at one file.
class FaultFiles : public plat::FileSystem {
 public:
  using Rule = std::function<bool(const std::string& op, const std::string& path)>;
  // Which calls the rule is asked about: kDataCalls spares Close and Find.
  enum Calls { kDataCalls, kAllCalls };
  explicit FaultFiles(Rule fail, Calls calls = kDataCalls)
      : real_(plat::RealFiles()), fail_(std::move(fail)), all_calls_(calls == kAllCalls) {}

  plat::FileHandle Open(const std::string& path, uint32_t access, plat::Share share,
                        plat::Disposition disposition, bool delete_on_close) override {
    if (Fails("open", path)) return plat::kNoFile;
    plat::FileHandle h = real_.Open(path, access, share, disposition, delete_on_close);
    if (h != plat::kNoFile) open_.push_back({h, path});
    return h;
  }
  bool Read(plat::FileHandle f, void* b, uint32_t n, uint32_t* got) override {
    if (Fails("read", PathOf(f))) return false;
    return real_.Read(f, b, n, got);
  }
  bool Write(plat::FileHandle f, const void* d, uint32_t n) override {
    if (Fails("write", PathOf(f))) return false;
    written[PathOf(f)] += n;
    return real_.Write(f, d, n);
  }
  bool Seek(plat::FileHandle f, int64_t p) override {
    return !Fails("seek", PathOf(f)) && real_.Seek(f, p);
  }
  bool SetEnd(plat::FileHandle f) override {
    return !Fails("setend", PathOf(f)) && real_.SetEnd(f);
  }
  bool Size(plat::FileHandle f, int64_t* s) override {
    return !Fails("size", PathOf(f)) && real_.Size(f, s);
  }
  bool Flush(plat::FileHandle f) override { return !Fails("flush", PathOf(f)) && real_.Flush(f); }
  bool Close(plat::FileHandle f) override {
    const bool fails = all_calls_ && Fails("close", PathOf(f));
    for (size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].first == f) {
        open_.erase(open_.begin() + static_cast<long>(i));
        break;
      }
    }
    bool closed = real_.Close(f);
    if (fails) plat::SetLastError(5);
    return closed && !fails;
  }
  bool Delete(const std::string& p) override { return !Fails("delete", p) && real_.Delete(p); }
  bool CreateFolder(const std::string& p) override {
    return !Fails("mkdir", p) && real_.CreateFolder(p);
  }
  bool Replace(const std::string& from, const std::string& to) override {
    return !Fails("replace", to) && real_.Replace(from, to);
  }
  bool Find(const std::string& folder, const std::string& ext,
            const std::function<bool(const std::string&)>& each) override {
    return !(all_calls_ && Fails("find", folder)) && real_.Find(folder, ext, each);
  }
  int failures = 0;
  std::map<std::string, uint64_t> written;  // bytes handed to Write, by path

 private:
  std::string PathOf(plat::FileHandle f) const {
    for (const auto& o : open_) {
      if (o.first == f) return o.second;
    }
    return std::string();
  }
  bool Fails(const char* op, const std::string& path) {
    if (!fail_(op, path)) return false;
    ++failures;
    plat::SetLastError(5);
    return true;
  }
  plat::FileSystem& real_;
  Rule fail_;
  bool all_calls_;
  std::vector<std::pair<plat::FileHandle, std::string>> open_;
};

// Installs a file layer for the life of the scope.
class FilesScope {
 public:
  explicit FilesScope(plat::FileSystem* files) : before_(plat::SetFiles(files)) {}
  ~FilesScope() { plat::SetFiles(before_); }

 private:
  plat::FileSystem* before_;
};

}  // namespace testutil
