// What each OS file tells the port listing (serial/port_info.h) about the serial devices
// present: on Linux read from sysfs and /dev (port_info_posix.cpp), on Windows asked of the
// registry and SetupAPI (port_info_win32.cpp). The listing above adds which COM n map to each
// device and puts them in order; the OS files only say what the system has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::serial::platform {

// What is behind a serial port.
enum class PortKind : std::uint8_t {
  Usb,         // a USB serial adapter (Linux ttyUSB; a Windows port with a USB hardware id)
  ModemClass,  // a USB modem-class (CDC ACM) device, as many boards are (ttyACM; usbser)
  Uart,        // a UART of the machine itself, on the board or on a card
  Network,     // a port on a network serial server (RFC 2217)
  Other,       // a port the system lists without saying what is behind it (Windows)
};

// One serial device as the OS describes it. A string the system does not give is empty.
struct OsPortInfo {
  std::string path;  // "/dev/ttyUSB0"; on Windows the port's name, "COM3"
  PortKind kind = PortKind::Other;
  // USB devices (Usb, ModemClass): the ids of the USB device it belongs to, where the system
  // gives them.
  bool hasUsbIds = false;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string manufacturer;  // the maker, as the device or its driver names it
  std::string product;       // the product, as the device names itself
  std::string serialNumber;
  std::string driver;       // Linux: the kernel driver (ftdi_sio, cdc_acm); Windows: its service
  std::string description;  // Linux UART: its type (16550A); Windows: the friendly name
  std::vector<std::string> byId;    // Linux: /dev/serial/by-id names that lead to it
  std::vector<std::string> byPath;  // Linux: /dev/serial/by-path names that lead to it
  // What a device path is compared with to tell whether it leads here (DeviceIdentity).
  std::string identity;
};

namespace os {

// The serial devices present, in no particular order. root: where the OS's device tree is read
// (POSIX): "/" for this machine; tests pass a folder that holds a fake sys/ and dev/. Windows
// asks its registry and SetupAPI, which have no such tree, and ignores it.
std::vector<OsPortInfo> ListDevices(const std::string& root);

// The identity of the device that devicePath (as seen from root) leads to, to compare with
// OsPortInfo::identity; empty when it leads to nothing that can be listed.
std::string DeviceIdentity(const std::string& root, const std::string& devicePath);

// Whether the system knows COM `number` as a device, where the port map cannot tell without
// opening it (Windows' \\.\COMn). False where the port map looks itself (POSIX).
bool SystemHasComPort(int number);

}  // namespace os
}  // namespace tavrel::serial::platform
