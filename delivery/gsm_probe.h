// Finding the GSM modem: each serial port in turn is opened with the modem
// settings and asked for "AT"; the first that answers "OK" is asked who
// made it and what it is (AT+CGMI, AT+CGMM). Ports that cannot be opened
// or stay silent are passed over; nothing is changed in any modem.
#pragma once
#include <string>
#include <vector>

#include "core/config.h"

namespace delivery {

// How long one port has to answer "AT" (twice).
constexpr int kGsmProbeSeconds = 1;

struct FoundModem {
  std::string port;
  std::string maker;  // first line of AT+CGMI, "" when it gave none
  std::string model;  // first line of AT+CGMM
};

// The first port of ports whose modem answers; false when none does. The
// line settings come from c (a USB modem takes any).
bool FindModem(const std::vector<std::string>& ports, const core::Config& c, FoundModem* out);

}  // namespace delivery
