// The fake providers' addresses and records.
#include "support/fake_provider.h"

#include "core/text.h"
#include "support/test_util.h"

namespace testutil {

namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

std::string ProviderState() {
  return Env("TELLURIO_PROVIDER");
}

std::string ProviderBase(const std::string& scenario, const std::string& run,
                         const std::string& port) {
  const std::string number = Trimmed(ReadFile(HostPath(ProviderState() + "/" + port)));
  return std::string(port == "http_port" ? "http" : "https") + "://localhost:" + number + "/" +
         scenario + "/" + run;
}

std::string ProviderRequest::Header(const std::string& name) const {
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(at, end - at);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos &&
        core::EqualNoCase(line.substr(0, colon).c_str(), name.c_str())) {
      return line.substr(colon + 2);
    }
    at = end + 1;
  }
  return "";
}

std::vector<ProviderRequest> ProviderRequests(const std::string& run) {
  const std::string dir = ProviderState() + "/req/" + run;
  std::vector<ProviderRequest> out;
  for (const auto& name : ListDir(HostPath(dir))) {
    if (name.empty() || name[0] == '.') continue;
    const std::string d = HostPath(dir + "/" + name + "/");
    out.push_back({ReadFile(d + "method"), ReadFile(d + "path"), ReadFile(d + "headers"),
                   ReadFile(d + "body"), ReadFile(d + "conn"), ReadFile(d + "port")});
  }
  return out;
}

}  // namespace testutil
