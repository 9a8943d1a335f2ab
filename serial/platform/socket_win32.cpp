// TCP sockets over Winsock, for network ports (socket.h).
// winsock2.h before windows.h, which alone brings in the older winsock.h that clashes with it.
#include <winsock2.h>
// The rest after it.
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "serial/platform/address_list.h"
#include "serial/platform/platform_win32.h"
#include "serial/platform/socket.h"

using namespace tavrel::serial::platform;

namespace tavrel::serial::platform::os_socket {
namespace {

SOCKET Sock(Socket s) { return static_cast<SOCKET>(s); }

// select's set holding one socket.
fd_set SetOf(SOCKET s) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  return set;
}

timeval TimevalOf(int ms) {
  timeval t;
  t.tv_sec = ms / 1000;
  t.tv_usec = (ms % 1000) * 1000;
  return t;
}

// The socket of a connected network port, as the RFC 2217 session uses it.
class WinsockTransport final : public Transport {
 public:
  explicit WinsockTransport(SOCKET s) : socket_(s) {}
  ~WinsockTransport() override { closesocket(socket_); }
  WinsockTransport(const WinsockTransport&) = delete;
  WinsockTransport& operator=(const WinsockTransport&) = delete;

  long Receive(std::uint8_t* data, std::size_t n, int* error) override {
    if (n == 0) return 0;
    const int got = recv(socket_, reinterpret_cast<char*>(data), Length(n), 0);
    if (got > 0) return got;
    if (got == 0) {
      *error = 0;
      return -1;
    }
    return Failed(error);
  }

  long Send(const std::uint8_t* data, std::size_t n, int* error) override {
    if (n == 0) return 0;
    const int sent = send(socket_, reinterpret_cast<const char*>(data), Length(n), 0);
    if (sent >= 0) return sent;
    return Failed(error);
  }

  void Wait(int ms, bool forSending) override {
    fd_set readable = SetOf(socket_);
    fd_set writable = SetOf(socket_);
    timeval timeout = TimevalOf(std::max(ms, 0));
    select(0, &readable, forSending ? &writable : nullptr, nullptr, &timeout);
  }

  std::string ErrorText(int error) const override {
    return win32::SystemText(static_cast<DWORD>(error));
  }

 private:
  static int Length(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

  // A call that returned SOCKET_ERROR: nothing now (0), or the connection has failed (-1).
  static long Failed(int* error) {
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) return 0;
    *error = code;
    return -1;
  }

  SOCKET socket_;
};

}  // namespace

int TimedOutCode() { return WSAETIMEDOUT; }

bool Start(const std::string& url, Failure* failure) {
  // Started by the first network open, and never cleaned up: see socket.h.
  static const int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (status == 0) return true;
  *failure = win32::FailureOf(static_cast<std::uint32_t>(status), url);
  return false;
}

Lookup LookUp(const std::string& host, std::uint16_t tcpPort, bool numericHost) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numericHost ? AI_NUMERICHOST : 0);
  const std::string service = std::to_string(tcpPort);
  addrinfo* result = nullptr;
  Lookup lookup;
  // getaddrinfo returns Winsock's error code itself.
  lookup.status = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
  lookup.addresses = ListOf(result);
  return lookup;
}

Failure LookupFailure(const Lookup& lookup, const std::string& url) {
  return win32::FailureOf(static_cast<std::uint32_t>(lookup.status), url);
}

Socket StartConnect(const AddressList& addresses, std::size_t index, bool* pending, int* error) {
  const addrinfo& address = AddressAt(addresses, index);
  *pending = false;
  // Not inherited: a program this one starts must not keep the connection open.
  const SOCKET s = WSASocketW(address.ai_family, SOCK_STREAM, address.ai_protocol, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *error = WSAGetLastError();
    return kNoSocket;
  }
  auto fail = [s, error](int code) {
    *error = code;
    closesocket(s);
    return kNoSocket;
  };
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return fail(WSAGetLastError());
  if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
    const int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) return fail(code);
    *pending = true;
  }
  return static_cast<Socket>(s);
}

ConnectWait WaitConnected(Socket socket, int ms, int* error) {
  const SOCKET s = Sock(socket);
  // A connection that succeeds makes the socket writable; one that fails is reported in the
  // exception set, not the write set.
  fd_set writable = SetOf(s);
  fd_set failed = SetOf(s);
  timeval timeout = TimevalOf(ms);
  const int ready = select(0, nullptr, &writable, &failed, &timeout);
  if (ready == 0) return ConnectWait::Pending;
  int code = 0;
  if (ready == SOCKET_ERROR) {
    code = WSAGetLastError();
  } else {
    int result = 0;
    int size = sizeof result;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&result), &size) != 0) {
      code = WSAGetLastError();
    } else if (result != 0) {
      code = result;
    } else if (!FD_ISSET(s, &writable)) {
      code = WSAENOTCONN;
    }
  }
  if (code == 0) return ConnectWait::Connected;
  *error = code;
  return ConnectWait::Failed;
}

Failure ConnectFailure(int error, const std::string& url) {
  return win32::FailureOf(static_cast<std::uint32_t>(error), url);
}

Failure NoMemory(const std::string& url) { return win32::FailureOf(ERROR_NOT_ENOUGH_MEMORY, url); }

void Tune(Socket s) {
  const BOOL on = TRUE;
  setsockopt(Sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void Close(Socket s) { closesocket(Sock(s)); }

std::unique_ptr<Transport> TransportOf(Socket s) {
  return std::make_unique<WinsockTransport>(Sock(s));
}

}  // namespace tavrel::serial::platform::os_socket
