// The part every simulated serial device shares: one port, found by name,
// open to one user at a time; a handle checked on every call; the bytes the
// device has said and the program has not read yet. Wrong names, a second
// opening and stale handles fail with the system's error codes.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "platform/serial.h"

namespace testutil {

class SimPort : public plat::SerialPorts {
 public:
  std::string name;   // the only port that exists
  bool open = false;  // the program holds the port
  int opens = 0;

  // Queues bytes for the program to read, as if the device had sent them.
  void Say(const std::string& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

 protected:
  // "A device attached to the system is not functioning".
  static constexpr uint32_t kErrGeneral = 31;

  SimPort(std::string port_name, plat::PortHandle handle)
      : name(std::move(port_name)), handle_(handle) {}

  // Opens the port with nothing waiting to be read, or fails as the system
  // does for a port that is not there or already in use.
  plat::PortHandle OpenPort(const std::string& port);
  // True for the handle of the open port; anything else fails as a dead
  // device would.
  bool Valid(plat::PortHandle port) const;
  // Ends the opening; a stale handle fails.
  bool ClosePort(plat::PortHandle port);

  static std::string Upper(std::string s);

  std::deque<char> out_;  // said by the device, not read yet

 private:
  plat::PortHandle handle_;
};

}  // namespace testutil
