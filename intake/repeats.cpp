// Repeats collapsed into the first text; see repeats.h.
#include "intake/repeats.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/event_log.h"
#include "core/operators.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"

namespace intake {

const char kRepeatsFile[] = "repeats";

namespace {

constexpr size_t kRecordBytesMax = 1 << 20;
constexpr size_t kEntriesMax = 2000;
constexpr size_t kPartBytesMax = 4096;
constexpr size_t kFallbackSmsLen = 160;

uint64_t Fnv(const std::string& text, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Sender(const ParsedMessage& m) {
  return m.FromAddress[0] != '\0' ? std::string(m.FromAddress) : std::string(m.From);
}

uint64_t KeyOf(const ParsedMessage& m) {
  return Fnv(Sender(m) + '\0' + m.Subject);
}

// The text of a waiting part without a count this program put before it.
std::string WithoutCount(const std::string& text) {
  if (text.empty() || text[0] != '(') return text;
  size_t i = 1;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i > 1 && text.compare(i, 3, "x) ") == 0) return text.substr(i + 3);
  return text;
}

std::string PathOf(const core::Settings& s, const std::string& name) {
  return std::string(s.config.DataDir) + plat::kPathSep + name + ".sms";
}

}  // namespace

std::string CountedText(const std::string& text, int count, size_t sms_len) {
  const std::string counted = "(" + std::to_string(count) + "x) " + WithoutCount(text);
  return counted.size() <= sms_len ? counted : std::string();
}

RepeatRecord::RepeatRecord(core::Settings& s, int64_t now)
    : s_(s), now_(now), window_(static_cast<int64_t>(s.config.RepeatMinutes) * 60) {
  if (window_ <= 0) return;
  std::string text;
  if (!plat::ReadWholeFile(std::string(s.config.DataDir) + plat::kPathSep + kRepeatsFile, &text,
                           kRecordBytesMax)) {
    return;
  }
  size_t from = 0;
  while (from < text.size() && entries_.size() < kEntriesMax) {
    size_t cut = text.find('\n', from);
    if (cut == std::string::npos) cut = text.size();
    const std::string line = text.substr(from, cut - from);
    from = cut + 1;
    Entry e{};
    char name[8] = {};
    long long first = 0;
    unsigned long long key = 0, hash = 0;
    if (std::sscanf(line.c_str(), "%16llx %lld %d %3[0-9] %16llx", &key, &first, &e.count, name,
                    &hash) != 5 ||
        std::strlen(name) != 3 || e.count < 1) {
      continue;  // a line this program did not write
    }
    e.key = key;
    e.first = first;
    e.name = name;
    e.text = hash;
    if (now - e.first < window_ && now - e.first >= 0) {
      entries_.push_back(e);
    } else {
      changed_ = true;
    }
  }
}

bool RepeatRecord::Collapse(const ParsedMessage& m) {
  if (window_ <= 0) return false;
  const uint64_t key = KeyOf(m);
  for (Entry& e : entries_) {
    if (e.key != key) continue;
    ++e.count;
    changed_ = true;
    char subject[sizeof m.Subject];
    char sender[sizeof m.From + 8];
    core::CopyText(subject, m.Subject);
    core::FormatText(sender, sizeof sender, "%s%s", m.From[0] != '\0' ? " from " : "",
                     Sender(m).c_str());
    core::MakePrintable(subject);
    core::MakePrintable(sender);
    // The first text shows the count while it waits, and while its text is
    // still the one spooled (the name may since have gone to another).
    const std::string path = PathOf(s_, e.name);
    std::string waiting;
    bool counted = false;
    if (plat::ReadWholeFile(path, &waiting, kPartBytesMax) &&
        Fnv(WithoutCount(waiting)) == e.text) {
      core::SelectOperator(s_);
      const int32_t len = s_.config.CurrentOperator.SmsLen;
      const std::string text =
          CountedText(waiting, e.count, len > 0 ? static_cast<size_t>(len) : kFallbackSmsLen);
      counted = !text.empty() && plat::WriteFileAtomically(path, text.data(), text.size());
      core::EventLogLine(
          "\"%s\"%s again (%dx): %s", subject, sender, e.count,
          counted ? "counted in its waiting text" : "its waiting text has no room for the count");
    } else {
      core::EventLogLine("\"%s\"%s again (%dx) within %ld minutes: not sent again", subject, sender,
                         e.count, static_cast<long>(s_.config.RepeatMinutes));
    }
    return true;
  }
  return false;
}

void RepeatRecord::Note(const ParsedMessage& m, const std::vector<std::string>& names) {
  if (window_ <= 0 || names.empty() || entries_.size() >= kEntriesMax) return;
  std::string text;
  if (!plat::ReadWholeFile(PathOf(s_, names[0]), &text, kPartBytesMax)) return;
  entries_.push_back(Entry{KeyOf(m), now_, 1, names[0], Fnv(WithoutCount(text))});
  changed_ = true;
}

void RepeatRecord::Save() {
  if (!changed_) return;
  std::string text;
  for (const Entry& e : entries_) {
    char line[96];
    std::snprintf(line, sizeof line, "%016" PRIx64 " %lld %d %s %016" PRIx64 "\n", e.key,
                  static_cast<long long>(e.first), e.count, e.name.c_str(), e.text);
    text += line;
  }
  const std::string path = std::string(s_.config.DataDir) + plat::kPathSep + kRepeatsFile;
  if (!plat::WriteFileAtomically(path, text.data(), text.size())) {
    core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to write %s",
                        path.c_str());
  }
  changed_ = false;
}

}  // namespace intake
