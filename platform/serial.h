// Serial ports for the modem sender: exclusive opening of an existing port,
// the four line settings, DTR, the modem status lines, read time-outs and
// byte-wise reads and writes. Reached through a replaceable object, so a test
// can put a simulated modem behind it; every failure returns false and
// leaves the platform's last error set (plat::LastError).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using PortHandle = intptr_t;
constexpr PortHandle kNoPort = -1;

// The line settings the program chooses. Everything else about the port
// (flow control included) travels in system[] exactly as the system reported
// it, so that applying the settings changes only these four.
struct LineSettings {
  uint32_t baud = 0;
  uint32_t byte_size = 0;  // data bits, 5 to 8
  uint32_t parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint32_t stop_bits = 0;  // 0 one, 1 one and a half, 2 two
  alignas(8) unsigned char system[128] = {};
};

struct ModemLines {
  bool clear_to_send = false;
  bool carrier = false;
};

// Error code the simulated and the real services give for a port that is
// already open (ERROR_ACCESS_DENIED / EBUSY).
extern const uint32_t kErrPortInUse;

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Creates the completion event that every read and write waits on, once;
  // later calls only answer true. False when it cannot be created.
  virtual bool CreateCompletionEvent() = 0;
  // Opens an existing port for reading and writing, for exclusive use.
  // Windows: "COM1" is opened as "\\.\COM1"; a name starting with "\\" is
  // used as given. Elsewhere: "COMn" is /dev/ttyS<n-1>, an absolute path is
  // used as given, any other name is looked up under /dev. kNoPort on failure.
  virtual PortHandle Open(const std::string& name) = 0;
  // Reads the port's current settings.
  virtual bool GetLine(PortHandle port, LineSettings* settings) = 0;
  // Applies the four chosen settings over settings.system. Elsewhere than on
  // Windows the line is also made byte-transparent (no echo, no line
  // editing, no newline translation), as a Windows port always is.
  virtual bool SetLine(PortHandle port, const LineSettings& settings) = 0;
  // Raises data-terminal-ready.
  virtual bool RaiseDtr(PortHandle port) = 0;
  virtual bool GetModemLines(PortHandle port, ModemLines* lines) = 0;
  // Read time-outs in milliseconds: between two bytes, per byte requested
  // and constant; a one-byte read returns after about per_byte + constant
  // with or without a byte. Writes keep a generous bound of their own, so a
  // line stopped by flow control cannot hold the caller for ever.
  virtual bool SetReadTimeouts(PortHandle port, uint32_t interval_ms, uint32_t per_byte_ms,
                               uint32_t constant_ms) = 0;
  // Reads at most one byte; *got tells whether one arrived before the
  // time-out. False only when the read itself failed.
  virtual bool ReadByte(PortHandle port, uint8_t* byte, bool* got) = 0;
  // Writes the bytes, waiting for a pending write to complete; *written is
  // how many the system accepted. False when the write failed.
  virtual bool Write(PortHandle port, const void* data, uint32_t size, uint32_t* written) = 0;
  virtual bool Close(PortHandle port) = 0;
};

// The serial ports the system knows, by the names Open takes, in order
// (COM ports by number), each once. Windows: the ports of the registry's
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM and the COM devices the system
// names (QueryDosDevice, COM1 to COM255). Elsewhere: /dev/ttyUSB*,
// /dev/ttyACM* (USB modems) and the links of /dev/serial/by-id, which keep
// a stick's name when it comes back under another number. Empty when there
// are none; never fails otherwise.
std::vector<std::string> ListSerialPorts();

SerialPorts& RealSerial();
// The service in use; SetSerial(nullptr) restores the real one. Returns the
// one in use before.
SerialPorts& Serial();
SerialPorts* SetSerial(SerialPorts* serial);

}  // namespace plat
