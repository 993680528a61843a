// How far the GSM sender got with a spool file that goes as several SMS:
// the concatenation reference and the parts the modem took, in
// "gsm.parts" in the data directory, so that a run cut off after some
// parts (the stick pulled, a refusal for the network) goes on with the next
// part under the same reference and never sends a taken part again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace delivery {

extern const char kGsmProgressFile[];  // "gsm.parts"

struct GsmProgress {
  uint8_t reference = 0;
  size_t done = 0;  // parts taken
};

// The progress recorded for this file's text; false when none is (or the
// record is of another file or text, or unreadable).
bool LoadGsmProgress(const std::string& data_dir, const std::string& path, const std::string& text,
                     GsmProgress* out);
// Records progress (reported when it cannot be written: the taken parts
// would then go again after a restart).
void SaveGsmProgress(const std::string& data_dir, const std::string& path, const std::string& text,
                     const GsmProgress& p);
void ClearGsmProgress(const std::string& data_dir);

}  // namespace delivery
