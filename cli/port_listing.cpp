#include "cli/port_listing.h"

#include "serial/port_info.h"
#include "serial/port_map.h"

namespace cli {

PortEntry DescribePort(int number) {
  namespace sp = serial_platform;
  const sp::PortTarget target = sp::Resolve(number);
  PortEntry entry;
  entry.number = number;
  if (target.source != "default") entry.link = target.source;
  entry.present = tavrel::serial::PortPresent(target);
  switch (target.kind) {
    case sp::PortTarget::Kind::Device:
      entry.device = target.device;
      break;
    case sp::PortTarget::Kind::Network:
      entry.device = sp::FormatRfc2217Url(target.host, target.tcpPort);
      break;
    case sp::PortTarget::Kind::Invalid:
      entry.problem = target.problem;
      break;
  }
  return entry;
}

DeviceAsPort::DeviceAsPort(int number, const std::string& devicePath) : number_(number) {
  serial_platform::PortTarget target;
  target.kind = serial_platform::PortTarget::Kind::Device;
  // Opened as given: a relative path means what it means in the folder the program runs in.
  target.device = devicePath;
  target.source = "--device";
  serial_platform::SetPortOverride(number, target);
}

DeviceAsPort::~DeviceAsPort() { serial_platform::ClearPortOverride(number_); }

}  // namespace cli
