// The fake SMS providers of the HTTP tests (tests/peers/fake_provider.py):
// their addresses and the requests they recorded. A test uses a run name of
// its own, so tests running side by side never see each other's requests.
#pragma once
#include <string>
#include <vector>

namespace testutil {

// The provider state folder (TELLURIO_PROVIDER), "" when not given.
std::string ProviderState();
// "https://localhost:PORT/<scenario>/<run>" on the listener named port
// ("https_port", "http_port" for http://, "unknown_port", ...).
std::string ProviderBase(const std::string& scenario, const std::string& run,
                         const std::string& port = "https_port");

struct ProviderRequest {
  std::string method, path, headers, body, conn, port;
  // The first value of a header field, name compared without regard to case.
  std::string Header(const std::string& name) const;
};
// Every request the providers recorded for run, oldest first.
std::vector<ProviderRequest> ProviderRequests(const std::string& run);

}  // namespace testutil
