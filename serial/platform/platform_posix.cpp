// Serial platform layer on POSIX termios devices (Linux, macOS).
#include "serial/platform/platform_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "serial/platform/serial_platform.h"

namespace serial_platform {

struct Device {
  int fd = -1;
  DeviceKind kind = DeviceKind::Direct;
  std::string path;
  // A line-error mark (0xFF 0x00, or 0xFF alone) that the last read ended in the middle of.
  std::uint8_t markPending = 0;
  // A byte unmarked but not yet delivered for want of room (an 0xFF that turned out to be no
  // mark, followed by its neighbour), with its error flag.
  bool carried = false;
  std::uint8_t carry = 0;
  std::uint8_t carryError = 0;
  Failure failure;  // the last failed call; written by whichever thread made it
  std::mutex failureLock;
};

namespace posix {
namespace {

struct SpeedEntry {
  std::int32_t baud;
  speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;
#endif

bool ParsePortNumber(const char* name, int* number) {
  if (name == nullptr) return false;
  const char* p = name;
  if (std::strncmp(p, "\\\\.\\", 4) == 0) p += 4;
  if (std::strncmp(p, "COM", 3) != 0) return false;
  p += 3;
  if (*p < '1' || *p > '9') return false;
  int n = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (*p - '0');
    if (n > 9999) return false;
  }
  *number = n;
  return true;
}

std::string PortFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/tavrel/ports";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/tavrel/ports";
  return {};
}

}  // namespace

bool SpeedFromBaud(std::int32_t baudRate, speed_t* speed) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.baud == baudRate) {
      *speed = e.speed;
      return true;
    }
  }
  return false;
}

std::int32_t BaudFromSpeed(speed_t speed) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.speed == speed) return e.baud;
  }
  return -1;
}

bool ApplyLine(const DeviceLine& line, termios* tio) {
  speed_t speed;
  if (!SpeedFromBaud(line.baudRate, &speed)) return false;

  tcflag_t size;
  switch (line.byteSize) {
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
      return false;
  }

  tcflag_t parity;
  switch (line.parity) {
    case 0:
      parity = 0;
      break;
    case 1:
      parity = PARENB | PARODD;
      break;
    case 2:
      parity = PARENB;
      break;
    case 3:
      if (kStickParity == 0) return false;
      parity = PARENB | PARODD | kStickParity;
      break;
    case 4:
      if (kStickParity == 0) return false;
      parity = PARENB | kStickParity;
      break;
    default:
      return false;
  }

  tcflag_t stop;
  switch (line.stopBits) {
    case kOneStopBit:
      stop = 0;
      break;
    case kTwoStopBits:
      stop = CSTOPB;
      break;
    default:
      return false;  // one and a half stop bits: termios cannot express it
  }

  termios t = *tio;
  if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | kStickParity);
  t.c_cflag |= size | parity | stop;
  *tio = t;
  return true;
}

DeviceLine ReadLine(const termios& tio) {
  DeviceLine line;
  line.baudRate = BaudFromSpeed(cfgetospeed(&tio));
  switch (tio.c_cflag & CSIZE) {
    case CS5:
      line.byteSize = 5;
      break;
    case CS6:
      line.byteSize = 6;
      break;
    case CS7:
      line.byteSize = 7;
      break;
    default:
      line.byteSize = 8;
      break;
  }
  if ((tio.c_cflag & PARENB) == 0) {
    line.parity = 0;
  } else {
    const bool odd = (tio.c_cflag & PARODD) != 0;
    const bool stick = kStickParity != 0 && (tio.c_cflag & kStickParity) != 0;
    line.parity = stick ? (odd ? 3 : 4) : (odd ? 1 : 2);
  }
  line.stopBits = (tio.c_cflag & CSTOPB) != 0 ? kTwoStopBits : kOneStopBit;
  return line;
}

void MakeRaw(termios* tio) {
  tio->c_iflag &=
      ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  // Bytes that arrive with a parity or framing error, or as a break, come marked (0xFF 0x00
  // before the byte; a real 0xFF doubled), so that Read can say which bytes they were.
  tio->c_iflag |= INPCK | PARMRK;
  tio->c_oflag &= ~OPOST;
  tio->c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
#ifdef CRTSCTS
  tio->c_cflag &= ~CRTSCTS;
#endif
  tio->c_cflag |= CLOCAL | CREAD;
  tio->c_cc[VMIN] = 0;
  tio->c_cc[VTIME] = 0;
}

std::string DevicePath(const char* portName) {
  int number = 0;
  if (!ParsePortNumber(portName, &number)) return {};
  const std::string folder = PortFolder();
  if (!folder.empty()) {
    const std::string link = folder + "/com" + std::to_string(number);
    struct stat st;
    // A link that exists names the device, even when its target is missing: the user chose
    // this port for it, so falling back to another device would be wrong.
    if (lstat(link.c_str(), &st) == 0) return link;
  }
  return "/dev/ttyS" + std::to_string(number - 1);
}

}  // namespace posix

namespace {

thread_local Failure lastOpenFailure;

FailureKind KindOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case ELOOP:
      return FailureKind::NotFound;
    case EBUSY:
    case EWOULDBLOCK:
      return FailureKind::Busy;
    case EACCES:
    case EPERM:
    case EROFS:
      return FailureKind::NoAccess;
    case EINVAL:
    case ENOTTY:
      return FailureKind::Unsupported;
    case EIO:
    case EBADF:
    case EPIPE:
      return FailureKind::Gone;
    default:
      return FailureKind::Other;
  }
}

Failure FromErrno(int error, const std::string& device) {
  Failure failure;
  failure.kind = KindOfErrno(error);
  failure.code = error;
  failure.text = std::strerror(error);
  failure.device = device;
  return failure;
}

void NoteDeviceFailure(Device* device, Failure failure) {
  failure.device = device->path;
  std::lock_guard<std::mutex> guard(device->failureLock);
  device->failure = std::move(failure);
}

void NoteErrno(Device* device, int error) { NoteDeviceFailure(device, FromErrno(error, {})); }

bool Gone(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

// True when the device has hung up or failed (a pty whose master side was closed).
bool HungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return errno != EINTR;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

Failure LastOpenFailure() { return lastOpenFailure; }

Failure LastFailure(DeviceHandle device) {
  if (device == nullptr) return {FailureKind::Other, 0, "No device", ""};
  std::lock_guard<std::mutex> guard(device->failureLock);
  return device->failure;
}

DeviceHandle OpenDevice(const char* portName, DeviceKind kind) {
  lastOpenFailure = {};
  const std::string path = posix::DevicePath(portName);
  if (path.empty()) {
    lastOpenFailure = {FailureKind::NotFound, 0, "The port name names no COM port", ""};
    return nullptr;
  }
  auto fail = [&path](int error, int fd) {
    lastOpenFailure = FromErrno(error, path);
    if (error == EWOULDBLOCK) lastOpenFailure.text = "The device is in use by another program";
    if (fd >= 0) close(fd);
    return nullptr;
  };

  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errno, -1);

  // flock holds against root too; TIOCEXCL keeps out openers that do not take the lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno, fd);
  termios tio;
  if (tcgetattr(fd, &tio) != 0) return fail(errno, fd);
  if (ioctl(fd, TIOCEXCL) != 0) return fail(errno, fd);
  posix::MakeRaw(&tio);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    const int error = errno;
    ioctl(fd, TIOCNXCL);
    return fail(error, fd);
  }

  Device* device = new (std::nothrow) Device;
  if (device == nullptr) {
    ioctl(fd, TIOCNXCL);
    return fail(ENOMEM, fd);
  }
  device->fd = fd;
  device->kind = kind;
  device->path = path;
  return device;
}

bool SetupQueues(DeviceHandle device, std::int32_t inSize, std::int32_t outSize) {
  // termios has no queue sizes to set; the kernel's own buffers serve.
  return device != nullptr && inSize >= 0 && outSize >= 0;
}

bool GetLine(DeviceHandle device, DeviceLine* line) {
  if (device == nullptr) return false;
  termios tio;
  if (tcgetattr(device->fd, &tio) != 0) {
    NoteErrno(device, errno);
    return false;
  }
  *line = posix::ReadLine(tio);
  return true;
}

bool SetLine(DeviceHandle device, const DeviceLine& line) {
  if (device == nullptr) return false;
  termios tio;
  if (tcgetattr(device->fd, &tio) != 0) {
    NoteErrno(device, errno);
    return false;
  }
  if (!posix::ApplyLine(line, &tio)) {
    NoteDeviceFailure(
        device, {FailureKind::Unsupported, 0, "The device cannot take these line settings", ""});
    return false;
  }
  if (tcsetattr(device->fd, TCSANOW, &tio) != 0) {
    NoteErrno(device, errno);
    return false;
  }
  return true;
}

bool SetTimeouts(DeviceHandle device) {
  // Reads already return at once (non-blocking, VMIN 0); writes wait in Write for direct ports.
  return device != nullptr;
}

bool Purge(DeviceHandle device, bool rx, bool tx) {
  if (device == nullptr) return false;
  if (!rx && !tx) return true;
  const int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  return tcflush(device->fd, which) == 0;
}

bool ClearError(DeviceHandle device, DeviceStatus* status) {
  if (device == nullptr) return false;
  int in = 0;
  int out = 0;
  if (ioctl(device->fd, FIONREAD, &in) != 0 || ioctl(device->fd, TIOCOUTQ, &out) != 0) {
    NoteErrno(device, errno);
    return false;
  }
  // A hung-up device (adapter unplugged, far end of a pty closed) still answers the counts.
  if (HungUp(device->fd)) {
    NoteDeviceFailure(device, {FailureKind::Gone, EIO, "The device hung up", ""});
    return false;
  }
  status->inQueue = static_cast<std::uint32_t>(std::max(in, 0));
  status->outQueue = static_cast<std::uint32_t>(std::max(out, 0));
  return true;
}

namespace posix {

int UnmarkLineErrors(std::uint8_t* markState, const std::uint8_t* raw, int count, std::uint8_t* out,
                     std::uint8_t* errors) {
  int n = 0;
  for (int k = 0; k < count; ++k) {
    const std::uint8_t byte = raw[k];
    switch (*markState) {
      case 0:
        if (byte == 0xFF) {
          *markState = 1;
          continue;
        }
        out[n] = byte;
        if (errors != nullptr) errors[n] = 0;
        ++n;
        break;
      case 1:
        if (byte == 0xFF) {  // a real 0xFF, doubled
          *markState = 0;
          out[n] = 0xFF;
          if (errors != nullptr) errors[n] = 0;
          ++n;
        } else if (byte == 0x00) {
          *markState = 2;
        } else {
          // Not a mark the OS makes; keep both bytes rather than lose one.
          *markState = 0;
          out[n] = 0xFF;
          if (errors != nullptr) errors[n] = 0;
          ++n;
          out[n] = byte;
          if (errors != nullptr) errors[n] = 0;
          ++n;
        }
        break;
      default:  // 2: the byte that carried the error (0x00 for a break)
        *markState = 0;
        out[n] = byte;
        if (errors != nullptr) errors[n] = 1;
        ++n;
        break;
    }
  }
  return n;
}

}  // namespace posix

int Read(DeviceHandle device, std::uint8_t* buffer, int maxCount, std::uint8_t* errors) {
  if (device == nullptr || maxCount < 0) return -1;
  if (maxCount == 0) return 0;
  int got = 0;
  if (device->carried) {
    device->carried = false;
    buffer[0] = device->carry;
    if (errors != nullptr) errors[0] = device->carryError;
    got = 1;
    if (maxCount == 1) return got;
  }
  // Unmarking never makes more bytes than it reads, but for the one 0xFF a read may have left
  // pending: that one waits in `carry` when the caller has no room for it.
  constexpr int kRawChunk = 512;
  std::uint8_t raw[kRawChunk];
  std::uint8_t plain[kRawChunk + 1];
  std::uint8_t flags[kRawChunk + 1];
  for (;;) {
    const int want = std::min(maxCount - got, kRawChunk);
    const ssize_t n = read(device->fd, raw, static_cast<size_t>(want));
    if (n > 0) {
      const int k =
          posix::UnmarkLineErrors(&device->markPending, raw, static_cast<int>(n), plain, flags);
      const int fit = std::min(k, maxCount - got);
      std::memcpy(buffer + got, plain, static_cast<std::size_t>(fit));
      if (errors != nullptr) std::memcpy(errors + got, flags, static_cast<std::size_t>(fit));
      got += fit;
      if (fit < k) {
        device->carried = true;
        device->carry = plain[fit];
        device->carryError = flags[fit];
      }
      if (got > 0) return got;
      continue;  // only (part of) a mark so far: what it marks is waiting, or comes next
    }
    if (got > 0) return got;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && Gone(errno)) {
      NoteErrno(device, errno);
      return -1;
    }
    // Nothing waiting; a hung-up tty also reads as empty, so ask poll which it is.
    if (HungUp(device->fd)) {
      NoteDeviceFailure(device, {FailureKind::Gone, EIO, "The device hung up", ""});
      return -1;
    }
    return 0;
  }
}

int InputLatencyMs(DeviceHandle /*device*/) {
  // USB serial adapters hold received bytes up to their latency timer (16 ms by default on
  // the common ones) before they pass them on; a UART's FIFO time-out is far shorter.
  return 20;
}

int Write(DeviceHandle device, const std::uint8_t* data, int count) {
  if (device == nullptr || count < 0) return -1;
  if (count == 0) return 0;
  for (int attempt = 0;; ++attempt) {
    const ssize_t n = write(device->fd, data, static_cast<size_t>(count));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (Gone(errno)) {
      NoteErrno(device, errno);
      return -1;
    }
    // The OS queue is full. The I/O thread must not block (it holds the port's lock); a direct
    // write is given 10 ms per byte for room to appear, then reports 0 so its caller retries.
    if (device->kind == DeviceKind::Buffered || attempt > 0) return 0;
    pollfd p{device->fd, POLLOUT, 0};
    const int r = poll(&p, 1, 10 * std::min(count, 1000));
    if (r < 0 && errno != EINTR) return -1;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
  }
}

bool WaitInput(DeviceHandle device, int timeoutMs) {
  if (device == nullptr) return false;
  pollfd p{device->fd, POLLIN, 0};
  const int r = poll(&p, 1, std::max(timeoutMs, 0));
  if (r <= 0) return false;
  return (p.revents & POLLIN) != 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool SetBreak(DeviceHandle device, bool on) {
  if (device == nullptr) return false;
  return ioctl(device->fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

bool CloseDevice(DeviceHandle device) {
  if (device == nullptr) return false;
  // Leave the tty open to others again (exclusive mode outlives this descriptor otherwise).
  ioctl(device->fd, TIOCNXCL);
  // On Linux the descriptor is gone even when close reports an error, so the device is closed.
  close(device->fd);
  delete device;
  return true;
}

}  // namespace serial_platform
