// POSIX serial ports over termios: exclusive opening (flock and TIOCEXCL),
// the four line settings on a byte-transparent line, DTR and the modem
// status lines through the modem-control ioctls, reads bounded by poll().
// Every failure returns false with errno set; ptys fail the modem-line calls.
#include "platform/serial.h"

#include <fcntl.h>
#include <glob.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace plat {

const uint32_t kErrPortInUse = EBUSY;

namespace {

static_assert(sizeof(termios) <= sizeof(LineSettings::system), "termios must fit");

// A write that makes no progress for this long gives up (flow control held
// off by a dead modem would otherwise stop the worker for good).
constexpr int kWriteStallMs = 30000;

struct BaudName {
  uint32_t rate;
  speed_t code;
};

constexpr BaudName kBauds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

uint32_t RateOf(speed_t code) {
  for (const BaudName& b : kBauds) {
    if (b.code == code) return b.rate;
  }
  return 0;
}

bool CodeOf(uint32_t rate, speed_t* code) {
  for (const BaudName& b : kBauds) {
    if (b.rate == rate) {
      *code = b.code;
      return true;
    }
  }
  return false;
}

std::string DevicePath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
      (name[2] == 'M' || name[2] == 'm')) {
    int n = 0;
    size_t i = 3;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && n < 1000; ++i)
      n = n * 10 + (name[i] - '0');
    if (i == name.size() && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  return "/dev/" + name;
}

class PosixSerial final : public SerialPorts {
 public:
  bool CreateCompletionEvent() override { return true; }  // poll() needs no event object

  PortHandle Open(const std::string& name) override {
    if (name.empty()) {
      errno = ENOENT;
      return kNoPort;
    }
    // Non-blocking for the open itself, so a line without carrier does not
    // hold it; reads and writes are bounded by poll() afterwards.
    int fd = ::open(DevicePath(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kNoPort;
    if (!isatty(fd)) {
      ::close(fd);
      errno = ENOTTY;
      return kNoPort;
    }
    // The lock keeps out a second opener even when it runs as root (who may
    // pass TIOCEXCL); TIOCEXCL keeps out other programs that do not lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      errno = EBUSY;
      return kNoPort;
    }
    ioctl(fd, TIOCEXCL);
    std::lock_guard<std::mutex> g(mu_);
    timeouts_[fd] = Timeouts{};
    return fd;
  }

  bool GetLine(PortHandle port, LineSettings* settings) override {
    termios t{};
    if (tcgetattr(static_cast<int>(port), &t) != 0) return false;
    *settings = LineSettings{};
    std::memcpy(settings->system, &t, sizeof t);
    settings->baud = RateOf(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
      case CS5:
        settings->byte_size = 5;
        break;
      case CS6:
        settings->byte_size = 6;
        break;
      case CS7:
        settings->byte_size = 7;
        break;
      default:
        settings->byte_size = 8;
        break;
    }
    if (!(t.c_cflag & PARENB)) {
      settings->parity = 0;
    } else if (t.c_cflag & CMSPAR) {
      settings->parity = (t.c_cflag & PARODD) ? 3 : 4;
    } else {
      settings->parity = (t.c_cflag & PARODD) ? 1 : 2;
    }
    settings->stop_bits = (t.c_cflag & CSTOPB) ? 2 : 0;
    return true;
  }

  bool SetLine(PortHandle port, const LineSettings& settings) override {
    termios t{};
    std::memcpy(&t, settings.system, sizeof t);
    speed_t code;
    tcflag_t size;
    switch (settings.byte_size) {
      case 5:
        size = CS5;
        break;
      case 6:
        size = CS6;
        break;
      case 7:
        size = CS7;
        break;
      case 8:
        size = CS8;
        break;
      default:
        errno = EINVAL;
        return false;
    }
    if (!CodeOf(settings.baud, &code) || settings.parity > 4 || settings.stop_bits > 2) {
      errno = EINVAL;
      return false;
    }
    cfsetspeed(&t, code);
    t.c_cflag = (t.c_cflag & ~CSIZE) | size;
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (settings.parity) {
      case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
      case 2:
        t.c_cflag |= PARENB;
        break;
      case 3:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
      case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        break;
    }
    // Linux has no one-and-a-half stop bits; two is what the hardware sends
    // for it.
    if (settings.stop_bits == 0) {
      t.c_cflag &= ~CSTOPB;
    } else {
      t.c_cflag |= CSTOPB;
    }
    // A Windows port passes bytes unchanged; a tty's line discipline would
    // echo the modem's answers back to it and turn its CRs into LFs. The
    // program watches carrier itself, so the line ignores it (CLOCAL).
    // Software and hardware flow control stay as the system has them.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(static_cast<int>(port), TCSANOW, &t) == 0;
  }

  bool RaiseDtr(PortHandle port) override {
    int bits = TIOCM_DTR;
    return ioctl(static_cast<int>(port), TIOCMBIS, &bits) == 0;
  }

  bool GetModemLines(PortHandle port, ModemLines* lines) override {
    int bits = 0;
    if (ioctl(static_cast<int>(port), TIOCMGET, &bits) != 0) return false;
    lines->clear_to_send = (bits & TIOCM_CTS) != 0;
    lines->carrier = (bits & TIOCM_CAR) != 0;
    return true;
  }

  bool SetReadTimeouts(PortHandle port, uint32_t interval_ms, uint32_t per_byte_ms,
                       uint32_t constant_ms) override {
    int fd = static_cast<int>(port);
    if (fcntl(fd, F_GETFL) < 0) return false;
    std::lock_guard<std::mutex> g(mu_);
    timeouts_[fd] = Timeouts{interval_ms, per_byte_ms, constant_ms, true};
    return true;
  }

  bool ReadByte(PortHandle port, uint8_t* byte, bool* got) override {
    *got = false;
    int fd = static_cast<int>(port);
    int wait = -1;  // no time-outs set: wait for a byte, as Windows does
    {
      std::lock_guard<std::mutex> g(mu_);
      auto it = timeouts_.find(fd);
      if (it != timeouts_.end() && it->second.set) {
        uint64_t total = uint64_t{it->second.per_byte} + it->second.constant;
        if (total > 0) {
          wait = total > 0x7fffffff ? 0x7fffffff : static_cast<int>(total);
        } else if (it->second.interval == 0xffffffffu) {
          wait = 0;
        }
      }
    }
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, wait);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return false;
    if (r == 0) return true;
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return false;
    }
    ssize_t n;
    do {
      n = ::read(fd, byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) {
      *got = true;
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // End of input: the far side of the line is gone. Reporting it as a
    // failure ends the wait at once instead of spinning until its time-out.
    if (n == 0) errno = EIO;
    return false;
  }

  bool Write(PortHandle port, const void* data, uint32_t size, uint32_t* written) override {
    *written = 0;
    int fd = static_cast<int>(port);
    const auto* p = static_cast<const unsigned char*>(data);
    while (*written < size) {
      ssize_t n = ::write(fd, p + *written, size - *written);
      if (n > 0) {
        *written += static_cast<uint32_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      pollfd q{fd, POLLOUT, 0};
      int r;
      do {
        r = poll(&q, 1, kWriteStallMs);
      } while (r < 0 && errno == EINTR);
      if (r < 0) return false;
      if (r == 0) {
        errno = ETIMEDOUT;
        return false;
      }
      if (q.revents & (POLLERR | POLLNVAL)) {
        errno = EIO;
        return false;
      }
    }
    return true;
  }

  bool Close(PortHandle port) override {
    int fd = static_cast<int>(port);
    {
      std::lock_guard<std::mutex> g(mu_);
      timeouts_.erase(fd);
    }
    ioctl(fd, TIOCNXCL);  // the next user may open it again
    return ::close(fd) == 0;
  }

 private:
  struct Timeouts {
    uint32_t interval = 0, per_byte = 0, constant = 0;
    bool set = false;
  };
  std::mutex mu_;
  std::unordered_map<int, Timeouts> timeouts_;
};

}  // namespace

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> ports;
  for (const char* pattern : {"/dev/ttyUSB*", "/dev/ttyACM*", "/dev/serial/by-id/*"}) {
    glob_t g{};
    if (glob(pattern, 0, nullptr, &g) == 0) {
      std::vector<std::string> found(g.gl_pathv, g.gl_pathv + g.gl_pathc);
      // ttyUSB10 after ttyUSB9.
      std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
      });
      ports.insert(ports.end(), found.begin(), found.end());
    }
    globfree(&g);
  }
  return ports;
}

SerialPorts& RealSerial() {
  static PosixSerial real;
  return real;
}

}  // namespace plat
