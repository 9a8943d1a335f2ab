// Serial platform layer on POSIX termios devices (Linux, macOS).
#include "serial/platform/platform_posix.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "serial/platform/bounded_call.h"
#include "serial/platform/port_map.h"
#include "serial/platform/rfc2217_session.h"
#include "serial/platform/serial_platform.h"
#include "serial/platform/termios_speeds.h"

namespace serial_platform {

struct Device {
  // A network port (rfc2217://host:port) has a session and no descriptor; every call on it
  // goes to the session.
  std::unique_ptr<rfc2217::Session> net;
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

FailureKind KindOfConnectError(int error) {
  switch (error) {
    case ECONNREFUSED:
      return FailureKind::Refused;
    case ETIMEDOUT:
      return FailureKind::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL:
      return FailureKind::NotFound;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
      return FailureKind::Gone;
    case EACCES:
    case EPERM:
      return FailureKind::NoAccess;
    default:
      return FailureKind::Other;
  }
}

Failure FromLookupStatus(int status, int error, const std::string& device) {
  if (status == EAI_SYSTEM) {
    return {error == ETIMEDOUT ? FailureKind::TimedOut : FailureKind::Other, error,
            std::strerror(error), device};
  }
  FailureKind kind = FailureKind::Other;
  switch (status) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
    case EAI_AGAIN:  // no resolver answered: for the user, the host cannot be found now
    case EAI_FAIL:
      kind = FailureKind::NotFound;
      break;
    default:
      break;
  }
  return {kind, status, gai_strerror(status), device};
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

// ---- Network ports ---------------------------------------------------------------------------

// How long a name lookup and a connection may take before the open gives up.
constexpr int kLookupWaitMs = 3000;
constexpr int kConnectWaitMs = 3000;

using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point until) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kConnectWaitMs));
}

// The socket of a connected network port, as the RFC 2217 session uses it.
class SocketTransport final : public rfc2217::Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  ~SocketTransport() override { close(fd_); }
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  long Receive(std::uint8_t* data, std::size_t n, int* error) override {
    for (;;) {
      const ssize_t got = recv(fd_, data, n, 0);
      if (got > 0) return static_cast<long>(got);
      if (got == 0) {
        *error = 0;
        return -1;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      *error = errno;
      return -1;
    }
  }

  long Send(const std::uint8_t* data, std::size_t n, int* error) override {
    for (;;) {
      const ssize_t sent = send(fd_, data, n, kSendFlags);
      if (sent >= 0) return static_cast<long>(sent);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      *error = errno;
      return -1;
    }
  }

  void Wait(int ms, bool forSending) override {
    pollfd p{fd_, static_cast<short>(POLLIN | (forSending ? POLLOUT : 0)), 0};
    poll(&p, 1, std::max(ms, 0));
  }

  std::string ErrorText(int error) const override { return std::strerror(error); }

 private:
#ifdef MSG_NOSIGNAL
  static constexpr int kSendFlags = MSG_NOSIGNAL;  // a dropped connection is an error, no signal
#else
  static constexpr int kSendFlags = 0;  // SO_NOSIGPIPE is set on the socket instead
#endif
  int fd_;
};

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

bool NumericHost(const std::string& host) {
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

// Resolves host:port into addresses to connect to. A numeric address needs no lookup; a host
// name is looked up on a thread of its own, so that a resolver that does not answer holds the
// open no longer than kLookupWaitMs (getaddrinfo itself has no time-out to give).
AddressList LookUp(const PortTarget& target, const std::string& url, Failure* failure) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (NumericHost(target.host) ? AI_NUMERICHOST : 0);
  const std::string service = std::to_string(target.tcpPort);

  struct Answer {
    int status;
    int error;
    addrinfo* result;
  };
  const std::optional<Answer> answer = CallWithBound<Answer>(
      [host = target.host, service, hints] {
        addrinfo* result = nullptr;
        const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
        return Answer{status, errno, result};
      },
      std::chrono::milliseconds(kLookupWaitMs),
      [](Answer& late) {
        if (late.result != nullptr) freeaddrinfo(late.result);
      },
      NumericHost(target.host));
  if (!answer) {
    *failure = {FailureKind::TimedOut, ETIMEDOUT,
                "The host name was not resolved within " + std::to_string(kLookupWaitMs) + " ms",
                url};
    return AddressList(nullptr, freeaddrinfo);
  }
  if (answer->status != 0) {
    *failure = posix::FromLookupStatus(answer->status, answer->error, url);
    return AddressList(nullptr, freeaddrinfo);
  }
  return AddressList(answer->result, freeaddrinfo);
}

// Connects to one address without blocking past `until`. The socket, or -1 with *error set.
int ConnectOne(const addrinfo& address, Clock::time_point until, int* error) {
  const int fd =
      socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  auto fail = [fd, error](int code) {
    *error = code;
    close(fd);
    return -1;
  };
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail(errno);
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = poll(&p, 1, MsUntil(until));
      if (ready > 0) break;
      if (ready == 0) return fail(ETIMEDOUT);
      if (errno != EINTR) return fail(errno);
    }
    int result = 0;
    socklen_t size = sizeof result;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) return fail(errno);
    if (result != 0) return fail(result);
  }
  return fd;
}

DeviceHandle OpenNetwork(const PortTarget& target, DeviceKind kind) {
  const std::string url = FormatRfc2217Url(target.host, target.tcpPort);
  Failure failure;
  const AddressList addresses = LookUp(target, url, &failure);
  if (!addresses) {
    lastOpenFailure = failure;
    return nullptr;
  }

  // Each address in turn (a name may have an IPv6 and an IPv4 one), all within one time-out.
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kConnectWaitMs);
  int fd = -1;
  int error = ETIMEDOUT;
  for (const addrinfo* a = addresses.get(); a != nullptr && fd < 0; a = a->ai_next) {
    if (Clock::now() >= until) break;
    fd = ConnectOne(*a, until, &error);
  }
  if (fd < 0) {
    lastOpenFailure = {posix::KindOfConnectError(error), error, std::strerror(error), url};
    if (error == ETIMEDOUT) {
      lastOpenFailure.text += " (no answer within " + std::to_string(kConnectWaitMs) + " ms)";
    }
    return nullptr;
  }
  // Probes and settings are a few bytes each; waiting to gather more would only delay them.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef TCP_USER_TIMEOUT
  // A server that goes away without closing (its cable pulled) shows once what was sent to it
  // has gone unacknowledged this long: the connection fails and the port counts as lost.
  const unsigned int unacknowledgedMs = 10000;
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
#endif
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif

  std::unique_ptr<Device> device(new (std::nothrow) Device);
  if (!device) {
    close(fd);
    lastOpenFailure = FromErrno(ENOMEM, url);
    return nullptr;
  }
  device->kind = kind;
  device->path = url;
  device->net =
      std::make_unique<rfc2217::Session>(std::make_unique<SocketTransport>(fd), url, kind);
  if (!device->net->Open(&lastOpenFailure)) return nullptr;
  return device.release();
}

}  // namespace

Failure LastOpenFailure() { return lastOpenFailure; }

Failure LastFailure(DeviceHandle device) {
  if (device == nullptr) return {FailureKind::Other, 0, "No device", ""};
  if (device->net) return device->net->LastFailure();
  std::lock_guard<std::mutex> guard(device->failureLock);
  return device->failure;
}

DeviceHandle OpenDevice(const char* portName, DeviceKind kind) {
  lastOpenFailure = {};
  const int number = ComNumber(portName);
  if (number == 0) {
    lastOpenFailure = {FailureKind::NotFound, 0, "The port name names no COM port", ""};
    return nullptr;
  }
  const PortTarget target = Resolve(number);
  if (target.kind == PortTarget::Kind::Invalid) {
    // Not NotFound: the user meant something for this port, and the problem says what is wrong
    // with it; advice on plugging in a device would mislead.
    lastOpenFailure = {FailureKind::Other, 0, target.problem, target.source};
    return nullptr;
  }
  if (target.kind == PortTarget::Kind::Network) return OpenNetwork(target, kind);

  const std::string& path = target.device;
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
  if (device->net) return device->net->GetLine(line);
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
  if (device->net) return device->net->SetLine(line);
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
  if (device->net) return device->net->Purge(rx, tx);
  if (!rx && !tx) return true;
  const int which = rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH;
  if (tcflush(device->fd, which) != 0) return false;
  if (rx) {
    // A mark the last read ended in the middle of, and a byte held back for want of room, were
    // input too: the rest of the mark went with the OS's queue, so what comes next must be read
    // afresh, neither flagged by half a mark nor preceded by its 0xFF. (The caller holds the
    // port's lock, which Read runs under too.)
    device->markPending = 0;
    device->carried = false;
  }
  return true;
}

bool ClearError(DeviceHandle device, DeviceStatus* status) {
  if (device == nullptr) return false;
  if (device->net) return device->net->Status(status);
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
  if (device->net) return device->net->Read(buffer, maxCount, errors);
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

int InputLatencyMs(DeviceHandle device) {
  // A network port adds the round trip to its server (see rfc2217_session.h).
  if (device != nullptr && device->net) return device->net->InputLatencyMs();
  // USB serial adapters hold received bytes up to their latency timer (16 ms by default on
  // the common ones) before they pass them on; a UART's FIFO time-out is far shorter.
  return 20;
}

int Write(DeviceHandle device, const std::uint8_t* data, int count) {
  if (device == nullptr || count < 0) return -1;
  if (device->net) return device->net->Write(data, count);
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
  if (device->net) return device->net->WaitInput(timeoutMs);
  pollfd p{device->fd, POLLIN, 0};
  const int r = poll(&p, 1, std::max(timeoutMs, 0));
  if (r <= 0) return false;
  return (p.revents & POLLIN) != 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool SetBreak(DeviceHandle device, bool on) {
  if (device == nullptr) return false;
  if (device->net) return device->net->SetBreak(on);
  return ioctl(device->fd, on ? TIOCSBRK : TIOCCBRK) == 0;
}

bool CloseDevice(DeviceHandle device) {
  if (device == nullptr) return false;
  if (device->net) {
    delete device;  // the session closes its socket
    return true;
  }
  // Leave the tty open to others again (exclusive mode outlives this descriptor otherwise).
  ioctl(device->fd, TIOCNXCL);
  // On Linux the descriptor is gone even when close reports an error, so the device is closed.
  close(device->fd);
  delete device;
  return true;
}

}  // namespace serial_platform
