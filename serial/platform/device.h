// What every kind of device behind serial_platform.h is: an OS serial device (POSIX termios or
// Win32), a port on a network serial server (serial/net/), or the in-process line to the
// receiver simulator (sim/, tests only). The kind is chosen once, when the port opens; from then
// on each public call of serial_platform.h goes to the device's own operations, and no call
// asks which kind it has (serial_platform.cpp forwards them).
#pragma once

#include <cstdint>

#include "serial/platform/serial_platform.h"

namespace tavrel::serial::platform {

// The operations of one open device, with the contracts of the functions of the same names in
// serial_platform.h. The dispatcher has already answered for a null device; every other check of
// the arguments is the kind's own.
struct Device {
  Device() = default;
  virtual ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  virtual Failure LastFailure() = 0;
  virtual bool SetupQueues(std::int32_t inSize, std::int32_t outSize) = 0;
  virtual bool GetLine(DeviceLine* line) = 0;
  virtual bool SetLine(const DeviceLine& line) = 0;
  virtual bool SetTimeouts() = 0;
  virtual bool Purge(bool rx, bool tx) = 0;
  virtual bool ClearError(DeviceStatus* status) = 0;
  virtual int Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors) = 0;
  virtual int InputLatencyMs() = 0;
  virtual int Write(const std::uint8_t* data, int count) = 0;
  virtual bool WaitInput(int timeoutMs) = 0;
  virtual bool SetBreak(bool on) = 0;
  // Lets go of what the OS holds for the device. False when the OS refuses: the device then
  // stays open, and its owner keeps it. The dispatcher deletes a device that closed.
  virtual bool Close() = 0;
};

// Opens the port named portName with the kind of device this program's platform layer gives it:
// the port map's answer in a program over the OS (port_open.cpp), a simulated line in a test
// program over the in-process line (sim/platform_inprocess.cpp). Exactly one is linked in.
// nullptr, with *failure saying why, when the port cannot be opened.
Device* OpenPort(const char* portName, DeviceKind kind, Failure* failure);

}  // namespace tavrel::serial::platform
