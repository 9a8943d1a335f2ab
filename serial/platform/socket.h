// The OS's TCP sockets, as the network open (serial/net/network_port.cpp) needs them: one file
// per OS (socket_posix.cpp, socket_win32.cpp) behind these few calls, so that the lookup, the
// connection across addresses and their time bounds are written once; and the byte stream
// (Transport) that the RFC 2217 session talks over, which a connected socket becomes. Error
// codes are the OS's own (errno, or Winsock's); each OS file turns them into failures in its
// own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/platform/serial_platform.h"

namespace tavrel::serial::platform::os_socket {

// A connected byte stream to the server; non-blocking. Receive and Send may be called while
// another thread is inside Wait.
class Transport {
 public:
  virtual ~Transport() = default;
  // Reads up to n bytes without waiting: the count, 0 when nothing is waiting, -1 when the
  // connection has ended (*error: 0 when the server closed it, else the OS's error code).
  virtual long Receive(std::uint8_t* data, std::size_t n, int* error) = 0;
  // Sends up to n bytes without waiting: how many were taken (possibly 0), or -1 as Receive.
  virtual long Send(const std::uint8_t* data, std::size_t n, int* error) = 0;
  // Waits up to ms for input to arrive (and, with forSending, for room to send).
  virtual void Wait(int ms, bool forSending) = 0;
  // The OS's words for an error code.
  virtual std::string ErrorText(int error) const = 0;
};

// A socket: a descriptor on POSIX, a SOCKET on Windows.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// The OS's code for a connection or lookup that took too long.
int TimedOutCode();

// Makes sockets usable (Winsock is started once and stays started: ports open and close at any
// time, and a cleanup would break the sockets of those still open). False with *failure set,
// naming url, when they cannot be.
bool Start(const std::string& url, tavrel::serial::platform::Failure* failure);

// The addresses a lookup found, in the resolver's order.
struct AddressList;

struct Lookup {
  int status = 0;  // 0, or the resolver's error
  int error = 0;   // errno after the lookup (POSIX EAI_SYSTEM), else 0
  AddressList* addresses = nullptr;
};

// Looks host:tcpPort up for a TCP connection; blocks for as long as the resolver takes.
// numericHost: the host is an address, which needs no resolver.
Lookup LookUp(const std::string& host, std::uint16_t tcpPort, bool numericHost);
void Free(AddressList* addresses);
std::size_t Count(const AddressList& addresses);
// A failed lookup as a failure on url: a name that does not resolve is NotFound.
tavrel::serial::platform::Failure LookupFailure(const Lookup& lookup, const std::string& url);

// Starts a non-blocking TCP connection to address `index`, on a socket that a program started
// later does not inherit. The socket, with *pending when the connection is still being made; or
// kNoSocket with *error set.
Socket StartConnect(const AddressList& addresses, std::size_t index, bool* pending, int* error);

enum class ConnectWait : std::uint8_t { Connected, Pending, Interrupted, Failed };
// Waits up to ms for a pending connection. Pending: ms ran out and it is still being made, so
// that a caller can wait in short slices; Interrupted (a signal) asks for the wait again; Failed
// sets *error. Leaves the socket open either way.
ConnectWait WaitConnected(Socket s, int ms, int* error);

// A failed connection as a failure on url: refused, timed out, host unreachable (NotFound).
tavrel::serial::platform::Failure ConnectFailure(int error, const std::string& url);
// Out of memory, as a failure on url.
tavrel::serial::platform::Failure NoMemory(const std::string& url);

// Sets a connected socket up for the session: bytes go at once (probes and settings are a few
// bytes each; waiting to gather more would only delay them), and no signal for a dropped
// connection.
void Tune(Socket s);
void Close(Socket s);

// The connected socket as a transport for the RFC 2217 session, which closes it.
std::unique_ptr<Transport> TransportOf(Socket s);

}  // namespace tavrel::serial::platform::os_socket
