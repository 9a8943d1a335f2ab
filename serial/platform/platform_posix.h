// Pieces of the POSIX serial platform layer that are pure functions, exposed so that tests can
// check them without a device: pseudo-terminals force 8 data bits and no parity, so the
// termios built for other settings can only be seen here; and a lookup of a host name that does
// not exist would leave this machine, so what its failure means is checked here.
//
// What "COMn" opens is the port map's answer (serial/port_map.h): a device, or a network serial
// server (rfc2217://HOST:PORT) reached over a TCP socket (socket_posix.cpp) and driven by
// serial/net/.
#pragma once

#include <termios.h>

#include <string>

#include "serial/platform/serial_platform.h"

namespace tavrel::serial::platform::posix {

// Writes the line settings into the termios, leaving every other flag as it is. False, with
// the termios untouched, for settings the OS cannot express.
bool ApplyLine(const tavrel::serial::platform::DeviceLine& line, termios* tio);

// Reads the line settings out of a termios (parity mark/space through CMSPAR).
tavrel::serial::platform::DeviceLine ReadLine(const termios& tio);

// Raw, binary, non-canonical mode: no echo, no signals, no translation, no flow control,
// receiver on, modem lines ignored, reads that return at once.
void MakeRaw(termios* tio);

// Turns what a tty delivers with INPCK and PARMRK back into the bytes that arrived: 0xFF 0x00
// X is X with a line error (a parity or framing error; X 0 for a break), 0xFF 0xFF is one 0xFF.
// markState carries a mark cut in two by the end of a read (0 when none). Writes at most
// count + 1 bytes to out, and to errors (when given) 1 for a byte with an error, else 0.
int UnmarkLineErrors(std::uint8_t* markState, const std::uint8_t* raw, int count, std::uint8_t* out,
                     std::uint8_t* errors);

// What a failed connect means for the user: refused, timed out, host unreachable (NotFound).
tavrel::serial::platform::FailureKind KindOfConnectError(int error);

// A failed getaddrinfo (status, with errno for EAI_SYSTEM) as a failure: a name that does not
// resolve is NotFound, in the resolver's own words.
tavrel::serial::platform::Failure FromLookupStatus(int status, int error,
                                                   const std::string& device);

}  // namespace tavrel::serial::platform::posix
