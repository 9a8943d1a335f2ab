// Pieces of the POSIX serial platform layer that are pure functions, exposed so that tests can
// check them without a device: pseudo-terminals force 8 data bits and no parity, so the
// termios built for other settings can only be seen here.
#pragma once

#include <termios.h>

#include <string>

#include "serial/platform/serial_platform.h"

namespace serial_platform::posix {

// termios speed constant for a baud rate; false when the OS has no constant for it (0 too:
// B0 would hang up the line instead of setting a rate).
bool SpeedFromBaud(std::int32_t baudRate, speed_t* speed);

// Baud rate of a termios speed constant; -1 when unknown.
std::int32_t BaudFromSpeed(speed_t speed);

// Writes the line settings into the termios, leaving every other flag as it is. False, with
// the termios untouched, for settings the OS cannot express.
bool ApplyLine(const DeviceLine& line, termios* tio);

// Reads the line settings out of a termios (parity mark/space through CMSPAR).
DeviceLine ReadLine(const termios& tio);

// Raw, binary, non-canonical mode: no echo, no signals, no translation, no flow control,
// receiver on, modem lines ignored, reads that return at once.
void MakeRaw(termios* tio);

// The device path for a port name ("COM3", "\\.\COM12"): the link comN in the port folder
// ($XDG_CONFIG_HOME/tavrel/ports, else ~/.config/tavrel/ports) when it exists, else
// /dev/ttyS{N-1}. Empty when the name holds no port number.
std::string DevicePath(const char* portName);

// Turns what a tty delivers with INPCK and PARMRK back into the bytes that arrived: 0xFF 0x00
// X is X with a line error (a parity or framing error; X 0 for a break), 0xFF 0xFF is one 0xFF.
// markState carries a mark cut in two by the end of a read (0 when none). Writes at most
// count + 1 bytes to out, and to errors (when given) 1 for a byte with an error, else 0.
int UnmarkLineErrors(std::uint8_t* markState, const std::uint8_t* raw, int count, std::uint8_t* out,
                     std::uint8_t* errors);

}  // namespace serial_platform::posix
