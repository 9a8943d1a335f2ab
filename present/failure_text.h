// A port failure in words a user can act on: which device the port is, what the OS said, and
// the one hint that helps. Shared by the windows (a warning's detail) and the command line.
#pragma once

#include <string>

#include "serial/serial.h"

// "/dev/ttyUSB0: Permission denied. ..." — empty when nothing failed.
namespace tavrel::present {

std::string DescribeFailure(const serial::SerialFailure& failure);

}  // namespace tavrel::present
