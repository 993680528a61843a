// The bound of a whole delivery run: a gateway that answers every reply
// within its own bounds, a minute each, holds the check for no longer than
// the run's hour; what it accepted by then is gone from the queue, the rest
// waits for the next run. No real gateway can be made that slow in a test,
// so a socket layer stands in that answers each command as a gateway would
// and moves the clock on with each reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/limits.h"
#include "delivery/smtp_sender.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "smtp_fixtures.h"
#include "support/test_util.h"

namespace {

class SlowGateway final : public plat::Sockets, public plat::Clock {
 public:
  SlowGateway() : sockets_before_(plat::SetSockets(this)), clock_before_(plat::SetClock(this)) {}
  ~SlowGateway() override {
    plat::SetSockets(sockets_before_ == this ? nullptr : sockets_before_);
    plat::SetClock(clock_before_ == this ? nullptr : clock_before_);
  }
  bool Startup(uint32_t*) override { return true; }
  plat::Socket Create() override { return 7; }
  bool Resolve(const std::string&, uint32_t* a) override {
    *a = 0x0100007f;
    return true;
  }
  bool Connect(plat::Socket, uint32_t, uint16_t) override {
    replies_ = "220 slow gateway\r\n";
    return true;
  }
  bool SetTimeouts(plat::Socket, uint32_t, uint32_t) override { return true; }
  int Send(plat::Socket, const void* d, int n) override {
    const std::string text(static_cast<const char*>(d), static_cast<size_t>(n));
    if (in_data_) {
      data_ += text;
      if (data_.size() >= 5 && data_.compare(data_.size() - 5, 5, "\r\n.\r\n") == 0) {
        in_data_ = false;
        data_.clear();
        replies_ += "250 queued\r\n";
        ++accepted;
      }
    } else if (text.rfind("DATA", 0) == 0) {
      in_data_ = true;
      replies_ += "354 go on\r\n";
    } else if (text.rfind("QUIT", 0) != 0) {
      replies_ += "250 ok\r\n";
    }
    return n;
  }
  int Receive(plat::Socket, void* b, int n) override {
    if (replies_.empty()) return -1;
    ticks_ += 60000;
    const size_t k = replies_.size() < static_cast<size_t>(n) ? replies_.size() : n;
    replies_.copy(static_cast<char*>(b), k);
    replies_.erase(0, k);
    return static_cast<int>(k);
  }
  void Close(plat::Socket) override {}
  uint32_t LastError() override { return 0; }

  int32_t Now() override { return 1700000000; }
  plat::TimeOfDay LocalTime() override { return plat::TimeOfDay{}; }
  uint64_t TickMs() override { return ticks_; }
  void SleepMs(uint32_t ms) override { ticks_ += ms; }

  int accepted = 0;
  uint64_t ticks() const { return ticks_; }

 private:
  std::string replies_;
  std::string data_;
  bool in_data_ = false;
  uint64_t ticks_ = 0;
  plat::Sockets* sockets_before_;
  plat::Clock* clock_before_;
};

TEST(SmtpRunBound, ASlowGatewayIsLeftAfterAnHour) {
  smtptest::SpoolDir dir;
  char name[16];
  for (int i = 0; i < 30; ++i) {
    std::snprintf(name, sizeof name, "%03d.sms", i);
    dir.Put(name, "text " + std::to_string(i));
  }
  core::Settings s;
  smtptest::GatewaySettings(s, dir.path(), 1, "sms.example.net", "4477001", "", "");
  testutil::LogCapture log;
  SlowGateway gateway;
  EXPECT_TRUE(delivery::SmtpSendSpool(s, "gw.example.net"));
  EXPECT_TRUE(
      log.Contains("Error, code 0: the delivery run to SMTP server gw.example.net took "
                   "longer than 60 minutes"))
      << log.Joined();
  // Five replies a text, a minute each: about a dozen texts in the hour.
  EXPECT_GT(gateway.accepted, 5);
  EXPECT_LT(gateway.accepted, 15);
  // Beyond the hour only a reply under way when it ended, and the answer
  // to a text's end of data, which is still waited for (the gateway may
  // have taken the text), and one pause.
  EXPECT_LE(gateway.ticks(), core::kDeliveryRunMsMax + 2 * 60000u + 1100u);
  EXPECT_EQ(log.Lines().back(), "messages sent: " + std::to_string(gateway.accepted));
  EXPECT_EQ(dir.Names().size(), static_cast<size_t>(30 - gateway.accepted));
}

}  // namespace
