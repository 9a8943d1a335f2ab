// A port's kind of device, chosen once when it opens: the port map says whether COM n is a
// serial device (the OS's own kind) or a network serial server (serial/net/). Portable. It
// stands above both, so the OS folder knows neither the port map nor the network.
#include "serial/net/network_port.h"
#include "serial/platform/device.h"
#include "serial/platform/os_device.h"
#include "serial/port_map.h"

namespace tavrel::serial {

using namespace tavrel::serial::platform;

using namespace platform;

Device* platform::OpenPort(const char* portName, DeviceKind kind, Failure* failure) {
  const int number = ComNumber(portName);
  if (number == 0) {
    *failure = os::NoComPort(portName);
    return nullptr;
  }
  const PortTarget target = Resolve(number);
  switch (target.kind) {
    case PortTarget::Kind::Invalid:
      // Not NotFound: the user meant something for this port, and the problem says what is
      // wrong with it; advice on plugging in a device would mislead.
      *failure = {FailureKind::Other, 0, target.problem, target.source};
      return nullptr;
    case PortTarget::Kind::Network:
      return net::OpenNetwork(target, kind, failure);
    case PortTarget::Kind::Device:
      break;
  }
  return os::OpenSerial(target.device, portName, target.overridden, kind, failure);
}

}  // namespace tavrel::serial
