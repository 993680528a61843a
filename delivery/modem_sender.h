// Delivery through a modem that dials the SMS centre and runs the dialogue
// of "script.mo", one call per spool file. A spool file is deleted only
// after its script ran to its end; any failure is reported once, leaves the
// file and every later one waiting, and ends the run.
#pragma once
#include <cstdint>

#include "core/config.h"
#include "platform/serial.h"

namespace delivery {

extern const char kScriptName[];  // "script.mo", in the program folder

constexpr int kWaitWindowBytes = 60;
// Read time-outs set before every wait, in milliseconds.
constexpr uint32_t kReadIntervalMs = 50;
constexpr uint32_t kReadPerByteMs = 50;
constexpr uint32_t kReadConstantMs = 0;

// Works through the spool queue; always true (reports go to the event log).
bool ModemSendSpool(core::Settings& s);

// One SMS: opens the port from s, waits for the modem, dials SmsGwNr and
// runs the script "<ProgramFolder><sep><script_name>" with phone as $PhoneNr
// and text (made safe first, see SafeModemText) as $Text. True when the
// script ran to its end.
bool RunDialScript(core::Settings& s, const char* script_name, const char* phone, const char* text);

// Writes every byte of text; true when all were written.
bool ModemWrite(plat::PortHandle port, const char* text);

// Echoes the modem's output to the log and returns the index of the first
// of texts (ended by an empty text or nullptr) that the last
// kWaitWindowBytes bytes received contain, letter case ignored; -1 after
// seconds or when a read fails.
int WaitForText(plat::PortHandle port, const char* const* texts, int seconds);

// Dials number by tone; true when the modem answered CONNECT and carrier
// detect came on.
bool ModemDial(plat::PortHandle port, const char* number);

}  // namespace delivery
