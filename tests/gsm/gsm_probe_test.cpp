// Finding the modem among the serial ports: the first that answers "AT" is
// taken with its maker and model; ports that are missing, busy or silent
// are passed over, and nothing but AT, AT+CGMI and AT+CGMM is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "delivery/gsm_probe.h"
#include "sim_gsm.h"
#include "support/test_util.h"

namespace {

TEST(GsmProbe, TheFirstPortThatAnswersIsTheModem) {
  const struct {
    const char* name;
    bool dead;
    bool busy;
    std::vector<std::string> ports;
    bool found;
  } cases[] = {
      {"after a missing port", false, false, {"COM3", "COM5", "COM7"}, true},
      {"silent modem", true, false, {"COM3", "COM5"}, false},
      {"port in use", false, true, {"COM5"}, false},
      {"no ports", false, false, {}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    modemtest::FakeClock clock;
    gsmtest::SimGsm modem(&clock);
    modem.dead = k.dead;
    modem.open = k.busy;
    core::Config c{};
    c.ModemBaudRate = 115200;
    c.ModemByteSize = 8;
    testutil::LogCapture log;
    delivery::FoundModem found;
    {
      modemtest::Install install(&clock, &modem);
      EXPECT_EQ(delivery::FindModem(k.ports, c, &found), k.found) << log.Joined();
    }
    if (k.found) {
      EXPECT_EQ(found.port, "COM5");
      EXPECT_EQ(found.maker, "Quectel");
      EXPECT_EQ(found.model, "EC25");
      EXPECT_EQ(modem.commands, (std::vector<std::string>{"AT", "AT+CGMI", "AT+CGMM"}));
      EXPECT_TRUE(log.Contains("modem found on port COM5: Quectel EC25"));
      EXPECT_FALSE(modem.open) << "closed again";
    } else {
      EXPECT_TRUE(log.Contains("no modem answered")) << log.Joined();
    }
  }
}

}  // namespace
