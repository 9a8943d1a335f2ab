// Serial platform layer on POSIX termios devices (Linux, macOS).
#include "serial/platform/platform_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "serial/platform/device.h"
#include "serial/platform/os_device.h"
#include "serial/platform/serial_platform.h"
#include "serial/platform/termios_speeds.h"

namespace tavrel::serial::platform {

namespace posix {
namespace {

#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;
#endif

}  // namespace

bool ApplyLine(const DeviceLine& line, termios* tio) {
  speed_t speed;
  if (!termios_speed::SpeedFromBaud(line.baudRate, &speed)) return false;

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
  line.baudRate = termios_speed::BaudFromSpeed(cfgetospeed(&tio));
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

namespace {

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

bool Gone(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

// True when the device has hung up or failed (a pty whose master side was closed).
bool HungUp(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return errno != EINTR;
  return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A termios device, opened exclusively.
class PosixDevice final : public Device {
 public:
  PosixDevice(int fd, DeviceKind kind, std::string path)
      : fd_(fd), kind_(kind), path_(std::move(path)) {}

  Failure LastFailure() override {
    std::lock_guard<std::mutex> guard(failureLock_);
    return failure_;
  }

  bool SetupQueues(std::int32_t inSize, std::int32_t outSize) override {
    // termios has no queue sizes to set; the kernel's own buffers serve.
    return inSize >= 0 && outSize >= 0;
  }

  bool GetLine(DeviceLine* line) override {
    termios tio;
    if (tcgetattr(fd_, &tio) != 0) {
      NoteErrno(errno);
      return false;
    }
    *line = posix::ReadLine(tio);
    return true;
  }

  bool SetLine(const DeviceLine& line) override {
    termios tio;
    if (tcgetattr(fd_, &tio) != 0) {
      NoteErrno(errno);
      return false;
    }
    if (!posix::ApplyLine(line, &tio)) {
      Note({FailureKind::Unsupported, 0, "The device cannot take these line settings", ""});
      return false;
    }
    if (tcsetattr(fd_, TCSANOW, &tio) != 0) {
      NoteErrno(errno);
      return false;
    }
    return true;
  }

  // Reads already return at once (non-blocking, VMIN 0); writes wait in Write for direct ports.
  bool SetTimeouts() override { return true; }

  bool Purge(bool rx, bool tx) override {
    if (!rx && !tx) return true;
    const int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
    if (tcflush(fd_, which) != 0) return false;
    if (rx) {
      // A mark the last read ended in the middle of, and a byte held back for want of room, were
      // input too: the rest of the mark went with the OS's queue, so what comes next must be
      // read afresh, neither flagged by half a mark nor preceded by its 0xFF. (The caller holds
      // the port's lock, which Read runs under too.)
      markPending_ = 0;
      carried_ = false;
    }
    return true;
  }

  bool ClearError(DeviceStatus* status) override {
    int in = 0;
    int out = 0;
    if (ioctl(fd_, FIONREAD, &in) != 0 || ioctl(fd_, TIOCOUTQ, &out) != 0) {
      NoteErrno(errno);
      return false;
    }
    // A hung-up device (adapter unplugged, far end of a pty closed) still answers the counts.
    if (HungUp(fd_)) {
      Note({FailureKind::Gone, EIO, "The device hung up", ""});
      return false;
    }
    status->inQueue = static_cast<std::uint32_t>(std::max(in, 0));
    status->outQueue = static_cast<std::uint32_t>(std::max(out, 0));
    return true;
  }

  int Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors) override {
    if (maxCount < 0) return -1;
    if (maxCount == 0) return 0;
    int got = 0;
    if (carried_) {
      carried_ = false;
      buffer[0] = carry_;
      if (errors != nullptr) errors[0] = carryError_;
      got = 1;
      if (maxCount == 1) return got;
    }
    // Unmarking never makes more bytes than it reads, but for the one 0xFF a read may have left
    // pending: that one waits in `carry_` when the caller has no room for it.
    constexpr int kRawChunk = 512;
    std::uint8_t raw[kRawChunk];
    std::uint8_t plain[kRawChunk + 1];
    std::uint8_t flags[kRawChunk + 1];
    for (;;) {
      const int want = std::min(maxCount - got, kRawChunk);
      const ssize_t n = read(fd_, raw, static_cast<size_t>(want));
      if (n > 0) {
        const int k =
            posix::UnmarkLineErrors(&markPending_, raw, static_cast<int>(n), plain, flags);
        const int fit = std::min(k, maxCount - got);
        std::memcpy(buffer + got, plain, static_cast<std::size_t>(fit));
        if (errors != nullptr) std::memcpy(errors + got, flags, static_cast<std::size_t>(fit));
        got += fit;
        if (fit < k) {
          carried_ = true;
          carry_ = plain[fit];
          carryError_ = flags[fit];
        }
        if (got > 0) return got;
        continue;  // only (part of) a mark so far: what it marks is waiting, or comes next
      }
      if (got > 0) return got;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && Gone(errno)) {
        NoteErrno(errno);
        return -1;
      }
      // Nothing waiting; a hung-up tty also reads as empty, so ask poll which it is.
      if (HungUp(fd_)) {
        Note({FailureKind::Gone, EIO, "The device hung up", ""});
        return -1;
      }
      return 0;
    }
  }

  // USB serial adapters hold received bytes up to their latency timer (16 ms by default on
  // the common ones) before they pass them on; a UART's FIFO time-out is far shorter.
  int InputLatencyMs() override { return 20; }

  int Write(const std::uint8_t* data, int count) override {
    if (count < 0) return -1;
    if (count == 0) return 0;
    for (int attempt = 0;; ++attempt) {
      const ssize_t n = write(fd_, data, static_cast<size_t>(count));
      if (n >= 0) return static_cast<int>(n);
      if (errno == EINTR) continue;
      if (Gone(errno)) {
        NoteErrno(errno);
        return -1;
      }
      // The OS queue is full. The I/O thread must not block (it holds the port's lock); a
      // direct write is given 10 ms per byte for room to appear, then reports 0 so its caller
      // retries.
      if (kind_ == DeviceKind::Buffered || attempt > 0) return 0;
      pollfd p{fd_, POLLOUT, 0};
      const int r = poll(&p, 1, 10 * std::min(count, 1000));
      if (r < 0 && errno != EINTR) return -1;
      if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
    }
  }

  bool WaitInput(int timeoutMs) override {
    pollfd p{fd_, POLLIN, 0};
    const int r = poll(&p, 1, std::max(timeoutMs, 0));
    if (r <= 0) return false;
    return (p.revents & POLLIN) != 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
  }

  bool SetBreak(bool on) override { return ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0; }

  bool Close() override {
    // Leave the tty open to others again (exclusive mode outlives this descriptor otherwise).
    ioctl(fd_, TIOCNXCL);
    // On Linux the descriptor is gone even when close reports an error, so the device is
    // closed.
    close(fd_);
    return true;
  }

 private:
  void Note(Failure failure) {
    failure.device = path_;
    std::lock_guard<std::mutex> guard(failureLock_);
    failure_ = std::move(failure);
  }

  void NoteErrno(int error) { Note(FromErrno(error, {})); }

  const int fd_;
  const DeviceKind kind_;
  const std::string path_;
  // A line-error mark (0xFF 0x00, or 0xFF alone) that the last read ended in the middle of.
  std::uint8_t markPending_ = 0;
  // A byte unmarked but not yet delivered for want of room (an 0xFF that turned out to be no
  // mark, followed by its neighbour), with its error flag.
  bool carried_ = false;
  std::uint8_t carry_ = 0;
  std::uint8_t carryError_ = 0;
  Failure failure_;  // the last failed call; written by whichever thread made it
  std::mutex failureLock_;
};

}  // namespace

Failure os::NoComPort(const char* /*portName*/) {
  return {FailureKind::NotFound, 0, "The port name names no COM port", ""};
}

Device* os::OpenSerial(const std::string& path, const char* /*portName*/, bool /*namedInPlace*/,
                       DeviceKind kind, Failure* failure) {
  auto fail = [&path, failure](int error, int fd) -> Device* {
    *failure = FromErrno(error, path);
    if (error == EWOULDBLOCK) failure->text = "The device is in use by another program";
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

  Device* device = new (std::nothrow) PosixDevice(fd, kind, path);
  if (device == nullptr) {
    ioctl(fd, TIOCNXCL);
    return fail(ENOMEM, fd);
  }
  return device;
}

}  // namespace tavrel::serial::platform
