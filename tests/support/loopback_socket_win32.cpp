/*
 * Backs the loopback socket calls with Winsock. Start and Stop wrap WSAStartup and WSACleanup,
 * which count their callers, so each successful Start needs one Stop. The shared Socket integer is
 * cast back to SOCKET at each call, and WSAEWOULDBLOCK stands for no room or nothing yet.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "tests/support/loopback_address.h"
#include "tests/support/loopback_socket.h"

namespace test_support::loopback {
namespace {

SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

// Winsock takes int lengths, so counts above INT_MAX are cut to INT_MAX.
int Length(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

}  // namespace

bool Start() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void Stop() { WSACleanup(); }

Socket Listen(Family family, std::uint16_t* port) {
  const int domain = family == Family::V6 ? AF_INET6 : AF_INET;
  const SOCKET s = socket(domain, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_storage address;
  int size = LoopbackAddress(family, &address);
  if (bind(s, reinterpret_cast<const sockaddr*>(&address), size) != 0 || listen(s, 4) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  *port = PortIn(family, address);
  return static_cast<Socket>(s);
}

bool Readable(Socket s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Sock(s), &set);
  // Splits ms into seconds and microseconds: 1500 gives 1 s and 500000 µs. Winsock ignores
  // select's first argument.
  timeval timeout{ms / 1000, (ms % 1000) * 1000};
  return select(0, &set, nullptr, nullptr, &timeout) > 0;
}

Socket Accept(Socket listener) {
  const SOCKET client = accept(Sock(listener), nullptr, nullptr);
  if (client == INVALID_SOCKET) return kNoSocket;
  u_long nonBlocking = 1;
  // accept returns a blocking socket; FIONBIO with 1 makes it non-blocking, as accept4 does on
  // POSIX.
  ioctlsocket(client, FIONBIO, &nonBlocking);
  return static_cast<Socket>(client);
}

long Send(Socket s, const std::uint8_t* data, std::size_t n) {
  const int sent = send(Sock(s), reinterpret_cast<const char*>(data), Length(n), 0);
  if (sent >= 0) return sent;
  return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

long Receive(Socket s, std::uint8_t* data, std::size_t n) {
  const int got = recv(Sock(s), reinterpret_cast<char*>(data), Length(n), 0);
  if (got >= 0) return got;
  return WSAGetLastError() == WSAEWOULDBLOCK ? kNothingYet : kFailed;
}

void Close(Socket s) { closesocket(Sock(s)); }

}  // namespace test_support::loopback
