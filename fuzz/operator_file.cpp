// Fuzz target for the operator file reader and the password unscrambler:
// any bytes as the text of "operator.ini", and as a stored password value.
// Every accepted entry must be complete and every field terminated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config.h"
#include "core/operators.h"
#include "core/scramble.h"

namespace {

template <size_t N>
void CheckTerminated(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  core::Settings s;
  core::ParseOperatorList(s, text);
  for (int i = 0; i < s.operators.Count(); ++i) {
    const core::OperatorInfo& op = s.operators.At(i);
    CheckTerminated(op.Name);
    CheckTerminated(op.Domain);
    CheckTerminated(op.NrPrefix);
    if (op.Name[0] == '\0' || op.Domain[0] == '\0' || op.SmsLen <= 0) std::abort();
  }
  if (s.config.SendType < 0 || s.config.SendType > 2) std::abort();  // gateway, modem, GSM
  CheckTerminated(s.config.OperatorName);
  // A stored value is either unscrambled (at most half its length) or, when
  // it cannot be a scrambled one, taken as it is: never longer.
  const std::string stored = text.substr(0, 1100);
  const std::string plain = core::UnscramblePassword(stored, 256);
  if (plain.size() > stored.size()) std::abort();
  if (stored.size() <= 2 * 256 && stored.size() >= 2 && plain.size() > stored.size() / 2) {
    std::abort();
  }
  return 0;
}
