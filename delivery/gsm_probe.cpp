// Asking each port for a modem, as the GSM sender opens its port.
#include "delivery/gsm_probe.h"

#include "core/event_log.h"
#include "delivery/gsm_sender.h"
#include "delivery/gsm_session.h"
#include "delivery/modem_sender.h"
#include "platform/serial.h"

namespace delivery {

namespace {

constexpr size_t kIdentityChars = 60;
constexpr uint32_t kProbeQuietMs = 200;

// The first information line of command's answer, "" without one.
std::string Identity(GsmSession& m, const char* command) {
  const Reply r = m.Command(command, kGsmCommandSeconds);
  if (r.kind != Reply::Ok || r.lines.empty()) return std::string();
  std::string line = r.lines[0];
  // "+CGMI: maker" on some modems, the bare text on most.
  if (line.size() > 6 && line[0] == '+' && line.find(':') != std::string::npos) {
    line = line.substr(line.find(':') + 1);
    while (!line.empty() && line[0] == ' ') line.erase(0, 1);
  }
  return line.substr(0, kIdentityChars);
}

}  // namespace

bool FindModem(const std::vector<std::string>& ports, const core::Config& c, FoundModem* out) {
  plat::SerialPorts& serial = plat::Serial();
  for (const std::string& name : ports) {
    const plat::PortHandle port = serial.Open(name);
    if (port == plat::kNoPort) continue;
    plat::LineSettings line;
    bool ready = serial.GetLine(port, &line);
    if (ready) {
      line.baud = static_cast<uint32_t>(c.ModemBaudRate);
      line.byte_size = static_cast<uint32_t>(c.ModemByteSize);
      line.parity = static_cast<uint32_t>(c.ModemParity);
      line.stop_bits = static_cast<uint32_t>(c.ModemStopBits);
      serial.SetLine(port, line);
      ready = serial.SetReadTimeouts(port, kReadIntervalMs, kReadPerByteMs, kReadConstantMs);
    }
    bool found = false;
    if (ready) {
      GsmSession m(port, c.GsmPin);
      // Esc first, so a modem left waiting for a text takes commands.
      m.Write(std::string(1, 0x1b));
      m.Drain(kProbeQuietMs, 1000);
      for (int i = 0; i < 2 && !found; ++i) {
        const Reply r = m.Command("AT", kGsmProbeSeconds);
        if (r.kind == Reply::Failed) break;
        found = r.kind == Reply::Ok;
      }
      if (found) {
        out->port = name;
        out->maker = Identity(m, "AT+CGMI");
        out->model = Identity(m, "AT+CGMM");
      }
    }
    serial.Close(port);
    if (found) {
      core::EventLogLine("modem found on port %s: %s %s", name.c_str(), out->maker.c_str(),
                         out->model.c_str());
      return true;
    }
  }
  core::EventLogLine("no modem answered on %d ports", static_cast<int>(ports.size()));
  return false;
}

}  // namespace delivery
