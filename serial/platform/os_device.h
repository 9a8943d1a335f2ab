// What each OS file gives the portable open (serial/port_open.cpp): its words for a name that
// names no COM port, and its own serial device for a port that the port map puts on a device.
#pragma once

#include <string>

#include "serial/platform/device.h"

namespace tavrel::serial::platform::os {

// Why portName, which names no COM port, cannot be opened.
tavrel::serial::platform::Failure NoComPort(const char* portName);

// Opens the serial device at devicePath, where the port map put the port asked for as portName.
// namedInPlace: the device was named in the port's place (an override such as --device) rather
// than being the port's own. nullptr with *failure set when it cannot be opened.
tavrel::serial::platform::Device* OpenSerial(const std::string& devicePath, const char* portName,
                                             bool namedInPlace,
                                             tavrel::serial::platform::DeviceKind kind,
                                             tavrel::serial::platform::Failure* failure);

}  // namespace tavrel::serial::platform::os
