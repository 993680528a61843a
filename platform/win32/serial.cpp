// Win32 serial ports: COM devices opened exclusively for overlapped I/O,
// the device control block, DTR, the modem status lines and the time-outs;
// every read and write waits on the one completion event until it is done.
// Every failure returns false with the system's last error set.
#include "platform/serial.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace plat {

const uint32_t kErrPortInUse = ERROR_ACCESS_DENIED;

namespace {

static_assert(sizeof(DCB) <= sizeof(LineSettings::system), "DCB must fit");

// Writes are bounded generously (40 ms per byte covers 300 bits per second,
// plus 30 s), so a modem that holds flow control off for ever cannot hold
// the worker with it.
constexpr DWORD kWritePerByteMs = 40;
constexpr DWORD kWriteConstantMs = 30000;

// Wine completes a read whose time-out ran out with this error instead of
// success with no byte.
constexpr DWORD kErrTimeout = 1460;  // ERROR_TIMEOUT

HANDLE AsHandle(PortHandle port) {
  return reinterpret_cast<HANDLE>(port);
}

class Win32Serial final : public SerialPorts {
 public:
  bool CreateCompletionEvent() override {
    if (event_ != nullptr) return true;
    // Manual reset, not signalled: the system signals it when an overlapped
    // operation completes. Kept until the program ends.
    event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event_ != nullptr;
  }

  PortHandle Open(const std::string& name) override {
    if (name.empty()) {
      ::SetLastError(ERROR_FILE_NOT_FOUND);
      return kNoPort;
    }
    // "\\.\" reaches every COM port, COM10 and above too.
    const std::string path = name.compare(0, 2, "\\\\") == 0 ? name : "\\\\.\\" + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kNoPort;
    // The write bound holds from the first write on; the read time-outs
    // stay as the system has them until a wait sets its own.
    COMMTIMEOUTS t{};
    if (GetCommTimeouts(h, &t)) {
      t.WriteTotalTimeoutMultiplier = kWritePerByteMs;
      t.WriteTotalTimeoutConstant = kWriteConstantMs;
      SetCommTimeouts(h, &t);
    }
    return reinterpret_cast<PortHandle>(h);
  }

  bool GetLine(PortHandle port, LineSettings* settings) override {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(AsHandle(port), &dcb)) return false;
    *settings = LineSettings{};
    std::memcpy(settings->system, &dcb, sizeof dcb);
    settings->baud = dcb.BaudRate;
    settings->byte_size = dcb.ByteSize;
    settings->parity = dcb.Parity;
    settings->stop_bits = dcb.StopBits;
    return true;
  }

  bool SetLine(PortHandle port, const LineSettings& settings) override {
    DCB dcb;
    std::memcpy(&dcb, settings.system, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = settings.baud;
    dcb.ByteSize = static_cast<BYTE>(settings.byte_size);
    dcb.Parity = static_cast<BYTE>(settings.parity);
    dcb.StopBits = static_cast<BYTE>(settings.stop_bits);
    return SetCommState(AsHandle(port), &dcb) != 0;
  }

  bool RaiseDtr(PortHandle port) override {
    return EscapeCommFunction(AsHandle(port), SETDTR) != 0;
  }

  bool GetModemLines(PortHandle port, ModemLines* lines) override {
    DWORD status = 0;
    if (!GetCommModemStatus(AsHandle(port), &status)) return false;
    lines->clear_to_send = (status & MS_CTS_ON) != 0;
    lines->carrier = (status & MS_RLSD_ON) != 0;
    return true;
  }

  bool SetReadTimeouts(PortHandle port, uint32_t interval_ms, uint32_t per_byte_ms,
                       uint32_t constant_ms) override {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = interval_ms;
    t.ReadTotalTimeoutMultiplier = per_byte_ms;
    t.ReadTotalTimeoutConstant = constant_ms;
    t.WriteTotalTimeoutMultiplier = kWritePerByteMs;
    t.WriteTotalTimeoutConstant = kWriteConstantMs;
    return SetCommTimeouts(AsHandle(port), &t) != 0;
  }

  bool ReadByte(PortHandle port, uint8_t* byte, bool* got) override {
    *got = false;
    DWORD n = 0;
    if (!Transfer(port, byte, 1, &n, false)) return false;
    *got = n == 1;
    return true;
  }

  bool Write(PortHandle port, const void* data, uint32_t size, uint32_t* written) override {
    DWORD n = 0;
    bool ok = Transfer(port, const_cast<void*>(data), size, &n, true);
    *written = n;
    return ok;
  }

  bool Close(PortHandle port) override { return CloseHandle(AsHandle(port)) != 0; }

 private:
  // One overlapped read or write, waited for when the system reports it
  // pending. A time-out is not a failure: it gives the bytes moved so far.
  bool Transfer(PortHandle port, void* buffer, DWORD size, DWORD* moved, bool write) {
    *moved = 0;
    if (!CreateCompletionEvent()) return false;
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = event_;
    ResetEvent(event_);
    HANDLE h = AsHandle(port);
    BOOL done =
        write ? WriteFile(h, buffer, size, moved, &ov) : ReadFile(h, buffer, size, moved, &ov);
    if (done) return true;
    DWORD e = GetLastError();
    if (e == ERROR_IO_PENDING) {
      if (GetOverlappedResult(h, &ov, moved, TRUE)) return true;
      e = GetLastError();
    }
    if (e == kErrTimeout) return true;
    ::SetLastError(e);
    return false;
  }

  HANDLE event_ = nullptr;
};

Win32Serial g_real;

}  // namespace

std::vector<std::string> ListSerialPorts() {
  std::vector<int> numbers;
  std::vector<std::string> others;
  const auto add = [&](const char* name) {
    int n = 0;
    char rest = 0;
    if (std::sscanf(name, "COM%d%c", &n, &rest) == 1 && n >= 1) {
      numbers.push_back(n);
    } else if (name[0] != '\0') {
      others.push_back(name);
    }
  };
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
    for (DWORD i = 0; i < 1000; ++i) {
      char value[256];
      char data[256];
      DWORD value_size = sizeof value, data_size = sizeof data - 1, type = 0;
      const LONG r = RegEnumValueA(key, i, value, &value_size, nullptr, &type,
                                   reinterpret_cast<BYTE*>(data), &data_size);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS || type != REG_SZ) continue;
      data[data_size] = '\0';
      add(data);
    }
    RegCloseKey(key);
  }
  for (int n = 1; n <= 255; ++n) {
    char name[16], target[512];
    std::snprintf(name, sizeof name, "COM%d", n);
    if (QueryDosDeviceA(name, target, sizeof target) != 0) numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<std::string> ports;
  for (int n : numbers) ports.push_back("COM" + std::to_string(n));
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  ports.insert(ports.end(), others.begin(), others.end());
  return ports;
}

SerialPorts& RealSerial() {
  return g_real;
}

}  // namespace plat
