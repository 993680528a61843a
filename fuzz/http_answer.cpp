// The HTTP way's readers of outside data: a provider's answer (status,
// headers, body) judged by every preset, the JSON field reader, the URL
// and Retry-After readers, and the redirect rules over a session that
// answers with the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/config.h"
#include "core/json_text.h"
#include "delivery/http_presets.h"
#include "platform/http.h"

namespace {

// Answers every request with the input: the first two bytes the status,
// then "Name: value" lines up to an empty line, then the body.
class Replay final : public plat::HttpSession {
 public:
  explicit Replay(const std::string& input) : input_(input) {}
  bool Send(const plat::HttpRequest&, plat::HttpAnswer* a) override {
    *a = plat::HttpAnswer();
    if (input_.size() < 2 || ++sent_ > 20) return false;
    a->status =
        (static_cast<unsigned char>(input_[0]) << 8 | static_cast<unsigned char>(input_[1])) % 1000;
    size_t at = 2;
    while (at < input_.size()) {
      size_t end = input_.find('\n', at);
      if (end == std::string::npos) end = input_.size();
      const std::string line = input_.substr(at, end - at);
      at = end + 1;
      if (line.empty()) break;
      const size_t colon = line.find(':');
      if (colon != std::string::npos)
        a->headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    if (at < input_.size()) a->body = input_.substr(at);
    return true;
  }

 private:
  std::string input_;
  int sent_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Replay session(input);
  plat::HttpRequest request;
  request.method = "POST";
  request.url = "https://api.example.net/v1/messages";
  request.body = "{}";
  plat::HttpAnswer answer;
  plat::FollowRedirects(session, request, &answer);
  static core::Config config{};
  config.HttpSuccess[0] = 's';
  config.HttpSuccess[1] = '=';
  config.HttpSuccess[2] = '1';
  for (int i = 0; i < delivery::kHttpProviderCount; ++i) {
    delivery::JudgeHttpAnswer(config, delivery::ProviderInfoAt(i).id, answer, 0);
  }
  std::string value;
  core::JsonField(input, "message", &value);
  core::JsonQuote(input);
  plat::HttpUrl url;
  plat::ParseHttpUrl(input, &url);
  plat::RetryAfterSeconds(input, 1700000000);
  return 0;
}
