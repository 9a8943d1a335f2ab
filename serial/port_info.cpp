/*
 * Builds the list of serial ports a user can choose from: each OS device is matched with the COM
 * numbers whose devices the OS identifies the same way, then the list is sorted with USB ports
 * first and by name. PortInfoOf describes one configured target, a network URL or the one device
 * matching its COM number, and PortPresent says whether that target is there to open.
 */
#include "serial/port_info.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <utility>

namespace tavrel::serial {

using namespace tavrel::serial::platform;

namespace os = tavrel::serial::platform::os;

namespace {

bool IsUsb(PortKind kind) { return kind == PortKind::Usb || kind == PortKind::ModemClass; }

// Sort key: USB first, then by name with the number compared as a number (ttyUSB2 < ttyUSB10).
std::tuple<int, std::string, long> SortKey(const PortInfo& d) {
  const std::string& name = d.path;
  std::size_t numberStart = name.size();
  while (numberStart > 0 && std::isdigit(static_cast<unsigned char>(name[numberStart - 1])) != 0) {
    --numberStart;
  }
  // Nine digits at most make the number, so that it always fits; any before them sort as part of
  // the name.
  numberStart = std::max(numberStart, name.size() - std::min<std::size_t>(name.size(), 9));
  // Example: "ttyUSB10" splits into "ttyUSB" and 10 and "ttyUSB2" into "ttyUSB" and 2, so 2 sorts
  // first; a name with no trailing digits gets -1 and comes before numbered names with the same
  // stem.
  const long number = numberStart < name.size() ? std::stol(name.substr(numberStart)) : -1;
  return {IsUsb(d.kind) ? 0 : 1, name.substr(0, numberStart), number};
}

}  // namespace

std::vector<PortInfo> ListSerialPorts(const std::vector<ComDevice>& coms, const std::string& root) {
  // Each COM n's device, as the OS identifies it, once for all devices.
  std::vector<std::pair<int, std::string>> comIdentities;
  for (const ComDevice& com : coms) {
    std::string identity = os::DeviceIdentity(root, com.device);
    // An empty identity is dropped, so a COM number whose device the OS cannot identify never
    // matches a device that has no identity either.
    if (!identity.empty()) comIdentities.emplace_back(com.number, std::move(identity));
  }
  std::vector<PortInfo> ports;
  for (platform::OsPortInfo& device : os::ListDevices(root)) {
    PortInfo info{std::move(device), {}};
    for (const auto& [number, identity] : comIdentities) {
      if (identity == info.identity) info.comNumbers.push_back(number);
    }
    // A device reached through several COM numbers lists them in ascending order.
    std::sort(info.comNumbers.begin(), info.comNumbers.end());
    ports.push_back(std::move(info));
  }
  // The stable sort keeps the OS's own order among ports whose keys are equal.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const PortInfo& a, const PortInfo& b) { return SortKey(a) < SortKey(b); });
  return ports;
}

std::optional<PortInfo> PortInfoOf(const PortTarget& target, const std::string& root) {
  switch (target.kind) {
    case PortTarget::Kind::Network: {
      PortInfo info;
      info.kind = PortKind::Network;
      info.path = FormatRfc2217Url(target.host, target.tcpPort);
      // A network port has no OS device: it is listed under its RFC 2217 URL with the target's COM
      // number.
      info.comNumbers = {target.number};
      return info;
    }
    case PortTarget::Kind::Device:
      for (PortInfo& info : ListSerialPorts({{target.number, target.device}}, root)) {
        // Only a device that matched the target's own device has a COM number; nullopt when none
        // did, as when the device is unplugged.
        if (!info.comNumbers.empty()) return std::move(info);
      }
      return std::nullopt;
    case PortTarget::Kind::Invalid:
      break;
  }
  return std::nullopt;
}

bool PortPresent(const PortTarget& target) {
  switch (target.kind) {
    case PortTarget::Kind::Device:
      // When the target already records whether its device exists, that answer is used without
      // asking the OS again.
      return target.existsChecked ? target.exists : os::SystemHasComPort(target.number);
    case PortTarget::Kind::Network:
      // A network port counts as present without contacting its server; an unreachable server
      // shows only when it opens.
      return true;
    case PortTarget::Kind::Invalid:
      break;
  }
  return false;
}

}  // namespace tavrel::serial
