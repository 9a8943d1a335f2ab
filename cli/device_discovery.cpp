#include "cli/device_discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <tuple>

namespace cli {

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

// A path as seen from root, found in the tree: /dev/ttyS0 -> root/dev/ttyS0.
fs::path InTree(const fs::path& root, const std::string& shown) {
  return root / fs::path(shown).relative_path();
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

// Fills the USB fields from the USB device that `device` (a sysfs device folder) hangs off: the
// nearest folder above it that holds idVendor, within root/sys.
bool FillUsb(const fs::path& sysRoot, fs::path device, SerialDeviceInfo* info) {
  while (!device.empty() && device != device.parent_path() &&
         device.lexically_relative(sysRoot).generic_string().rfind("..", 0) != 0) {
    if (fs::exists(device / "idVendor")) {
      info->usbVendorId = ReadAttribute(device / "idVendor");
      info->usbProductId = ReadAttribute(device / "idProduct");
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

// Sort key: USB first, then by name with the number compared as a number (ttyUSB2 < ttyUSB10).
std::tuple<int, std::string, long> SortKey(const SerialDeviceInfo& d) {
  std::string name = d.path;
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])) != 0) --digits;
  const long number = digits < name.size() ? std::stol(name.substr(digits)) : -1;
  return {d.kind == "usb" ? 0 : 1, name.substr(0, digits), number};
}

}  // namespace

std::vector<SerialDeviceInfo> FindSerialDevices(const fs::path& root,
                                                const std::vector<ComTarget>& coms) {
  std::vector<SerialDeviceInfo> devices;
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
    SerialDeviceInfo info;
    if (builtIn) {
      const std::string type = ReadAttribute(entry.path() / "type");
      if (type.empty() || type == "0") continue;
      info.kind = "uart";
      info.description = UartTypeName(type);
    }
    const fs::path node = Canonical(root / "dev" / name);
    if (node.empty()) continue;  // no device node to open: nothing a user can do with it
    info.path = Shown(root, root / "dev" / name);
    info.driver = Canonical(device / "driver").filename().string();
    if (FillUsb(sysRoot, device, &info)) info.kind = "usb";
    if (info.kind.empty()) info.kind = "uart";
    info.byId = LinksTo(root, "by-id", node);
    info.byPath = LinksTo(root, "by-path", node);
    for (const ComTarget& com : coms) {
      if (com.device.empty() || fs::path(com.device).is_relative()) continue;
      if (Canonical(InTree(root, com.device)) == node) info.comNumbers.push_back(com.number);
    }
    devices.push_back(std::move(info));
  }
  std::sort(
      devices.begin(), devices.end(),
      [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) { return SortKey(a) < SortKey(b); });
  return devices;
}

}  // namespace cli
