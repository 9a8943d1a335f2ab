// Why an open or an operation on a serial port failed: the OS's own error code with its text in
// plain words, and what kind of failure it is, so that a user can be told what to do about it.
// Each platform file translates its own codes into this; the library keeps the last one per port.
#pragma once

#include <cstdint>
#include <string>

namespace tavrel::serial {

enum class SerialFailureKind : std::uint8_t {
  None,         // nothing failed
  NotFound,     // no such device, or no such host
  Busy,         // held by another program or by another open
  NoAccess,     // permission denied
  Refused,      // a network port refused the connection
  TimedOut,     // no answer in time
  Unsupported,  // the device cannot take the settings asked for
  Gone,         // the device failed while open: unplugged, hung up, connection dropped
  Other,
};

struct SerialFailure {
  SerialFailureKind kind = SerialFailureKind::None;
  int code = 0;        // errno, GetLastError() or a socket error; 0 when none applies
  std::string text;    // the OS's words for it, or what went wrong, in one sentence
  std::string device;  // what the port name resolved to: a device path or a network address
};

}  // namespace tavrel::serial
