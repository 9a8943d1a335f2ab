/*
 * Backs the loopback socket calls with POSIX sockets. Nothing needs setting up, so Start always
 * succeeds and Stop does nothing. Accepted connections are non-blocking, so Send and Receive
 * return at once: EAGAIN and EINTR come back as no room or nothing yet.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/loopback_address.h"
#include "tests/support/loopback_socket.h"

namespace test_support::loopback {
namespace {

int Fd(Socket s) { return static_cast<int>(s); }

}  // namespace

bool Start() { return true; }
void Stop() {}

Socket Listen(Family family, std::uint16_t* port) {
  const int domain = family == Family::V6 ? AF_INET6 : AF_INET;
  const int fd = socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage address;
  socklen_t size = static_cast<socklen_t>(LoopbackAddress(family, &address));
  // Port 0 lets the kernel pick a free port, which getsockname then writes back into address. Any
  // failure closes the descriptor.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    return kNoSocket;
  }
  *port = PortIn(family, address);
  return fd;
}

bool Readable(Socket s, int ms) {
  pollfd p{Fd(s), POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

Socket Accept(Socket listener) {
  const int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

long Send(Socket s, const std::uint8_t* data, std::size_t n) {
  // MSG_NOSIGNAL makes a send on a connection the peer dropped fail with an error instead of
  // raising SIGPIPE.
  const ssize_t sent = send(Fd(s), data, n, MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<long>(sent);
  return errno == EAGAIN || errno == EINTR ? 0 : -1;
}

long Receive(Socket s, std::uint8_t* data, std::size_t n) {
  const ssize_t got = recv(Fd(s), data, n, 0);
  if (got >= 0) return static_cast<long>(got);
  return errno == EAGAIN || errno == EINTR ? kNothingYet : kFailed;
}

void Close(Socket s) { close(Fd(s)); }

}  // namespace test_support::loopback
