// TCP sockets on POSIX, for network ports (socket.h).
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "serial/platform/address_list.h"
#include "serial/platform/platform_posix.h"
#include "serial/platform/socket.h"

namespace tavrel::serial::platform {

namespace posix {

// Maps the errno of a socket or connect call to the kind the user is shown: an unreachable network
// or host and an unavailable local address all read as NotFound, and any code not listed becomes
// Other.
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

// With EAI_SYSTEM the real cause is in errno, captured as `error` right after the lookup, so code
// and text come from it; any other status is the resolver's own code, worded by gai_strerror.
// EAI_NODATA and EAI_ADDRFAMILY join the NotFound cases only where the system defines them.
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

namespace os_socket {

namespace {

// Socket is wide enough for a Windows SOCKET; on POSIX it holds a descriptor, narrowed back to int
// here.
int Fd(Socket s) { return static_cast<int>(s); }

// The socket of a connected network port, as the RFC 2217 session uses it.
class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}
  ~SocketTransport() override { close(fd_); }
  SocketTransport(const SocketTransport&) = delete;
  SocketTransport& operator=(const SocketTransport&) = delete;

  // recv returning 0 is the server closing the connection, reported as -1 with *error 0; EINTR
  // retries, and EAGAIN or EWOULDBLOCK mean the non-blocking socket has nothing waiting yet.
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

  // The result of poll is not used: Wait only paces the caller, which then tries Receive or Send.
  // A negative ms is raised to 0 because poll would take it as waiting forever.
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

}  // namespace

int TimedOutCode() { return ETIMEDOUT; }

// POSIX sockets need no start-up, so this succeeds every time and leaves *failure untouched.
bool Start(const std::string& /*url*/, Failure* /*failure*/) { return true; }

Lookup LookUp(const std::string& host, std::uint16_t tcpPort, bool numericHost) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICSERV because the service is the port number in decimal text: 2217 becomes "2217".
  hints.ai_flags = AI_NUMERICSERV | (numericHost ? AI_NUMERICHOST : 0);
  const std::string service = std::to_string(tcpPort);
  addrinfo* result = nullptr;
  Lookup lookup;
  lookup.status = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
  // errno is taken at once; FromLookupStatus reads it only when status is EAI_SYSTEM.
  lookup.error = errno;
  lookup.addresses = ListOf(result);
  return lookup;
}

Failure LookupFailure(const Lookup& lookup, const std::string& url) {
  return posix::FromLookupStatus(lookup.status, lookup.error, url);
}

Socket StartConnect(const AddressList& addresses, std::size_t index, bool* pending, int* error) {
  const addrinfo& address = AddressAt(addresses, index);
  *pending = false;
  // Non-blocking and close-on-exec are set when the socket is made, so connect returns at once and
  // there is no moment in which a program started from another thread could inherit it.
  const int fd =
      socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
  if (fd < 0) {
    *error = errno;
    return kNoSocket;
  }
  // EINPROGRESS means the connection is being made; an interrupted non-blocking connect also goes
  // on in the background, so both leave it pending for WaitConnected.
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      *error = errno;
      close(fd);
      return kNoSocket;
    }
    *pending = true;
  }
  return fd;
}

// A pending connection makes the socket writable once it ends either way; SO_ERROR then tells
// success (0) from failure, whose code goes to *error.
ConnectWait WaitConnected(Socket s, int ms, int* error) {
  pollfd p{Fd(s), POLLOUT, 0};
  const int ready = poll(&p, 1, ms);
  if (ready == 0) return ConnectWait::Pending;
  if (ready < 0) {
    if (errno == EINTR) return ConnectWait::Interrupted;
    *error = errno;
    return ConnectWait::Failed;
  }
  int result = 0;
  socklen_t size = sizeof result;
  if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
    *error = errno;
    return ConnectWait::Failed;
  }
  if (result != 0) {
    *error = result;
    return ConnectWait::Failed;
  }
  return ConnectWait::Connected;
}

Failure ConnectFailure(int error, const std::string& url) {
  return {posix::KindOfConnectError(error), error, std::strerror(error), url};
}

Failure NoMemory(const std::string& url) {
  return {FailureKind::Other, ENOMEM, std::strerror(ENOMEM), url};
}

// The setsockopt results are ignored: an option the system refuses leaves the connection usable
// without it.
void Tune(Socket s) {
  const int fd = Fd(s);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef TCP_USER_TIMEOUT
  // A server that goes away without closing (its cable pulled) shows once what was sent to it
  // has gone unacknowledged this long: the connection fails and the port counts as lost.
  const unsigned int unacknowledgedMs = 10000;
  // With 10000 ms, a server whose cable is pulled makes the connection fail about ten seconds
  // after its first unacknowledged send, rather than waiting on TCP's much longer retries.
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
#endif
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
  // Where send has no MSG_NOSIGNAL flag, the socket itself is marked so that writing to a dropped
  // connection gives EPIPE instead of a SIGPIPE.
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

void Close(Socket s) { close(Fd(s)); }

// The descriptor now belongs to the transport, whose destructor closes it; the caller must not
// Close it as well.
std::unique_ptr<Transport> TransportOf(Socket s) {
  return std::make_unique<SocketTransport>(Fd(s));
}

}  // namespace os_socket
}  // namespace tavrel::serial::platform
