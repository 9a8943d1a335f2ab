// Which serial devices this machine has, for `tavrel-cli ports`: on Linux read from sysfs and
// /dev (the adapters and UARTs present, their /dev/serial names, their USB ids and strings), on
// Windows asked of the system (cli/platform_win32.cpp). Each device also names the COM n that
// map to it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cli {

struct SerialDeviceInfo {
  std::string path;  // "/dev/ttyUSB0"; on Windows the port's name, "COM3"
  // "usb" (a USB adapter or a USB modem-class device), "uart" (a serial port of the machine
  // itself: on the board or a PCI card), "port" (Windows: what the system lists)
  std::string kind;
  std::string driver;               // Linux: the kernel driver, e.g. ftdi_sio, cdc_acm, serial8250
  std::string description;          // Windows: the friendly name; Linux UART: its type, e.g. 16550A
  std::vector<std::string> byId;    // /dev/serial/by-id/... names that lead to it
  std::vector<std::string> byPath;  // /dev/serial/by-path/...
  // USB only, from the USB device's sysfs attributes (empty when it has none):
  std::string usbVendorId;   // "0403"
  std::string usbProductId;  // "6001"
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
  std::vector<int> comNumbers;  // the COM n (1 to 20) that map to it
};

// What COM n is mapped to: the device path as the port map names it.
struct ComTarget {
  int number = 0;
  std::string device;
};

// The serial devices that the tree under `root` shows: ttyUSB*, ttyACM* and ttyS* with a real
// UART behind them (the sysfs attribute `type`, the TIOCGSERIAL type, is not 0, "unknown"), for
// each the /dev/serial names that lead to it, the USB attributes of the USB device it hangs
// off, and which of `coms` map to it. Reads root/sys/class/tty and root/dev; paths are
// reported as seen from root ("/dev/ttyUSB0"), and the coms' device paths are taken as seen
// from root too. Programs pass "/"; tests pass a fake tree in a temporary folder. Sorted by
// kind (USB first) and then name, with ttyUSB10 after ttyUSB9.
std::vector<SerialDeviceInfo> FindSerialDevices(const std::filesystem::path& root,
                                                const std::vector<ComTarget>& coms);

// The serial devices of this machine: FindSerialDevices("/", ...) on Linux, the system's COM
// ports on Windows (cli/platform_*.cpp).
std::vector<SerialDeviceInfo> SystemSerialDevices(const std::vector<ComTarget>& coms);

}  // namespace cli
