// socket.h's AddressList over getaddrinfo's own list, for the OS socket files: POSIX and Winsock
// name the list, its walk and its release alike. Include it after the OS's socket headers, which
// declare addrinfo and freeaddrinfo, in the one OS socket file a build compiles: it defines
// socket.h's Free and Count.
#pragma once

#include <cstddef>

#include "serial/platform/socket.h"

namespace tavrel::serial::platform::os_socket {

// An AddressList is getaddrinfo's list, under a name the portable header can give.
inline AddressList* ListOf(addrinfo* head) { return reinterpret_cast<AddressList*>(head); }
inline const addrinfo* Head(const AddressList& list) {
  return reinterpret_cast<const addrinfo*>(&list);
}

// The address at `index` of the list (index < Count).
inline const addrinfo& AddressAt(const AddressList& addresses, std::size_t index) {
  const addrinfo* at = Head(addresses);
  for (std::size_t k = 0; k < index; ++k) at = at->ai_next;
  return *at;
}

void Free(AddressList* addresses) {
  if (addresses != nullptr) freeaddrinfo(reinterpret_cast<addrinfo*>(addresses));
}

std::size_t Count(const AddressList& addresses) {
  std::size_t count = 0;
  for (const addrinfo* a = Head(addresses); a != nullptr; a = a->ai_next) ++count;
  return count;
}

}  // namespace tavrel::serial::platform::os_socket
