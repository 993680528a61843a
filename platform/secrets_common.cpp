// What both secret stores share: the file a secret lives in.
#include "platform/process.h"
#include "platform/secrets.h"

namespace plat {

std::string SecretPath(const std::string& folder, const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return "";
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return "";
  }
  return folder + kPathSep + name + ".secret";
}

}  // namespace plat
