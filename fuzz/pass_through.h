// What the fuzz targets of whole sessions share: the pass-through TLS
// service of the tests (an upgrade takes the same input as a plain
// session), and one scratch data folder for the run whose SMS files are cleared between
// inputs. Nothing here fails in a way a target must handle.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/socket.h"
#include "platform/tls.h"
#include "tests/support/pass_through_tls.h"

namespace fuzzing {

using testutil::PassThrough;
using testutil::PassThroughTls;

// The run's data folder, made once.
inline const std::string& DataDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tellurio-fuzz-XXXXXX";
    const char* made = mkdtemp(tmpl);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

// Deletes the SMS files an input left in dir.
inline void Clean(const std::string& dir) {
  std::vector<std::string> names;
  plat::Files().Find(dir, ".sms", [&](const std::string& name) {
    names.push_back(name);
    return true;
  });
  for (const auto& n : names) plat::Files().Delete(dir + "/" + n);
}

}  // namespace fuzzing
