// A port on a network serial server (rfc2217://HOST:PORT in the port map): the open, written
// once for every OS over its sockets (serial/platform/socket.h), and the device it gives, whose
// every call goes to its RFC 2217 session (rfc2217_session.h).
#pragma once

#include "serial/platform/device.h"
#include "serial/port_map.h"

namespace serial_platform::net {

// How long a name lookup and a connection may take before the open gives up.
inline constexpr int kLookupWaitMs = 3000;
inline constexpr int kConnectWaitMs = 3000;

// Looks the target's host up (a name on a thread of its own, bounded by kLookupWaitMs: the
// resolver has no time-out to give), connects to each address in turn within kConnectWaitMs in
// all, and agrees the COM-PORT-OPTION with the server. nullptr with *failure set, naming the
// server's URL, when any of it fails.
Device* OpenNetwork(const PortTarget& target, DeviceKind kind, Failure* failure);

}  // namespace serial_platform::net
