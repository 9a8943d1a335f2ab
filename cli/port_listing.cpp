/*
 * Describes a numbered port as the serial library's port map resolves it, and lets a device path
 * stand in for a port number while a DeviceAsPort lives.
 */
#include "cli/port_listing.h"

#include "serial/port_info.h"
#include "serial/port_map.h"

namespace tavrel::cli {

PortEntry DescribePort(int number) {
  const serial::PortTarget target = serial::Resolve(number);
  PortEntry entry;
  entry.number = number;
  // A link is shown only when the mapping came from somewhere other than the default.
  if (target.source != "default") entry.link = target.source;
  entry.present = tavrel::serial::PortPresent(target);
  switch (target.kind) {
    case serial::PortTarget::Kind::Device:
      entry.device = target.device;
      break;
    case serial::PortTarget::Kind::Network:
      entry.device = serial::FormatRfc2217Url(target.host, target.tcpPort);
      break;
    case serial::PortTarget::Kind::Invalid:
      entry.problem = target.problem;
      break;
  }
  return entry;
}

// The override is set here and cleared in the destructor, so it holds exactly as long as this
// object lives.
DeviceAsPort::DeviceAsPort(int number, const std::string& devicePath) : number_(number) {
  serial::PortTarget target;
  target.kind = serial::PortTarget::Kind::Device;
  // Opened as given: a relative path means what it means in the folder the program runs in.
  target.device = devicePath;
  target.source = "--device";
  serial::SetPortOverride(number, target);
}

DeviceAsPort::~DeviceAsPort() { serial::ClearPortOverride(number_); }

}  // namespace tavrel::cli
