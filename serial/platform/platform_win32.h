// Pieces of the Win32 serial platform layer that tests need to see: the write time-out it
// gives each byte, the OS handle behind a device (to read back what is in force), the
// bookkeeping that turns ClearCommError's error word into flags per byte (a pseudo-terminal
// under Wine never reports a line error, so that logic is driven directly), what an error code
// means for the user (a host name that does not resolve cannot be looked up without
// leaving this machine), and how the names of its ports and USB devices are read.
//
// What "COMn" opens is the port map's answer (serial/port_map.h): \\.\COMn, or a network serial
// server (rfc2217://HOST:PORT) reached over a Winsock TCP socket (socket_win32.cpp) and driven by
// serial/net/.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "serial/platform/serial_platform.h"

namespace tavrel::serial::platform::win32 {

// A Windows error code (GetLastError) or a Winsock one (WSAGetLastError, getaddrinfo) as a
// failure on `device`: the kind a user acts on (a refused connection, a host not found, a
// connection that dropped ...) and the system's words for it.
tavrel::serial::platform::Failure FailureOf(std::uint32_t code, const std::string& device);

// The system's words for a Windows or Winsock error code, without the line break and full stop
// it ends with.
std::string SystemText(std::uint32_t code);

// Milliseconds per byte that a write is given before the OS gives up on it: never less than
// 10, and at least twice one character's time on the wire at these line settings.
std::uint32_t WriteTimeoutPerByteMs(const tavrel::serial::platform::DeviceLine& line);

// The device's Win32 HANDLE, as a pointer (nullptr for no device, and for a network port).
void* NativeHandle(tavrel::serial::platform::DeviceHandle device);

// ClearCommError reports line errors as one word per call, for whatever arrived since the last
// call, not per byte; so once a call reports a parity or framing error, a break, or lost bytes
// (an overrun of the UART or of the input queue), every byte a read delivers is marked until a
// read has taken all that the OS held when it asked. The errored byte is among those (or, when
// bytes were lost, the next one is), so no errored byte goes unmarked; clean bytes that share
// the queue with it are marked too. Note and Mark come from the thread that reads (the I/O
// thread of a buffered port, the caller's of a direct one); Clear may come from another.
class LineErrorLatch {
 public:
  // Takes the error word of one ClearCommError (CE_... bits; others are ignored).
  void Note(std::uint32_t commErrors);
  // Sets errors[0 .. taken-1] (when errors is given) for bytes that a read took out of the
  // `queued` the OS reported waiting just before it: 1 while an error is latched, else 0. A read
  // that took bytes and all that was queued opens the latch.
  void Mark(std::uint8_t* errors, int taken, std::uint32_t queued);
  // Forgets a latched error (the bytes it concerned were discarded).
  void Clear() { seen_.store(false); }
  bool Latched() const { return seen_.load(); }

 private:
  std::atomic<bool> seen_{false};
};

// The listing of the serial ports (port_info_win32.cpp) reads the system's names for them:

// "COM3" for a name of COM 3 ("COM3", "com3", "\\.\COM3"); empty for a name of no COM port.
// Two names lead to the same port when they give the same identity.
std::string ComPortIdentity(const std::string& name);

// Whether a hardware id ("USB\VID_0403&PID_6001&REV_0600", "FTDIBUS\COMPORT&VID_0403&PID_6001")
// is that of a USB device.
bool IsUsbHardwareId(const std::string& id);

// The vendor and product ids in a hardware id (VID_xxxx, PID_xxxx). False, leaving both alone,
// when it lacks either.
bool UsbIdsOfHardwareId(const std::string& id, std::uint16_t* vendorId, std::uint16_t* productId);

// The serial number in a USB device's instance id ("USB\VID_0403&PID_6001\A50285BI"); empty
// for another bus, or where Windows made the last part up because the device has none.
std::string SerialNumberOfInstanceId(const std::string& id);

}  // namespace tavrel::serial::platform::win32
