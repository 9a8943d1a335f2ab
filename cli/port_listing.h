// What a COM port maps to on this machine, in the words of the ports listing, and a device
// named on the command line standing in for a port. Both go through the serial library's port
// map, the one place that decides what a port is.
#pragma once

#include <string>

#include "cli/report.h"

namespace tavrel::cli {

PortEntry DescribePort(int number);

// While it lives, COM `number` is the device at `devicePath` for this process, whatever the
// ports folder says; the user's own port links are neither read nor changed.
class DeviceAsPort {
 public:
  DeviceAsPort(int number, const std::string& devicePath);
  ~DeviceAsPort();
  DeviceAsPort(const DeviceAsPort&) = delete;
  DeviceAsPort& operator=(const DeviceAsPort&) = delete;

 private:
  int number_;
};

}  // namespace tavrel::cli
