// What each OS file gives the portable open (port_open.cpp): its words for a name that names no
// COM port, and its own serial device for a port that the port map puts on a device.
#pragma once

#include "serial/platform/device.h"
#include "serial/port_map.h"

namespace serial_platform::os {

// Why portName, which names no COM port, cannot be opened.
Failure NoComPort(const char* portName);

// Opens the serial device the port map put COM n on (target.kind is Device), asked for as
// portName. nullptr with *failure set when it cannot be opened.
Device* OpenSerial(const PortTarget& target, const char* portName, DeviceKind kind,
                   Failure* failure);

}  // namespace serial_platform::os
