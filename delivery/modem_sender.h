// Delivery through a modem that dials the SMS centre and runs the dialogue
// of "script.mo".
#pragma once
#include "core/config.h"

namespace delivery {

bool ModemSendSpool(core::Settings& s);

}  // namespace delivery
