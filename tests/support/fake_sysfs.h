// A fake sysfs and /dev in a temporary folder, laid out as Linux lays them out, for the tests of
// the serial device listing and of what the front ends make of it: FakeTree builds any tree,
// BuildMachine one machine with the usual kinds of serial device and the things that must be
// left out beside them.
#pragma once

#include <filesystem>
#include <string>

namespace test_support {

class FakeTree {
 public:
  FakeTree();  // throws std::runtime_error when the folder cannot be made
  ~FakeTree();
  FakeTree(const FakeTree&) = delete;
  FakeTree& operator=(const FakeTree&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // A file at path (below the root) holding text, with the folders above it.
  void File(const std::string& path, const std::string& text = "") const;
  void Dir(const std::string& path) const;
  // A relative link at path, as sysfs and udev make them.
  void Link(const std::string& path, const std::string& target) const;

  // A USB device folder with its attributes (an empty value: the attribute is absent).
  void UsbDevice(const std::string& dir, const std::string& vendor, const std::string& product,
                 const std::string& manufacturer, const std::string& productName,
                 const std::string& serial) const;

  // A usb-serial port ttyUSBn under a USB interface (a folder below sys/), bound to `driver`.
  void UsbSerialPort(const std::string& interface, const std::string& name,
                     const std::string& driver) const;

 private:
  std::filesystem::path root_;
};

// The USB device folders (below sys/) of BuildMachine's adapters, and the FTDI's by-id name.
inline constexpr char kFtdiUsb[] = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
inline constexpr char kCp2105Usb[] = "devices/pci0000:00/0000:00:14.0/usb1/1-4";
inline constexpr char kArduinoUsb[] = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
inline constexpr char kFtdiById[] =
    "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// An FTDI FT232R on ttyUSB0 (with by-id and by-path links), a two-port CP2105 on ttyUSB9 and
// ttyUSB10, an Arduino (cdc_acm) on ttyACM0, a 16550A on the board (ttyS0, as Linux 6.5 and
// later show it) and a PCI card's UART (ttyS4, as earlier kernels show it); and, to be left out:
// a ttyS that the kernel reserved without finding a UART, one without a device, a USB port
// whose node is missing, and a virtual console.
void BuildMachine(const FakeTree& tree);

}  // namespace test_support
