// A port on a network serial server (rfc2217://HOST:PORT in the port map): the open, written
// once for every OS over its sockets (serial/platform/socket.h), and the device it gives, whose
// every call goes to its RFC 2217 session (rfc2217_session.h).
#pragma once

#include "serial/platform/device.h"
#include "serial/port_map.h"

namespace tavrel::serial::net {

// How long a name lookup and a connection may take before the open gives up. A connection takes
// one round trip, which may be as long as the longest a port works over (4 s,
// rfc2217_session.h), and a margin.
inline constexpr int kLookupWaitMs = 3000;
inline constexpr int kConnectWaitMs = 5000;

// Looks the target's host up (a name on a thread of its own, bounded by kLookupWaitMs: the
// resolver has no time-out to give), connects to each address in turn within kConnectWaitMs in
// all, and agrees the COM-PORT-OPTION with the server. nullptr with *failure set, naming the
// server's URL, when any of it fails. Every wait gives up early when the caller does
// (serial/platform/wait_abort.h).
platform::Device* OpenNetwork(const PortTarget& target, platform::DeviceKind kind,
                              platform::Failure* failure);

}  // namespace tavrel::serial::net
