// Pieces of the Win32 serial platform layer that tests need to see: the write time-out it
// gives each byte, and the OS handle behind a device (to read back what is in force).
#pragma once

#include <cstdint>

#include "serial/platform/serial_platform.h"

namespace serial_platform::win32 {

// Milliseconds per byte that a write is given before the OS gives up on it: never less than
// 10, and at least twice one character's time on the wire at these line settings.
std::uint32_t WriteTimeoutPerByteMs(const DeviceLine& line);

// The device's Win32 HANDLE, as a pointer (nullptr for no device).
void* NativeHandle(DeviceHandle device);

}  // namespace serial_platform::win32
