// The send gate: quiet hours and the hourly limit; see limits.h.
#include "scheduler/limits.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/event_log.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace scheduler {

// One decimal time per line, followed by a line "held" while the hourly limit is holding texts
// back.
const char kSentRecordFile[] = "sent.times";

namespace {

constexpr size_t kRecordBytesMax = 1 << 20;
constexpr int kDays = 7;

// Announced once per quiet period and once when it ends, for the run of
// the program; the worker thread alone asks.
bool g_quiet_announced = false;
// The last unreadable setting reported. A gate built again with the same text stays silent; a
// readable setting clears it, so a later mistake is reported afresh.
std::string g_bad_quiet_hours;

std::string Trimmed(const std::string& text) {
  size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  size_t b = text.find_last_not_of(" \t");
  return text.substr(a, b - a + 1);
}

// "HH:MM" into minutes of the day; 24:00 only where allowed (an end).
bool ParseClock(const std::string& text, bool end, int* minutes) {
  int h = 0, m = 0;
  char tail = 0;
  if (text.size() < 4 || text.size() > 5) return false;
  // Exactly 2 means that nothing follows the minutes, as any further character would fill tail and
  // make it 3.
  if (std::sscanf(text.c_str(), "%2d:%2d%c", &h, &m, &tail) != 2) return false;
  // Demands two-digit minutes: "7:30" passes, while "12:5" has its '2' in this place and fails.
  if (text[text.size() - 3] != ':') return false;
  if (m < 0 || m > 59 || h < 0 || h > 24 || (h == 24 && (m != 0 || !end))) return false;
  *minutes = h * 60 + m;
  return true;
}

// An empty part is valid and leaves the window as it was, which gives a day without quiet hours.
bool ParseWindow(const std::string& part, QuietWindow* w) {
  const std::string text = Trimmed(part);
  if (text.empty()) return true;
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  int start = 0, end = 0;
  // Equal times are refused because Inside would take them as crossing midnight: 08:00-08:00 would
  // cover 24 hours. A whole day is written 00:00-24:00, minutes 0 to 1440.
  if (!ParseClock(Trimmed(text.substr(0, dash)), false, &start) ||
      !ParseClock(Trimmed(text.substr(dash + 1)), true, &end) || start == end) {
    return false;
  }
  w->start = start;
  w->end = end;
  return true;
}

std::string ClockText(int minutes) {
  char buf[8];
  // The remainder by 100 holds the hour to two digits, so the text fits the buffer.
  std::snprintf(buf, sizeof buf, "%02d:%02d", (minutes / 60) % 100, minutes % 60);
  return buf;
}

// The end minute is outside. For 22:00-06:00 (1320 to 360), 23:00 is inside through the window's
// own day, and 05:00 through the call for the day after, with today false.
bool Inside(const QuietWindow& w, int minute, bool today) {
  if (w.start < 0) return false;
  const bool crosses = w.end <= w.start;
  if (today) return crosses ? minute >= w.start : minute >= w.start && minute < w.end;
  return crosses && minute < w.end;  // the part after midnight
}

}  // namespace

// Parts are separated by ';', Monday first, and days left out at the end have no window. One bad
// part empties the whole week, and bad, if given, says what was wrong.
bool ParseQuietHours(const char* text, QuietWeek* week, std::string* bad) {
  *week = QuietWeek();
  const std::string all = text;
  size_t from = 0;
  // With from equal to the size, one last empty part is still read, so a ';' after the seventh
  // window counts as an eighth day and is refused.
  for (int day = 0; from <= all.size(); ++day) {
    const size_t cut = std::min(all.find(';', from), all.size());
    const std::string part = all.substr(from, cut - from);
    // The day is tested first, so the array is not indexed past its end.
    if (day >= kDays || !ParseWindow(part, &week->day[day])) {
      *week = QuietWeek();
      if (bad != nullptr) *bad = day >= kDays ? "more than seven days" : Trimmed(part);
      return false;
    }
    from = cut + 1;
  }
  return true;
}

// Writes the form ParseQuietHours reads. Days without a window keep their separator so later ones
// stay in position; a week with none gives an empty text.
std::string QuietHoursText(const QuietWeek& week) {
  std::string text;
  bool any = false;
  for (int day = 0; day < kDays; ++day) {
    if (day > 0) text += ";";
    const QuietWindow& w = week.day[day];
    if (w.start < 0) continue;
    any = true;
    text += ClockText(w.start) + "-" + ClockText(w.end);
  }
  return any ? text : std::string();
}

bool InQuietHours(const QuietWeek& week, int weekday, int minute) {
  // The clock counts from Sunday as 0, so Sunday becomes 6 and Monday 0.
  const int today = (weekday + 6) % kDays;  // Monday first
  const int yesterday = (today + kDays - 1) % kDays;
  // Yesterday's window matters too: Monday 02:00 may lie in the one that began on Sunday evening.
  return Inside(week.day[today], minute, true) || Inside(week.day[yesterday], minute, false);
}

// A file that cannot be read leaves the record empty and not held.
SentRecord::SentRecord(const std::string& data_dir, int32_t now)
    : path_(data_dir + plat::kPathSep + kSentRecordFile) {
  std::string text;
  if (!plat::ReadWholeFile(path_, &text, kRecordBytesMax)) return;
  size_t from = 0;
  while (from < text.size()) {
    size_t cut = text.find('\n', from);
    if (cut == std::string::npos) cut = text.size();
    const std::string line = text.substr(from, cut - from);
    from = cut + 1;
    if (line == "held") {
      held_ = true;
      continue;
    }
    if (line.empty() || line.find_first_not_of("-0123456789") != std::string::npos) continue;
    const int32_t when = core::DecimalValue(line.c_str());
    const int64_t age = static_cast<int64_t>(now) - when;
    // Times too far ahead are dropped as well as old ones; otherwise, after the clock was set
    // back, they would count until it caught up.
    if (age < kLimitHourSeconds && age > -kLimitHourSeconds) times_.push_back(when);
  }
  // NextFree relies on ascending order.
  std::sort(times_.begin(), times_.end());
}

// A time exactly one limit hour old no longer counts, while one slightly ahead of now does. The
// 64-bit difference cannot overflow.
int SentRecord::CountInHour(int32_t now) const {
  int n = 0;
  for (int32_t t : times_) n += static_cast<int64_t>(now) - t < kLimitHourSeconds;
  return n;
}

int32_t SentRecord::NextFree(int32_t now) const {
  // The oldest part of the hour leaves it first.
  for (int32_t t : times_) {
    if (static_cast<int64_t>(now) - t < kLimitHourSeconds) return t + kLimitHourSeconds;
  }
  return now;
}

// Rewrites the whole file. A failure is logged here, and the gate goes on with the record in
// memory.
bool SentRecord::Save() const {
  std::string text;
  for (int32_t t : times_) text += std::to_string(t) + "\n";
  if (held_) text += "held\n";
  if (plat::WriteFileAtomically(path_, text.data(), text.size())) return true;
  core::EventLogError(core::kSeverityError, plat::LastError(), "Failed to write %s", path_.c_str());
  return false;
}

// Installs itself as the send gate and keeps what SetSendGate returned for the destructor to put
// back, so nested gates must be destroyed in reverse order.
LimitsGate::LimitsGate(const core::Settings& s)
    : per_hour_(s.config.SmsPerHour),
      record_(s.config.DataDir, plat::Now()),
      before_(delivery::SetSendGate(this)) {
  std::string bad;
  if (!ParseQuietHours(s.config.QuietHours, &week_, &bad)) {
    if (g_bad_quiet_hours != s.config.QuietHours) {
      core::EventLogError(core::kSeverityWarning, 0,
                          "The quiet hours \"%s\" cannot be read (at \"%s\"): none are kept",
                          s.config.QuietHours, bad.c_str());
    }
    g_bad_quiet_hours = s.config.QuietHours;
  } else {
    g_bad_quiet_hours.clear();
  }
}

LimitsGate::~LimitsGate() {
  delivery::SetSendGate(before_);
}

// Quiet hours are judged first and leave the held mark alone. That mark is saved with the record,
// so a restart does not announce the same limit again.
bool LimitsGate::MayHandOver() {
  const int32_t now = plat::Now();
  const plat::TimeOfDay local = plat::CurrentClock().LocalTime();
  const int minute = local.hour * 60 + local.minute;
  if (InQuietHours(week_, local.weekday, minute)) {
    if (!g_quiet_announced) {
      core::EventLogLine("Quiet hours: the waiting texts go when they end");
      g_quiet_announced = true;
    }
    return false;
  }
  if (g_quiet_announced) {
    core::EventLogLine("Quiet hours are over: the waiting texts go now");
    g_quiet_announced = false;
  }
  // A limit of 0 or less means none.
  if (per_hour_ > 0 && record_.CountInHour(now) >= per_hour_) {
    if (!record_.held()) {
      // The local clock time at which the hour has room again.
      const int32_t wait = record_.NextFree(now) - now;
      // Rounds up to a full minute, so the time named is not too early: at 14:10:30 with 100 s to
      // wait, (30 + 100 + 59) / 60 is 3, giving 14:13. The remainder carries it past midnight.
      const int at = (minute + (local.second + wait + 59) / 60) % kMinutesPerDay;
      core::EventLogLine(
          "The limit of %ld texts an hour is reached: the waiting texts go from %s on",
          static_cast<long>(per_hour_), ClockText(at).c_str());
      record_.set_held(true);
      record_.Save();
    }
    return false;
  }
  // Also reached when the limit was raised or switched off while texts were held.
  if (record_.held()) {
    core::EventLogLine("The hourly limit allows more texts: sending resumes");
    record_.set_held(false);
    record_.Save();
  }
  return true;
}

void LimitsGate::Delivered() {
  // Counted with or without a limit, so one set later knows the hour.
  record_.Add(plat::Now());
  // Saved after each delivery, so a restart within the hour still counts it.
  record_.Save();
}

}  // namespace scheduler
