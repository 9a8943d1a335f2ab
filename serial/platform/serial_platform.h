// The few device operations the serial port library needs from the OS.
//
// A device is one of several kinds, chosen when it opens (device.h): the OS's serial device
// (one file per OS beside this header: POSIX termios, Win32), a port on a network serial server
// (serial/net/), or, in test programs only, the in-process line to the receiver simulator (sim/).
// serial_platform.cpp forwards each call below to the device's own kind. Nothing above this
// folder includes an OS header.
#pragma once

#include <cstdint>
#include <string>

#include "serial/platform/serial_failure.h"

namespace tavrel::serial::platform {

// Opaque per-device state owned by the device's kind (file descriptor, Win32 handle with its
// overlapped records and events, network session, or a simulated line endpoint).
struct Device;
using DeviceHandle = Device*;  // nullptr: no device

enum class DeviceKind : std::uint8_t {
  Direct,    // synchronous: used on the caller's thread only
  Buffered,  // asynchronous: used by the port's I/O thread
};

// Line settings in the platform's own codes.
struct DeviceLine {
  std::int32_t baudRate = 0;  // bits per second
  std::int32_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::int32_t byteSize = 8;  // data bits per character
  std::int32_t stopBits = 0;  // 0 one stop bit, 1 one and a half, 2 two
};

inline constexpr std::int32_t kOneStopBit = 0;
inline constexpr std::int32_t kOne5StopBits = 1;
inline constexpr std::int32_t kTwoStopBits = 2;

struct DeviceStatus {
  std::uint32_t inQueue = 0;   // bytes received and waiting in the OS input queue
  std::uint32_t outQueue = 0;  // bytes handed to the OS and not yet sent
  // Part of an earlier Write is still the implementation's to send (a write cut short by its
  // time-out): the next Write sends that first. outQueue may be 0 meanwhile.
  bool writeUnfinished = false;
};

// Why a call failed, in the OS's own words (serial_failure.h).
using Failure = SerialFailure;
using FailureKind = SerialFailureKind;

// Opens the named port ("COM1" ... "COM9", "\\.\COM10" ...) exclusively. nullptr when the
// device is missing, already open (here or in another process) or cannot be opened; then
// LastOpenFailure() on the same thread says why.
DeviceHandle OpenDevice(const char* portName, DeviceKind kind);

// Why the last OpenDevice on this thread failed.
Failure LastOpenFailure();

// Why the last failed call on this device failed (kind None when none has failed). A device
// that has failed for good (FailureKind::Gone) fails every later call too.
Failure LastFailure(DeviceHandle device);

// Sizes the OS input and output queues where the OS allows it.
bool SetupQueues(DeviceHandle device, std::int32_t inSize, std::int32_t outSize);

// Reads the line settings in force.
bool GetLine(DeviceHandle device, DeviceLine* line);

// Applies the line settings in binary mode, with no flow control of either kind (hardware or
// XON/XOFF, whatever another program left on) and DTR and RTS on; everything else as the OS
// reported it. Fails cleanly for settings the device cannot take, leaving the old ones in force.
bool SetLine(DeviceHandle device, const DeviceLine& line);

// Reads return at once with what has arrived; writes are given time per byte suited to the
// line settings in force.
bool SetTimeouts(DeviceHandle device);

// Discards what the OS holds in the named directions.
bool Purge(DeviceHandle device, bool rx, bool tx);

// Clears any line-error condition and reports the queue counts. False when the device is gone.
bool ClearError(DeviceHandle device, DeviceStatus* status);

// Takes up to maxCount received bytes without waiting. Returns the count taken (0 when none
// is waiting) or -1 when the device has failed. With errors given, errors[k] is set to 1 for
// each byte taken that arrived with a parity or framing error or in a break, and to 0 for the
// others; where the OS tells errors only per batch (Win32's error flags, a network server's
// line-state notifications), every byte taken after an error was reported is marked. A device
// that reports no errors at all marks none.
int Read(DeviceHandle device, std::uint8_t* buffer, int maxCount, std::uint8_t* errors = nullptr);

// How long a received byte may take, beyond its own wire time, from the line to where Read
// sees it: an adapter's latency timer, a network's round trip. Milliseconds; 0 for no device.
int InputLatencyMs(DeviceHandle device);

// Hands up to count bytes to the OS. Returns how many it took (possibly fewer than count,
// possibly 0), or -1 when the device has failed. The caller may reuse its buffer at once:
// whatever the OS still sends is the implementation's own copy.
int Write(DeviceHandle device, const std::uint8_t* data, int count);

// Waits up to timeoutMs for input to arrive. True when input is waiting, false on time-out
// or failure. Lets a direct read wait for the next byte without spinning a core.
bool WaitInput(DeviceHandle device, int timeoutMs);

// Puts the line into (on) or takes it out of (off) the break state.
bool SetBreak(DeviceHandle device, bool on);

// Closes the device and frees its state. False when the OS refuses; the device stays open.
bool CloseDevice(DeviceHandle device);

}  // namespace tavrel::serial::platform
