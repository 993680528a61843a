// Fuzz target for the dial script reader: any bytes as script lines (split
// at line feeds as the reader takes them) and as the SMS text that the
// script inserts. No argument may pass its limits, and the text as inserted
// must never hold a line break or the modem escape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "delivery/dial_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The first line is the SMS text, the rest the script.
  size_t cut = input.find('\n');
  delivery::ScriptVars vars;
  vars.text = delivery::SafeModemText(input.substr(0, cut));
  vars.phone = "+420123456789";
  if (vars.text.find_first_of("\r\n") != std::string::npos) std::abort();
  if (vars.text.find("+++") != std::string::npos) std::abort();
  if (cut == std::string::npos) return 0;
  size_t pos = cut + 1;
  while (pos < input.size()) {
    size_t end = input.find('\n', pos);
    size_t len = end == std::string::npos ? input.size() - pos : end - pos + 1;
    if (len > static_cast<size_t>(delivery::kScriptReadChars)) len = delivery::kScriptReadChars;
    delivery::ScriptLine line = delivery::ParseScriptLine(input.substr(pos, len), vars);
    if (line.argument.size() > static_cast<size_t>(delivery::kSubstitutedChars)) std::abort();
    if (line.op == delivery::ScriptOp::Recv && line.seconds < 0) std::abort();
    pos += len;
  }
  return 0;
}
