// The SIM PIN of the GSM sender and the record of its tries.
#include "delivery/gsm_sim.h"

#include "core/event_log.h"
#include "core/scramble.h"
#include "core/text.h"
#include "delivery/gsm_sender.h"
#include "platform/files.h"
#include "platform/process.h"

namespace delivery {

const char kRefusedPinFile[] = "pin.refused";

namespace {

std::string RefusedPinPath(const std::string& data_dir) {
  return data_dir + plat::kPathSep + kRefusedPinFile;
}

// The PIN of this process that may have counted as a wrong try, scrambled,
// kept also when the file cannot be written.
std::string& RefusedInMemory() {
  static std::string refused;
  return refused;
}

// A PIN the SIM took whose record could not be removed: tried again by this
// process (the file keeps it back after a restart, on the safe side).
std::string& AcceptedInMemory() {
  static std::string accepted;
  return accepted;
}

// True when the SIM may have refused pin before, or when that cannot be
// known: a record that exists but cannot be read counts as a refusal
// (reported).
bool PinTriedBefore(const std::string& data_dir, const std::string& scrambled) {
  if (RefusedInMemory() == scrambled) return true;
  if (AcceptedInMemory() == scrambled) return false;
  std::string stored;
  const std::string path = RefusedPinPath(data_dir);
  if (!plat::ReadWholeFile(path, &stored, 256)) {
    const uint32_t error = plat::LastError();
    if (error == plat::kErrFileNotFound) return false;
    core::EventLogError(core::kSeverityError, error, "failed to read file %s", path.c_str());
    return true;
  }
  return stored == scrambled;
}

bool ValidPin(const std::string& pin) {
  if (pin.size() < kGsmPinMinDigits || pin.size() > kGsmPinMaxDigits) return false;
  for (char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

void ForgetRefusedPin(const std::string& data_dir) {
  RefusedInMemory().clear();
  AcceptedInMemory().clear();
  plat::Files().Delete(RefusedPinPath(data_dir));
}

bool UnlockSim(GsmSession& m, const core::Config& c) {
  const Reply state = m.Command("AT+CPIN?", kGsmCommandSeconds);
  if (state.kind != Reply::Ok) {
    core::EventLogError(core::kSeverityError,
                        state.code < 0 ? 0 : static_cast<uint32_t>(state.code), "SIM error: %s",
                        m.Shown(ReplyText(state)).c_str());
    return false;
  }
  std::string asks;
  for (const std::string& line : state.lines) {
    if (core::StartsWithNoCase(line.c_str(), "+CPIN:")) {
      asks = line.substr(6);
      while (!asks.empty() && asks[0] == ' ') asks.erase(0, 1);
    }
  }
  if (asks.empty() || core::EqualNoCase(asks.c_str(), "READY")) return true;
  if (!core::EqualNoCase(asks.c_str(), "SIM PIN")) {
    core::EventLogError(core::kSeverityError, 0,
                        "SIM asks for %s; only the SIM PIN is entered here", m.Shown(asks).c_str());
    return false;
  }
  const std::string pin = c.GsmPin;
  if (pin.empty()) {
    core::EventLogError(core::kSeverityError, 0, "SIM asks for its PIN and no PIN is set");
    return false;
  }
  if (!ValidPin(pin)) {
    core::EventLogError(core::kSeverityError, 0,
                        "the PIN set is not 4 to 8 digits; it is not offered");
    return false;
  }
  const std::string data_dir = c.DataDir;
  const std::string scrambled = core::ScramblePassword(pin);
  if (PinTriedBefore(data_dir, scrambled)) {
    core::EventLogError(core::kSeverityError, 0,
                        "SIM refused this PIN before; it is not tried again until the PIN is "
                        "set anew");
    return false;
  }
  // The try is on record before the PIN leaves: whatever happens after the
  // command (no answer, a crash, a full disk later), it is never repeated.
  const std::string path = RefusedPinPath(data_dir);
  if (!plat::WriteFileAtomically(path, scrambled.data(), scrambled.size())) {
    core::EventLogError(core::kSeverityError, plat::LastError(),
                        "failed to write file %s; the PIN is not offered without a record of "
                        "the try",
                        path.c_str());
    return false;
  }
  RefusedInMemory() = scrambled;
  const Reply r = m.Command("AT+CPIN=\"" + pin + "\"", kGsmPinSeconds);
  if (r.kind == Reply::Ok) {
    RefusedInMemory().clear();
    if (!plat::Files().Delete(path) && plat::LastError() != plat::kErrFileNotFound) {
      AcceptedInMemory() = scrambled;
      core::EventLogError(core::kSeverityWarning, plat::LastError(),
                          "failed to delete file %s; after a restart the PIN waits to be set "
                          "anew",
                          path.c_str());
    }
    return true;
  }
  core::EventLogError(core::kSeverityError, r.code < 0 ? 0 : static_cast<uint32_t>(r.code),
                      "SIM refused the PIN (%s); it is not tried again",
                      m.Shown(ReplyText(r)).c_str());
  return false;
}

}  // namespace delivery
