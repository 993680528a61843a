// The shared port of the simulated serial devices.
#include "sim_port.h"

#include "platform/ascii.h"
#include "platform/files.h"
#include "platform/process.h"

namespace testutil {

plat::PortHandle SimPort::OpenPort(const std::string& port) {
  if (port != name) {
    plat::SetLastError(plat::kErrFileNotFound);
    return plat::kNoPort;
  }
  if (open) {
    plat::SetLastError(plat::kErrPortInUse);
    return plat::kNoPort;
  }
  open = true;
  ++opens;
  // Bytes left unread by the previous user of the port must not reach the new one.
  out_.clear();
  return handle_;
}

bool SimPort::Valid(plat::PortHandle port) const {
  // The handle value is the same for each opening, so it is the open flag that makes a handle
  // stale after ClosePort().
  if (open && port == handle_) return true;
  plat::SetLastError(kErrGeneral);
  return false;
}

bool SimPort::ClosePort(plat::PortHandle port) {
  if (!Valid(port)) return false;
  open = false;
  return true;
}

std::string SimPort::Upper(std::string s) {
  for (char& c : s) c = plat::AsciiUpper(c);
  return s;
}

}  // namespace testutil
