// Repeats: a message of the same sender and subject as one forwarded less
// than RepeatMinutes before is not sent again. While the first text still
// waits in the queue it shows the count ("(3x) " before its text) when the
// operator's SMS length has room; once it went, the repeat is only counted
// and logged. The record ("repeats" in the data folder) keeps the first of
// each within its window across visits and restarts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "intake/message.h"

namespace intake {

extern const char kRepeatsFile[];  // "repeats"

class RepeatRecord {
 public:
  // Reads the record when repeats are collapsed (RepeatMinutes > 0);
  // entries older than the window are dropped.
  RepeatRecord(core::Settings& s, int64_t now);
  // True when the message repeats one of the window: it is counted (and
  // the first text's count shown where it still waits) and must not be
  // spooled.
  bool Collapse(const ParsedMessage& m);
  // A message just spooled under names (delivery::LastSpooledNames).
  void Note(const ParsedMessage& m, const std::vector<std::string>& names);
  // Writes the record back when it changed.
  void Save();

 private:
  struct Entry {
    uint64_t key;
    int64_t first;
    int count;
    std::string name;  // the first part's spool name, "042"
    uint64_t text;     // the hash of that part's text as spooled
  };
  core::Settings& s_;
  int64_t now_;
  int64_t window_;
  std::vector<Entry> entries_;
  bool changed_ = false;
};

// The text of a waiting part with the count of its repeats before it, or ""
// when it does not fit in sms_len characters.
std::string CountedText(const std::string& text, int count, size_t sms_len);

}  // namespace intake
