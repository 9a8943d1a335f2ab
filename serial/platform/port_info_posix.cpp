// The serial devices of a Linux machine, read from sysfs and /dev: the adapters and UARTs
// present, their /dev/serial names, their USB ids and strings. Other POSIX systems have no
// sysfs and list nothing.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "serial/platform/os_port_info.h"

namespace tavrel::serial::platform {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without trailing white space; empty when unreadable.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
    line.pop_back();
  }
  return line;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The path as seen from root: root/dev/ttyUSB0 -> /dev/ttyUSB0.
std::string Shown(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  return (fs::path("/") / relative).generic_string();
}

fs::path Canonical(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? fs::path() : canonical;
}

// The names of a TIOCGSERIAL type (include/uapi/linux/serial.h) for the common 8250 family;
// others are shown by number.
std::string UartTypeName(const std::string& type) {
  static const char* const kNames[] = {"unknown", "8250", "16450", "16550", "16550A"};
  char* end = nullptr;
  const long value = std::strtol(type.c_str(), &end, 10);
  if (end == type.c_str()) return {};
  if (value >= 0 && value < static_cast<long>(std::size(kNames))) return kNames[value];
  return "type " + type;
}

// A USB id as sysfs writes it: four hex digits. False for anything else.
bool ParseUsbId(const std::string& text, std::uint16_t* id) {
  if (text.empty() || text.size() > 4) return false;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, *id, 16);
  return error == std::errc() && stop == end;
}

// Fills the USB fields from the USB device that `device` (a sysfs device folder) hangs off: the
// nearest folder above it that holds idVendor, within root/sys.
bool FillUsb(const fs::path& sysRoot, fs::path device, OsPortInfo* info) {
  while (!device.empty() && device != device.parent_path() &&
         device.lexically_relative(sysRoot).generic_string().rfind("..", 0) != 0) {
    if (fs::exists(device / "idVendor")) {
      info->hasUsbIds = ParseUsbId(ReadAttribute(device / "idVendor"), &info->vendorId) &&
                        ParseUsbId(ReadAttribute(device / "idProduct"), &info->productId);
      if (!info->hasUsbIds) info->vendorId = info->productId = 0;
      info->manufacturer = ReadAttribute(device / "manufacturer");
      info->product = ReadAttribute(device / "product");
      info->serialNumber = ReadAttribute(device / "serial");
      return true;
    }
    device = device.parent_path();
  }
  return false;
}

// The /dev/serial/by-* links under root that lead to `node` (canonical).
std::vector<std::string> LinksTo(const fs::path& root, const char* folder, const fs::path& node) {
  std::vector<std::string> names;
  const fs::path dir = root / "dev" / "serial" / folder;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    if (Canonical(entry.path()) == node) names.push_back(Shown(root, entry.path()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<OsPortInfo> os::ListDevices(const std::string& rootName) {
  const fs::path root(rootName);
  std::vector<OsPortInfo> devices;
  const fs::path sysRoot = Canonical(root / "sys");
  if (sysRoot.empty()) return devices;
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(sysRoot / "class" / "tty", error)) {
    const std::string name = entry.path().filename().string();
    const bool usbSerial = StartsWith(name, "ttyUSB");
    const bool acm = StartsWith(name, "ttyACM");
    const bool builtIn = StartsWith(name, "ttyS");
    if (!usbSerial && !acm && !builtIn) continue;
    // A tty without a device folder is a virtual one; ttyS ports that the kernel reserves
    // without finding a UART have one but show type 0.
    fs::path device = Canonical(entry.path() / "device");
    if (device.empty()) continue;
    // Since Linux 6.5 a UART's tty hangs off serial core's own port and controller devices
    // (bus serial-base); the driver worth naming is that of the device they sit on.
    while (Canonical(device / "subsystem").filename() == "serial-base") {
      device = device.parent_path();
    }
    OsPortInfo info;
    info.kind = PortKind::Uart;
    if (builtIn) {
      const std::string type = ReadAttribute(entry.path() / "type");
      if (type.empty() || type == "0") continue;
      info.description = UartTypeName(type);
    }
    const fs::path node = Canonical(root / "dev" / name);
    if (node.empty()) continue;  // no device node to open: nothing a user can do with it
    info.path = Shown(root, root / "dev" / name);
    info.identity = node.string();
    info.driver = Canonical(device / "driver").filename().string();
    if (FillUsb(sysRoot, device, &info)) info.kind = acm ? PortKind::ModemClass : PortKind::Usb;
    info.byId = LinksTo(root, "by-id", node);
    info.byPath = LinksTo(root, "by-path", node);
    devices.push_back(std::move(info));
  }
  return devices;
}

std::string os::DeviceIdentity(const std::string& root, const std::string& devicePath) {
  // Only a path from the root down can be found in the tree; a relative one means whatever it
  // means in some program's working folder.
  const fs::path path(devicePath);
  if (devicePath.empty() || path.is_relative()) return {};
  return Canonical(fs::path(root) / path.relative_path()).string();
}

bool os::SystemHasComPort(int /*number*/) {
  // The port map looks at every POSIX device itself.
  return false;
}

}  // namespace tavrel::serial::platform
