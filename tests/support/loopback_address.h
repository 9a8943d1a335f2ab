// The loopback address of a family, and the port in a bound address, for the loopback socket
// files: POSIX and Winsock spell them alike. Include it after the OS's socket headers, which
// declare the address types.
#pragma once

#include <cstdint>

#include "tests/support/loopback_socket.h"

namespace test_support::loopback {

// Fills *address with port 0 of the loopback address of `family`; the size it uses.
inline int LoopbackAddress(Family family, sockaddr_storage* address) {
  *address = {};
  if (family == Family::V6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(address);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    return static_cast<int>(sizeof *a);
  }
  auto* a = reinterpret_cast<sockaddr_in*>(address);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return static_cast<int>(sizeof *a);
}

inline std::uint16_t PortIn(Family family, const sockaddr_storage& address) {
  return ntohs(family == Family::V6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                                    : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

}  // namespace test_support::loopback
