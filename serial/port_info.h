// The serial devices of this machine, apart from the ports that open them: what each device is
// (the kind, USB ids, maker, product, serial number, driver, its /dev/serial names) and which
// COM n lead to it. What the system has is read by one file per OS (platform/os_port_info.h);
// the COM n come from the port map. Front ends list the devices (tavrel-cli ports) and name the
// device behind a chosen port (the windows' status line) from here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "serial/platform/os_port_info.h"
#include "serial/port_map.h"

namespace tavrel::serial {

using PortKind = platform::PortKind;

struct PortInfo : platform::OsPortInfo {
  std::vector<int> comNumbers;  // the COM n (of those asked about) that lead to it, ascending
};

// COM n and the device path the port map gives it (PortTarget::device).
struct ComDevice {
  int number = 0;
  std::string device;
};

// The root of the device tree of the machine the program runs on. Tests name a folder that
// holds a fake sys/ and dev/ instead (POSIX; Windows asks its registry, whatever the root).
inline constexpr char kThisMachine[] = "/";

// The serial devices present, each with the numbers of `coms` whose device path leads to it
// (as seen from root: a link, such as a /dev/serial/by-id name, leads where it points). USB
// devices first (adapters and modem-class devices), then the others, each group by name with
// the number in it compared as a number: ttyUSB9 before ttyUSB10, COM2 before COM10.
std::vector<PortInfo> ListSerialPorts(const std::vector<ComDevice>& coms,
                                      const std::string& root = kThisMachine);

// What a port's target is: a network port (kind Network, path its rfc2217:// URL), or the
// device present that its device path leads to; with target.number as its one COM n. Nothing
// for a port that cannot be used or whose device is not present.
std::optional<PortInfo> PortInfoOf(const PortTarget& target,
                                   const std::string& root = kThisMachine);

// Whether a port's target is there to be opened: a device path that exists (or, where that
// cannot be seen without opening it, a COM port the system knows), or a network port.
bool PortPresent(const PortTarget& target);

}  // namespace tavrel::serial
