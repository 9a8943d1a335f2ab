// TCP on the loopback address for test servers, with one file per OS behind it
// (loopback_socket_posix.cpp, loopback_socket_win32.cpp), so that a server is written once for
// the native and the Windows tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace test_support::loopback {

// A socket: a descriptor on POSIX, a SOCKET on Windows.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

enum class Family : std::uint8_t { V4, V6 };  // 127.0.0.1, ::1

// Makes sockets usable for as long as the caller needs them (Winsock counts its users); every
// Start that succeeded is matched by one Stop.
bool Start();
void Stop();

// A socket listening on the loopback address of `family` at a free port (set in *port), or
// kNoSocket.
Socket Listen(Family family, std::uint16_t* port);
// Waits up to ms for the socket to be readable (a listener: a connection waits).
bool Readable(Socket s, int ms);
// The next waiting connection, made non-blocking; or kNoSocket.
Socket Accept(Socket listener);
// Sends up to n bytes without waiting: the count taken (0 when there is no room now), or -1
// when the connection has failed. A dropped connection raises no signal.
long Send(Socket s, const std::uint8_t* data, std::size_t n);
// Takes up to n bytes without waiting: the count, 0 when the peer closed the connection,
// kNothingYet, or kFailed.
inline constexpr long kNothingYet = -1;
inline constexpr long kFailed = -2;
long Receive(Socket s, std::uint8_t* data, std::size_t n);
void Close(Socket s);

}  // namespace test_support::loopback
