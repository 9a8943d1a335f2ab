#include "tests/support/fake_sysfs.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// "../" once for each folder of a path below sys/, to climb back to sys/.
std::string Up(const std::string& path) {
  std::string up;
  for (char c : path) {
    if (c == '/') up += "../";
  }
  return up + "../";
}

}  // namespace

FakeTree::FakeTree() {
  std::string pattern = (fs::temp_directory_path() / "tavrel-sysfs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = fs::canonical(pattern);
}

FakeTree::~FakeTree() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void FakeTree::File(const std::string& path, const std::string& text) const {
  fs::create_directories((root_ / path).parent_path());
  std::ofstream(root_ / path, std::ios::binary) << text;
}

void FakeTree::Dir(const std::string& path) const { fs::create_directories(root_ / path); }

void FakeTree::Link(const std::string& path, const std::string& target) const {
  fs::create_directories((root_ / path).parent_path());
  fs::create_symlink(target, root_ / path);
}

void FakeTree::UsbDevice(const std::string& dir, const std::string& vendor,
                         const std::string& product, const std::string& manufacturer,
                         const std::string& productName, const std::string& serial) const {
  File(dir + "/idVendor", vendor + "\n");
  File(dir + "/idProduct", product + "\n");
  if (!manufacturer.empty()) File(dir + "/manufacturer", manufacturer + "\n");
  if (!productName.empty()) File(dir + "/product", productName + "\n");
  if (!serial.empty()) File(dir + "/serial", serial + "\n");
}

void FakeTree::UsbSerialPort(const std::string& interface, const std::string& name,
                             const std::string& driver) const {
  const std::string port = interface + "/" + name;
  Dir("sys/bus/usb-serial/drivers/" + driver);
  Link("sys/" + port + "/driver", Up(port) + "bus/usb-serial/drivers/" + driver);
  Dir("sys/" + port + "/tty/" + name);
  Link("sys/" + port + "/tty/" + name + "/device", "../../../" + name);
  Link("sys/class/tty/" + name, "../../" + port + "/tty/" + name);
}

void BuildMachine(const FakeTree& t) {
  // An FTDI FT232R on ttyUSB0, with udev's by-id and by-path links.
  t.UsbDevice(std::string("sys/") + kFtdiUsb, "0403", "6001", "FTDI", "FT232R USB UART",
              "A50285BI");
  t.UsbSerialPort(std::string(kFtdiUsb) + "/1-2:1.0", "ttyUSB0", "ftdi_sio");
  t.File("dev/ttyUSB0");
  t.Link(std::string(kFtdiById).substr(1), "../../ttyUSB0");
  t.Link("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB0");

  // A CP2105 with two ports, ttyUSB9 and ttyUSB10, one interface each; no by-path links.
  t.UsbDevice(std::string("sys/") + kCp2105Usb, "10c4", "ea70", "Silicon Labs",
              "CP2105 Dual USB to UART Bridge Controller", "00F1D2C3");
  t.UsbSerialPort(std::string(kCp2105Usb) + "/1-4:1.0", "ttyUSB9", "cp210x");
  t.UsbSerialPort(std::string(kCp2105Usb) + "/1-4:1.1", "ttyUSB10", "cp210x");
  t.File("dev/ttyUSB9");
  t.File("dev/ttyUSB10");

  // An Arduino: cdc_acm binds the interface itself, which is the tty's device. No product
  // string.
  const std::string acmInterface = std::string(kArduinoUsb) + "/1-3:1.0";
  t.UsbDevice(std::string("sys/") + kArduinoUsb, "2341", "0043", "Arduino (www.arduino.cc)", "",
              "75533353038351A0A1F1");
  t.Dir("sys/bus/usb/drivers/cdc_acm");
  t.Link("sys/" + acmInterface + "/driver", "../../../../../../bus/usb/drivers/cdc_acm");
  t.Dir("sys/" + acmInterface + "/tty/ttyACM0");
  t.Link("sys/" + acmInterface + "/tty/ttyACM0/device", "../../../1-3:1.0");
  t.Link("sys/class/tty/ttyACM0", "../../" + acmInterface + "/tty/ttyACM0");
  t.File("dev/ttyACM0");
  t.Link("dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75533353038351A0A1F1-if00",
         "../../ttyACM0");

  // ttyS0: a 16550A on the board, a PNP device bound to the 8250 driver "serial", as Linux 6.5
  // and later show it: the tty hangs off serial core's port device, under its controller
  // device, both on the bus serial-base.
  t.Dir("sys/bus/pnp/drivers/serial");
  t.Dir("sys/bus/serial-base/drivers/port");
  t.Dir("sys/bus/serial-base/drivers/ctrl");
  const std::string board = "devices/pnp0/00:04";
  const std::string ctrl = board + "/00:04:0";
  const std::string port = ctrl + "/00:04:0.0";
  t.Link("sys/" + board + "/driver", "../../../bus/pnp/drivers/serial");
  t.Link("sys/" + ctrl + "/driver", "../../../../bus/serial-base/drivers/ctrl");
  t.Link("sys/" + ctrl + "/subsystem", "../../../../bus/serial-base");
  t.Link("sys/" + port + "/driver", "../../../../../bus/serial-base/drivers/port");
  t.Link("sys/" + port + "/subsystem", "../../../../../bus/serial-base");
  t.File("sys/" + port + "/tty/ttyS0/type", "4\n");
  t.Link("sys/" + port + "/tty/ttyS0/device", "../../../00:04:0.0");
  t.Link("sys/class/tty/ttyS0", "../../" + port + "/tty/ttyS0");
  t.File("dev/ttyS0");

  // ttyS4: a PCI card's UART as kernels before 6.5 show it, the tty straight under the card.
  t.Dir("sys/bus/pci/drivers/serial");
  const std::string card = "devices/pci0000:00/0000:00:1c.0/0000:03:00.0";
  t.Link("sys/" + card + "/driver", "../../../../bus/pci/drivers/serial");
  t.File("sys/" + card + "/tty/ttyS4/type", "4\n");
  t.Link("sys/" + card + "/tty/ttyS4/device", "../../../0000:03:00.0");
  t.Link("sys/class/tty/ttyS4", "../../" + card + "/tty/ttyS4");
  t.File("dev/ttyS4");

  // ttyS1: reserved by serial8250 but without a UART: type 0.
  t.Dir("sys/devices/platform/serial8250");
  t.File("sys/devices/platform/serial8250/tty/ttyS1/type", "0\n");
  t.Link("sys/devices/platform/serial8250/tty/ttyS1/device", "../../../serial8250");
  t.Link("sys/class/tty/ttyS1", "../../devices/platform/serial8250/tty/ttyS1");
  t.File("dev/ttyS1");

  // ttyS2: no device folder at all.
  t.File("sys/devices/virtual/tty/ttyS2/type", "4\n");
  t.Link("sys/class/tty/ttyS2", "../../devices/virtual/tty/ttyS2");
  t.File("dev/ttyS2");

  // ttyUSB1: in sysfs, but its node is gone from /dev.
  t.UsbSerialPort(std::string(kFtdiUsb) + "/1-2:1.1", "ttyUSB1", "ftdi_sio");

  // tty0: a virtual console, not a serial port whatever it has.
  t.Dir("sys/devices/virtual/tty/tty0");
  t.Link("sys/class/tty/tty0", "../../devices/virtual/tty/tty0");
  t.File("dev/tty0");
}

}  // namespace test_support
