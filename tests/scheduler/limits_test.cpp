// The send gate of the check cycle with a clock the test sets: quiet hours
// per weekday (across midnight and into the next weekday), the hourly
// limit in the record of the data folder, and the setting's text. The
// texts wait in the queue, in order, and every one goes once the gate
// opens; none is sent twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/text.h"
#include "delivery/spool.h"
#include "fakes.h"
#include "scheduler/limits.h"
#include "scheduler/worker.h"
#include "support/test_util.h"

namespace {

// Local time is UTC here; 1970-01-01 was a Thursday.
class WeekClock final : public plat::Clock {
 public:
  int32_t Now() override { return now; }
  plat::TimeOfDay LocalTime() override {
    plat::TimeOfDay t;
    t.hour = static_cast<uint16_t>(now % 86400 / 3600);
    t.minute = static_cast<uint16_t>(now % 3600 / 60);
    t.second = static_cast<uint16_t>(now % 60);
    t.weekday = static_cast<uint16_t>((now / 86400 + 4) % 7);
    return t;
  }
  uint64_t TickMs() override { return static_cast<uint64_t>(now) * 1000; }
  void SleepMs(uint32_t ms) override { now += static_cast<int32_t>(ms / 1000); }
  // Monday 4 January 2027, 00:00 UTC, plus days, hours and minutes.
  void Set(int day, int hour, int minute) {
    now = 1799020800 + day * 86400 + hour * 3600 + minute * 60;
  }
  int32_t now = 1799020800;
};

std::vector<std::string>* g_sent = nullptr;

bool NoMail(core::Settings&, const char*, const char*, const char*) {
  return false;
}

// A gateway that takes every text: what the queue hands over, in order.
bool Gateway(core::Settings& s, const char*) {
  delivery::SpoolList list;
  delivery::ListSpoolFiles(s.config.DataDir, list);
  delivery::WorkThroughSpool(s.config.DataDir, list, [](const delivery::SpoolItem& item) {
    g_sent->push_back(std::string(item.text, item.size));
    return delivery::SpoolResult(delivery::SpoolOutcome::Delivered);
  });
  return true;
}

bool NoModem(core::Settings&) {
  return false;
}

const scheduler::CycleSteps kSteps = {NoMail, Gateway, NoModem};

class SendGateTest : public ::testing::Test {
 protected:
  SendGateTest() : clock_scope_(&clock_) {
    g_sent = &sent_;
    old_steps_ = scheduler::SetCycleSteps(&kSteps);
    core::CopyText(s_.config.DataDir, data_.path().c_str());
    core::CopyText(s_.config.Pop3Server, "127.0.0.1:1");
    delivery::ResetSpool();
  }
  ~SendGateTest() override {
    scheduler::SetCycleSteps(old_steps_);
    g_sent = nullptr;
  }
  void Queue(const std::vector<std::string>& texts) {
    for (const std::string& t : texts) ASSERT_TRUE(delivery::WriteSpoolFiles(data_.path(), {t}));
  }
  // One cycle at the given time; the texts it sent.
  std::vector<std::string> CycleAt(int day, int hour, int minute) {
    clock_.Set(day, hour, minute);
    sent_.clear();
    scheduler::RunCheckCycle(s_);
    return sent_;
  }

  schedtest::FakeRas ras_;
  WeekClock clock_;
  schedtest::ClockScope clock_scope_;
  testutil::TempDir data_;
  testutil::LogCapture log_;
  core::Settings s_;
  std::vector<std::string> sent_;
  const scheduler::CycleSteps* old_steps_ = nullptr;
};

using Texts = std::vector<std::string>;

TEST(QuietHours, TheSettingsText) {
  struct Case {
    const char* text;
    bool ok;
    std::string back;  // as the dialog writes it again
  } cases[] = {
      {"", true, ""},
      {"22:00-07:00", true, "22:00-07:00;;;;;;"},
      {" 22:00 - 07:00 ;;;;;;23:30-24:00", true, "22:00-07:00;;;;;;23:30-24:00"},
      {"00:00-24:00;;;;;;", true, "00:00-24:00;;;;;;"},
      {"9:05-10:00", true, "09:05-10:00;;;;;;"},
      {"22:00-07:00;;;;;;;", false, ""},  // an eighth day
      {"22:00", false, ""},
      {"22:00-22:00", false, ""},  // neither empty nor a whole day: unclear
      {"24:00-07:00", false, ""},
      {"22:60-07:00", false, ""},
      {"22h-07h", false, ""},
      {"22:00-07:00x", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    scheduler::QuietWeek week;
    std::string bad;
    EXPECT_EQ(scheduler::ParseQuietHours(c.text, &week, &bad), c.ok) << bad;
    EXPECT_EQ(scheduler::QuietHoursText(week), c.back);
  }
}

TEST(QuietHours, AcrossMidnightAndIntoTheNextWeekday) {
  scheduler::QuietWeek week;
  // Friday night to Saturday morning, Sunday night into Monday.
  ASSERT_TRUE(scheduler::ParseQuietHours(";;;;22:00-07:00;;23:00-06:30", &week));
  struct Case {
    int weekday, hour, minute;
    bool quiet;
  } cases[] = {
      {5, 21, 59, false}, {5, 22, 0, true},   {6, 0, 0, true},    {6, 6, 59, true},
      {6, 7, 0, false},   {6, 22, 30, false}, {0, 22, 59, false}, {0, 23, 0, true},
      {1, 0, 10, true},   {1, 6, 29, true},   {1, 6, 30, false},  {4, 23, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.weekday) + " " + std::to_string(c.hour) + ":" +
                 std::to_string(c.minute));
    EXPECT_EQ(scheduler::InQuietHours(week, c.weekday, c.hour * 60 + c.minute), c.quiet);
  }
}

TEST_F(SendGateTest, QuietHoursHoldTheQueueUntilTheyEnd) {
  core::CopyText(s_.config.QuietHours, ";;;;22:00-07:00;;23:00-06:30");
  Queue({"text one", "text two", "text three"});
  // Friday 22:00 (day 4 of the week from Monday) until Saturday 07:00.
  EXPECT_EQ(CycleAt(4, 22, 0), Texts{});
  EXPECT_EQ(CycleAt(5, 6, 59), Texts{});
  EXPECT_EQ(log_.Lines().size(), 1u) << log_.Joined();
  EXPECT_TRUE(log_.Contains("Quiet hours: the waiting texts go when they end"));
  EXPECT_EQ(CycleAt(5, 7, 0), (Texts{"text one", "text two", "text three"}));
  EXPECT_TRUE(log_.Contains("Quiet hours are over: the waiting texts go now"));
  // Sunday 23:00 into Monday 06:30, across the weekday's change.
  Queue({"text four", "text five"});
  EXPECT_EQ(CycleAt(6, 23, 30), Texts{});
  EXPECT_EQ(CycleAt(7, 0, 10), Texts{});
  EXPECT_EQ(CycleAt(7, 6, 29), Texts{});
  EXPECT_EQ(CycleAt(7, 6, 30), (Texts{"text four", "text five"}));
  EXPECT_TRUE(testutil::SpoolTexts(data_.path()).empty());
}

TEST_F(SendGateTest, TheHourlyLimitSpreadsTheQueueOverTheHours) {
  s_.config.SmsPerHour = 2;
  Queue({"text 1", "text 2", "text 3", "text 4", "text 5"});
  EXPECT_EQ(CycleAt(0, 10, 0), (Texts{"text 1", "text 2"}));
  EXPECT_TRUE(
      log_.Contains("The limit of 2 texts an hour is reached: the waiting texts go from 11:00 on"))
      << log_.Joined();
  EXPECT_EQ(CycleAt(0, 10, 59), Texts{});
  // The hour of the first two has passed: two more, then the last.
  EXPECT_EQ(CycleAt(0, 11, 1), (Texts{"text 3", "text 4"}));
  EXPECT_TRUE(log_.Contains("The hourly limit allows more texts: sending resumes"));
  EXPECT_EQ(CycleAt(0, 11, 30), Texts{});
  EXPECT_EQ(CycleAt(0, 12, 1), (Texts{"text 5"}));
  EXPECT_TRUE(testutil::SpoolTexts(data_.path()).empty());
  // Said once each time: reached three times, resumed twice.
  int reached = 0, resumed = 0;
  for (const std::string& line : log_.Lines()) {
    reached += line.find("is reached") != std::string::npos;
    resumed += line.find("sending resumes") != std::string::npos;
  }
  EXPECT_EQ(reached, 2);
  EXPECT_EQ(resumed, 2);
}

TEST_F(SendGateTest, UnreadableQuietHoursAreNamedOnceAndHoldNothing) {
  core::CopyText(s_.config.QuietHours, "late");
  Queue({"text one"});
  EXPECT_EQ(CycleAt(0, 23, 0), Texts{"text one"});
  Queue({"text two"});
  EXPECT_EQ(CycleAt(0, 23, 5), Texts{"text two"});
  int named = 0;
  for (const std::string& line : log_.Lines())
    named += line.find("The quiet hours \"late\" cannot be read") != std::string::npos;
  EXPECT_EQ(named, 1) << log_.Joined();
}

}  // namespace
