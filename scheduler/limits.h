// The send gate of the check cycle: quiet hours (a window per weekday, in
// local time, that may cross midnight) and the hourly limit (SMS parts in
// any 60 minutes, counted in the data folder across runs and restarts).
// A text the gate holds back stays in the queue, in order, and goes when
// the gate opens; nothing is dropped. Each state change is one log line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "delivery/spool.h"

namespace scheduler {

// The record of sent parts in the data folder: one line per part, its
// calendar second.
extern const char kSentRecordFile[];  // "sent.times"

constexpr int kMinutesPerDay = 24 * 60;
constexpr int32_t kLimitHourSeconds = 3600;

// One day's quiet window in minutes of the day; an end at or before the
// start runs on into the next day. start < 0: no window that day.
struct QuietWindow {
  int start = -1;
  int end = -1;
};
// Monday first, as the setting is written.
struct QuietWeek {
  QuietWindow day[7];
};

// Reads the QuietHours setting. False for a text that is not seven
// windows as described in core::Config (or fewer: the rest are empty):
// *week is then all empty and *bad names the part that could not be read.
bool ParseQuietHours(const char* text, QuietWeek* week, std::string* bad = nullptr);
// The setting's text for a week (the dialog writes it back this way).
std::string QuietHoursText(const QuietWeek& week);
// True when the local time (weekday 0 Sunday to 6 Saturday, minute of the
// day) lies in a window: that day's, or the one of the day before that ran
// on past midnight.
bool InQuietHours(const QuietWeek& week, int weekday, int minute);

// The parts sent in the last hour, as the data folder records them.
class SentRecord {
 public:
  // Reads the record (a missing file is an empty one); lines older than an
  // hour before now, or more than an hour ahead of it (a clock set back),
  // are dropped.
  SentRecord(const std::string& data_dir, int32_t now);
  int CountInHour(int32_t now) const;
  // The calendar second at which the hour allows one more part.
  int32_t NextFree(int32_t now) const;
  void Add(int32_t when) { times_.push_back(when); }
  bool held() const { return held_; }
  void set_held(bool held) { held_ = held; }
  // Replaces the file (written whole or not at all); false with an error
  // line when it cannot be written.
  bool Save() const;

 private:
  std::string path_;
  std::vector<int32_t> times_;
  bool held_ = false;
};

// The gate for one delivery run, from the cycle's settings; installed in
// the spool for as long as it lives.
class LimitsGate : public delivery::SendGate {
 public:
  explicit LimitsGate(const core::Settings& s);
  ~LimitsGate() override;
  LimitsGate(const LimitsGate&) = delete;
  LimitsGate& operator=(const LimitsGate&) = delete;
  // True when a part may go now; logs when the gate closes or opens again.
  bool MayHandOver() override;
  void Delivered() override;

 private:
  QuietWeek week_;
  int32_t per_hour_;
  SentRecord record_;
  delivery::SendGate* before_;
};

}  // namespace scheduler
