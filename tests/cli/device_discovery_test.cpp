// Device discovery against a fake sysfs and /dev, laid out as Linux lays them out for an FTDI
// adapter, a two-port CP2105, an Arduino (cdc_acm) and the 8250 ports of a PC, with the things
// that must be left out beside them: a ttyS that the kernel reserved without finding a UART,
// one without a device, a USB adapter whose node is missing, and a virtual console.
#include "cli/device_discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/report.h"

namespace {

namespace fs = std::filesystem;

class FakeTree {
 public:
  FakeTree() {
    std::string pattern = (fs::temp_directory_path() / "tavrel-sysfs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = fs::canonical(pattern);
  }
  ~FakeTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  FakeTree(const FakeTree&) = delete;
  FakeTree& operator=(const FakeTree&) = delete;

  const fs::path& root() const { return root_; }

  void File(const std::string& path, const std::string& text = "") const {
    fs::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  void Dir(const std::string& path) const { fs::create_directories(root_ / path); }
  // A relative link at path, as sysfs and udev make them.
  void Link(const std::string& path, const std::string& target) const {
    fs::create_directories((root_ / path).parent_path());
    fs::create_symlink(target, root_ / path);
  }

  // A USB device folder with its attributes (an empty value: the attribute is absent).
  void UsbDevice(const std::string& dir, const std::string& vendor, const std::string& product,
                 const std::string& manufacturer, const std::string& productName,
                 const std::string& serial) const {
    File(dir + "/idVendor", vendor + "\n");
    File(dir + "/idProduct", product + "\n");
    if (!manufacturer.empty()) File(dir + "/manufacturer", manufacturer + "\n");
    if (!productName.empty()) File(dir + "/product", productName + "\n");
    if (!serial.empty()) File(dir + "/serial", serial + "\n");
  }

  // A usb-serial port ttyUSBn under a USB interface, bound to `driver`.
  void UsbSerialPort(const std::string& interface, const std::string& name,
                     const std::string& driver) const {
    const std::string port = interface + "/" + name;
    Dir("sys/bus/usb-serial/drivers/" + driver);
    Link("sys/" + port + "/driver", Up(port) + "bus/usb-serial/drivers/" + driver);
    Dir("sys/" + port + "/tty/" + name);
    Link("sys/" + port + "/tty/" + name + "/device", "../../../" + name);
    Link("sys/class/tty/" + name, "../../" + port + "/tty/" + name);
  }

 private:
  // "../" once for each folder of a path below sys/, to climb back to sys/.
  static std::string Up(const std::string& path) {
    std::string up;
    for (char c : path) {
      if (c == '/') up += "../";
    }
    return up + "../";
  }

  fs::path root_;
};

const char kFtdiUsb[] = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
const char kCp2105Usb[] = "devices/pci0000:00/0000:00:14.0/usb1/1-4";
const char kArduinoUsb[] = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
const char kFtdiById[] = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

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

// COM 1 and 2 by default, COM 3 by the FTDI's by-id name, COM 5 by its node too, COM 6 at the
// CP2105's second port, COM 7 on a network server, COM 8 at an adapter not plugged in.
const std::vector<cli::ComTarget> kComs = {
    {1, "/dev/ttyS0"},   {2, "/dev/ttyS1"},    {3, kFtdiById},
    {5, "/dev/ttyUSB0"}, {6, "/dev/ttyUSB10"}, {7, "rfc2217://192.0.2.1:4001"},
    {8, "/dev/ttyUSB7"},
};

TEST(DeviceDiscovery, FindsTheAdaptersAndUartsOfAFakeMachine) {
  FakeTree tree;
  BuildMachine(tree);

  const std::vector<cli::SerialDeviceInfo> found = cli::FindSerialDevices(tree.root(), kComs);

  std::vector<std::string> paths;
  for (const cli::SerialDeviceInfo& d : found) paths.push_back(d.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB9",
                                             "/dev/ttyUSB10", "/dev/ttyS0", "/dev/ttyS4"}));
  ASSERT_EQ(found.size(), 6u);

  const cli::SerialDeviceInfo& acm = found[0];
  EXPECT_EQ(acm.kind, "usb");
  EXPECT_EQ(acm.driver, "cdc_acm");
  EXPECT_EQ(acm.usbVendorId, "2341");
  EXPECT_EQ(acm.usbProductId, "0043");
  EXPECT_EQ(acm.manufacturer, "Arduino (www.arduino.cc)");
  EXPECT_EQ(acm.product, "");
  EXPECT_EQ(acm.serialNumber, "75533353038351A0A1F1");
  EXPECT_EQ(acm.byId,
            (std::vector<std::string>{"/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_"
                                      "75533353038351A0A1F1-if00"}));
  EXPECT_TRUE(acm.byPath.empty());
  EXPECT_TRUE(acm.comNumbers.empty());

  const cli::SerialDeviceInfo& ftdi = found[1];
  EXPECT_EQ(ftdi.kind, "usb");
  EXPECT_EQ(ftdi.driver, "ftdi_sio");
  EXPECT_EQ(ftdi.usbVendorId + ":" + ftdi.usbProductId, "0403:6001");
  EXPECT_EQ(ftdi.manufacturer, "FTDI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.serialNumber, "A50285BI");
  EXPECT_EQ(ftdi.byId, std::vector<std::string>{kFtdiById});
  EXPECT_EQ(ftdi.byPath,
            std::vector<std::string>{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"});
  EXPECT_EQ(ftdi.comNumbers, (std::vector<int>{3, 5}));

  // Both ports of the CP2105 carry its one USB device's strings.
  for (const cli::SerialDeviceInfo* cp : {&found[2], &found[3]}) {
    EXPECT_EQ(cp->driver, "cp210x");
    EXPECT_EQ(cp->usbVendorId + ":" + cp->usbProductId, "10c4:ea70");
    EXPECT_EQ(cp->serialNumber, "00F1D2C3");
  }
  EXPECT_TRUE(found[2].comNumbers.empty());
  EXPECT_EQ(found[3].comNumbers, std::vector<int>{6});

  const cli::SerialDeviceInfo& uart = found[4];
  EXPECT_EQ(uart.kind, "uart");
  EXPECT_EQ(uart.description, "16550A");
  EXPECT_EQ(uart.driver, "serial");
  EXPECT_TRUE(uart.usbVendorId.empty());
  EXPECT_EQ(uart.comNumbers, std::vector<int>{1});
  EXPECT_EQ(found[5].driver, "serial");
  EXPECT_EQ(found[5].description, "16550A");
  EXPECT_TRUE(found[5].comNumbers.empty());
}

TEST(DeviceDiscovery, AnEmptyOrMissingTreeHasNoDevices) {
  FakeTree tree;
  EXPECT_TRUE(cli::FindSerialDevices(tree.root(), kComs).empty());
  tree.Dir("sys/class/tty");
  tree.Dir("dev");
  EXPECT_TRUE(cli::FindSerialDevices(tree.root(), kComs).empty());
  EXPECT_TRUE(cli::FindSerialDevices(tree.root() / "nonexistent", kComs).empty());
}

// The listing as `tavrel-cli ports` prints it for this machine (the README shows it), and its
// JSON.
TEST(DeviceDiscovery, ListingOfTheFakeMachine) {
  FakeTree tree;
  BuildMachine(tree);
  const std::vector<cli::SerialDeviceInfo> found = cli::FindSerialDevices(tree.root(), kComs);

  const std::string text = cli::DevicesText(found);
  const std::string expected =
      "\n"
      "Serial devices present:\n"
      "/dev/ttyACM0    not on a COM port (tavrel-cli ports --help: how)\n"
      "    USB 2341:0043, Arduino (www.arduino.cc), serial number 75533353038351A0A1F1 "
      "(driver cdc_acm)\n"
      "    /dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_75533353038351A0A1F1-if00\n"
      "/dev/ttyUSB0    on COM 3, COM 5\n"
      "    USB 0403:6001, FTDI, FT232R USB UART, serial number A50285BI (driver ftdi_sio)\n"
      "    /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
      "    /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
      "/dev/ttyUSB9    not on a COM port (tavrel-cli ports --help: how)\n"
      "    USB 10c4:ea70, Silicon Labs, CP2105 Dual USB to UART Bridge Controller, serial number "
      "00F1D2C3 (driver cp210x)\n"
      "/dev/ttyUSB10   on COM 6\n"
      "    USB 10c4:ea70, Silicon Labs, CP2105 Dual USB to UART Bridge Controller, serial number "
      "00F1D2C3 (driver cp210x)\n"
      "/dev/ttyS0      on COM 1\n"
      "    UART 16550A (driver serial)\n"
      "/dev/ttyS4      not on a COM port (tavrel-cli ports --help: how)\n"
      "    UART 16550A (driver serial)\n";
  EXPECT_EQ(text, expected);
  if (const char* copy = std::getenv("TAVREL_PORTS_LISTING_COPY"); copy != nullptr) {
    std::ofstream(copy) << text;
  }

  const std::string json = cli::PortsJson({}, found);
  EXPECT_NE(
      json.find("{\"device\":\"/dev/ttyUSB0\",\"kind\":\"usb\",\"driver\":\"ftdi_sio\","
                "\"description\":null,\"by_id\":[\"" +
                std::string(kFtdiById) +
                "\"],\"by_path\":[\"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\"],"
                "\"usb\":{\"vendor_id\":\"0403\",\"product_id\":\"6001\","
                "\"manufacturer\":\"FTDI\",\"product\":\"FT232R USB UART\","
                "\"serial_number\":\"A50285BI\"},\"com_ports\":[3,5]}"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"device\":\"/dev/ttyS0\",\"kind\":\"uart\",\"driver\":\"serial\","
                      "\"description\":\"16550A\",\"by_id\":[],\"by_path\":[],\"usb\":null,"
                      "\"com_ports\":[1]}"),
            std::string::npos)
      << json;
  EXPECT_EQ(cli::DevicesText({}), "\nSerial devices present:\n    none found\n");
}

}  // namespace
