// The SIM behind the GSM modem: its PIN entered when it asks, at most one
// try for each PIN the user sets. The try is recorded in "pin.refused"
// before the PIN goes to the modem and forgotten only once the SIM took it,
// so a try whose answer was lost, a crash or a restart never leads to a
// second one; a PIN whose try cannot be recorded is not offered at all.
#pragma once
#include <string>

#include "core/config.h"
#include "delivery/gsm_session.h"

namespace delivery {

// Unlocks the SIM when it asks for its PIN; false (reported) when it stays
// locked. Only "SIM PIN" is answered: a PUK, a second PIN or a phone lock
// is for the user to enter in a phone.
bool UnlockSim(GsmSession& m, const core::Config& c);

}  // namespace delivery
