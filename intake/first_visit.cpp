// The first-visit rule and the mail date reader; see first_visit.h.
#include "intake/first_visit.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/event_log.h"

namespace intake {

namespace {

constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kSecondsPerDay = 86400;

const char* SkipBlanks(const char* p) {
  // Folded header lines and comments' surroundings are blanks to a date.
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  return p;
}

// Digits at p, at most max of them; false without any.
bool Number(const char** p, int max, int* out) {
  int n = 0, v = 0;
  while (n < max && std::isdigit(static_cast<unsigned char>(**p))) {
    v = v * 10 + (**p - '0');
    ++*p;
    ++n;
  }
  *out = v;
  return n > 0;
}

bool Word(const char** p, char* out, size_t cap) {
  size_t n = 0;
  while (std::isalpha(static_cast<unsigned char>(**p))) {
    if (n + 1 < cap) out[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(**p)));
    ++*p;
  }
  out[n] = '\0';
  return n > 0;
}

int MonthOf(const char* name) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; ++i) {
    if (std::strcmp(name, kMonths[i]) == 0) return i + 1;
  }
  return 0;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Minutes east of UTC for the obsolete zone names RFC 5322 keeps.
bool ZoneName(const char* name, int* minutes) {
  static const struct {
    const char* name;
    int hours;
  } kZones[] = {{"ut", 0},   {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4}, {"cst", -6},
                {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
  for (const auto& z : kZones) {
    if (std::strcmp(name, z.name) == 0) {
      *minutes = z.hours * 60;
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseMailDate(const char* text, int64_t* when) {
  const char* p = SkipBlanks(text);
  char word[16];
  // An optional weekday and its comma.
  if (std::isalpha(static_cast<unsigned char>(*p))) {
    if (!Word(&p, word, sizeof word)) return false;
    p = SkipBlanks(p);
    if (*p != ',') return false;
    p = SkipBlanks(p + 1);
  }
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!Number(&p, 2, &day)) return false;
  p = SkipBlanks(p);
  if (!Word(&p, word, sizeof word)) return false;
  const int month = MonthOf(word);
  if (month == 0) return false;
  p = SkipBlanks(p);
  const char* year_start = p;
  if (!Number(&p, 4, &year)) return false;
  if (p - year_start == 2) year += year < 50 ? 2000 : 1900;  // obsolete two-digit years
  if (p - year_start == 3) year += 1900;
  p = SkipBlanks(p);
  if (!Number(&p, 2, &hour) || *p++ != ':' || !Number(&p, 2, &minute)) return false;
  if (*p == ':') {
    ++p;
    if (!Number(&p, 2, &second)) return false;
  }
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  p = SkipBlanks(p);
  int zone = 0;
  if (*p == '+' || *p == '-') {
    const bool west = *p == '-';
    ++p;
    int hhmm = 0;
    const char* start = p;
    if (!Number(&p, 4, &hhmm) || p - start != 4 || hhmm % 100 > 59) return false;
    zone = (hhmm / 100) * 60 + hhmm % 100;
    if (west) zone = -zone;
  } else if (std::isalpha(static_cast<unsigned char>(*p))) {
    Word(&p, word, sizeof word);
    ZoneName(word, &zone);  // military and unknown names: +0000
  }
  *when = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second -
          zone * kSecondsPerMinute;
  return true;
}

bool FirstVisitForwards(const core::Config& c, int64_t arrived, int64_t now) {
  if (c.FirstVisitRecent == 0) return true;
  const int64_t window =
      static_cast<int64_t>(c.FirstVisitMinutes > 0 ? c.FirstVisitMinutes : 0) * kSecondsPerMinute;
  return now - arrived <= window;
}

void ReportFirstVisit(const core::Config& c, int passed_over, int forwarded) {
  if (passed_over == 0) return;
  core::EventLogLine(
      "First visit of this mailbox: %d messages already there are recorded as seen and not "
      "forwarded, %d of the last %ld minutes are (to forward them all, untick \"Forward only "
      "the mail of the last\" under Limits... on the Settings page, or set FirstVisitRecent 0)",
      passed_over, forwarded, static_cast<long>(c.FirstVisitMinutes));
}

}  // namespace intake
