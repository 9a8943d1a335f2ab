// The serial devices present, against a fake sysfs and /dev laid out as Linux lays them out
// (tests/support/fake_sysfs.h): which devices are listed and which left out, what each record
// holds, which COM n lead to each, and what a port's target is.
#include "serial/port_info.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_sysfs.h"

using namespace tavrel::serial;
using namespace tavrel::serial::platform;

namespace {
using tavrel::serial::ComDevice;
using tavrel::serial::ListSerialPorts;
using tavrel::serial::PortInfo;
using tavrel::serial::PortInfoOf;
using tavrel::serial::PortKind;
using test_support::BuildMachine;
using test_support::FakeTree;
using test_support::kFtdiById;

// COM 1 and 2 by default, COM 3 by the FTDI's by-id name, COM 5 by its node too, COM 6 at the
// CP2105's second port, COM 7 on a network server, COM 8 at an adapter not plugged in.
const std::vector<ComDevice> kComs = {
    {1, "/dev/ttyS0"},   {2, "/dev/ttyS1"},    {3, kFtdiById},
    {5, "/dev/ttyUSB0"}, {6, "/dev/ttyUSB10"}, {7, "rfc2217://192.0.2.1:4001"},
    {8, "/dev/ttyUSB7"},
};

TEST(PortInfo, ListsTheAdaptersAndUartsOfAFakeMachine) {
  FakeTree tree;
  BuildMachine(tree);

  const std::vector<PortInfo> found = ListSerialPorts(kComs, tree.root().string());

  std::vector<std::string> paths;
  for (const PortInfo& d : found) paths.push_back(d.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB9",
                                             "/dev/ttyUSB10", "/dev/ttyS0", "/dev/ttyS4"}));
  ASSERT_EQ(found.size(), 6u);

  const PortInfo& acm = found[0];
  EXPECT_EQ(acm.kind, PortKind::ModemClass);
  EXPECT_EQ(acm.driver, "cdc_acm");
  EXPECT_TRUE(acm.hasUsbIds);
  EXPECT_EQ(acm.vendorId, 0x2341);
  EXPECT_EQ(acm.productId, 0x0043);
  EXPECT_EQ(acm.manufacturer, "Arduino (www.arduino.cc)");
  EXPECT_EQ(acm.product, "");
  EXPECT_EQ(acm.serialNumber, "75533353038351A0A1F1");
  EXPECT_EQ(acm.byId,
            (std::vector<std::string>{"/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_"
                                      "75533353038351A0A1F1-if00"}));
  EXPECT_TRUE(acm.byPath.empty());
  EXPECT_TRUE(acm.comNumbers.empty());

  const PortInfo& ftdi = found[1];
  EXPECT_EQ(ftdi.kind, PortKind::Usb);
  EXPECT_EQ(ftdi.driver, "ftdi_sio");
  EXPECT_TRUE(ftdi.hasUsbIds);
  EXPECT_EQ(ftdi.vendorId, 0x0403);
  EXPECT_EQ(ftdi.productId, 0x6001);
  EXPECT_EQ(ftdi.manufacturer, "FTDI");
  EXPECT_EQ(ftdi.product, "FT232R USB UART");
  EXPECT_EQ(ftdi.serialNumber, "A50285BI");
  EXPECT_EQ(ftdi.byId, std::vector<std::string>{kFtdiById});
  EXPECT_EQ(ftdi.byPath,
            std::vector<std::string>{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"});
  EXPECT_EQ(ftdi.comNumbers, (std::vector<int>{3, 5}));

  // Both ports of the CP2105 carry its one USB device's strings.
  for (const PortInfo* cp : {&found[2], &found[3]}) {
    EXPECT_EQ(cp->kind, PortKind::Usb);
    EXPECT_EQ(cp->driver, "cp210x");
    EXPECT_EQ(cp->vendorId, 0x10c4);
    EXPECT_EQ(cp->productId, 0xea70);
    EXPECT_EQ(cp->serialNumber, "00F1D2C3");
  }
  EXPECT_TRUE(found[2].comNumbers.empty());
  EXPECT_EQ(found[3].comNumbers, std::vector<int>{6});

  const PortInfo& uart = found[4];
  EXPECT_EQ(uart.kind, PortKind::Uart);
  EXPECT_EQ(uart.description, "16550A");
  EXPECT_EQ(uart.driver, "serial");
  EXPECT_FALSE(uart.hasUsbIds);
  EXPECT_EQ(uart.manufacturer, "");
  EXPECT_EQ(uart.comNumbers, std::vector<int>{1});
  EXPECT_EQ(found[5].kind, PortKind::Uart);
  EXPECT_EQ(found[5].driver, "serial");
  EXPECT_EQ(found[5].description, "16550A");
  EXPECT_TRUE(found[5].comNumbers.empty());
}

TEST(PortInfo, AnEmptyOrMissingTreeHasNoDevices) {
  FakeTree tree;
  EXPECT_TRUE(ListSerialPorts(kComs, tree.root().string()).empty());
  tree.Dir("sys/class/tty");
  tree.Dir("dev");
  EXPECT_TRUE(ListSerialPorts(kComs, tree.root().string()).empty());
  EXPECT_TRUE(ListSerialPorts(kComs, (tree.root() / "nonexistent").string()).empty());
}

// Which device COM 4 leads to, for each device path the port map could give it.
TEST(PortInfo, AComPortLeadsToTheDeviceItsPathEndsAt) {
  FakeTree tree;
  BuildMachine(tree);
  tree.Link("dev/serial/by-id/loop-a", "loop-b");
  tree.Link("dev/serial/by-id/loop-b", "loop-a");
  struct Case {
    const char* device;
    const char* leadsTo;  // the listed device that COM 4 leads to; empty: none
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {kFtdiById, "/dev/ttyUSB0"},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "/dev/ttyUSB0"},
      {"/dev/./serial/../ttyUSB0", "/dev/ttyUSB0"},
      {"/dev/ttyUSB9", "/dev/ttyUSB9"},
      {"/dev/ttyACM0", "/dev/ttyACM0"},
      // A relative path means something only in some program's working folder.
      {"dev/ttyUSB0", ""},
      {"ttyUSB0", ""},
      {"/dev/ttyUSB1", ""},  // in sysfs, but without a node
      {"/dev/ttyS1", ""},    // a node, but no UART behind it
      {"/dev/serial/by-id/loop-a", ""},
      {"rfc2217://192.0.2.1:4001", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> onCom4;
    for (const PortInfo& d : ListSerialPorts({{4, c.device}}, tree.root().string())) {
      if (d.comNumbers == std::vector<int>{4}) onCom4.push_back(d.path);
      EXPECT_TRUE(d.comNumbers.empty() || d.comNumbers == std::vector<int>{4});
    }
    EXPECT_EQ(onCom4,
              *c.leadsTo == 0 ? std::vector<std::string>{} : std::vector<std::string>{c.leadsTo})
        << c.device;
  }
}

TEST(PortInfo, ComNumbersComeInAscendingOrderWhateverOrderTheyWereAskedIn) {
  FakeTree tree;
  BuildMachine(tree);
  const std::vector<PortInfo> found = ListSerialPorts(
      {{12, "/dev/ttyUSB0"}, {3, kFtdiById}, {20, "/dev/ttyUSB0"}}, tree.root().string());
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[1].path, "/dev/ttyUSB0");
  EXPECT_EQ(found[1].comNumbers, (std::vector<int>{3, 12, 20}));
}

// USB ids are four hex digits in sysfs; anything else leaves them unknown, and the device is
// still listed as USB with its strings.
TEST(PortInfo, UsbIdsThatAreNotFourHexDigitsAreUnknown) {
  struct Case {
    const char* vendor;
    const char* product;
    bool known;
    std::uint16_t vendorId;
    std::uint16_t productId;
  };
  const Case cases[] = {
      {"0403", "6001", true, 0x0403, 0x6001},
      {"FFFF", "abCD", true, 0xffff, 0xabcd},
      {"1a86", "7523", true, 0x1a86, 0x7523},
      {"", "6001", false, 0, 0},
      {"0403", "", false, 0, 0},
      {"04o3", "6001", false, 0, 0},
      {"10403", "6001", false, 0, 0},
      {"0x43", "6001", false, 0, 0},
      {"-403", "6001", false, 0, 0},
      {"0403", "60 1", false, 0, 0},
  };
  for (const Case& c : cases) {
    FakeTree tree;
    tree.UsbDevice("sys/devices/usb1/1-1", c.vendor, c.product, "Maker", "Thing", "S1");
    tree.UsbSerialPort("devices/usb1/1-1/1-1:1.0", "ttyUSB0", "pl2303");
    tree.File("dev/ttyUSB0");
    const std::vector<PortInfo> found = ListSerialPorts({}, tree.root().string());
    ASSERT_EQ(found.size(), 1u) << c.vendor << ":" << c.product;
    EXPECT_EQ(found[0].kind, PortKind::Usb);
    EXPECT_EQ(found[0].hasUsbIds, c.known) << c.vendor << ":" << c.product;
    EXPECT_EQ(found[0].vendorId, c.vendorId) << c.vendor;
    EXPECT_EQ(found[0].productId, c.productId) << c.product;
    EXPECT_EQ(found[0].product, "Thing");
  }
}

// A name with more digits than a number holds is still sorted (the kernel would not make one,
// but the tree is only read).
TEST(PortInfo, NamesWithHugeNumbersAreSortedWithoutFailing) {
  FakeTree tree;
  for (const char* name : {"ttyUSB123456789012345678901234567890", "ttyUSB2", "ttyUSB10"}) {
    tree.UsbDevice(std::string("sys/devices/usb1/") + name, "0403", "6001", "", "", "");
    tree.UsbSerialPort(std::string("devices/usb1/") + name + "/1-1:1.0", name, "ftdi_sio");
    tree.File(std::string("dev/") + name);
  }
  std::vector<PortInfo> found;
  ASSERT_NO_THROW(found = ListSerialPorts({}, tree.root().string()));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].path, "/dev/ttyUSB2");
  EXPECT_EQ(found[1].path, "/dev/ttyUSB10");
  EXPECT_EQ(found[2].path, "/dev/ttyUSB123456789012345678901234567890");
}

tavrel::serial::PortTarget DeviceTarget(int number, const std::string& device, bool exists) {
  tavrel::serial::PortTarget target;
  target.number = number;
  target.kind = tavrel::serial::PortTarget::Kind::Device;
  target.device = device;
  target.exists = exists;
  target.existsChecked = true;
  return target;
}

TEST(PortInfo, APortsTargetIsTheDevicePresentOrTheNetworkServer) {
  FakeTree tree;
  BuildMachine(tree);
  const std::string root = tree.root().string();

  const std::optional<PortInfo> ftdi = PortInfoOf(DeviceTarget(3, kFtdiById, true), root);
  ASSERT_TRUE(ftdi.has_value());
  EXPECT_EQ(ftdi->path, "/dev/ttyUSB0");
  EXPECT_EQ(ftdi->product, "FT232R USB UART");
  EXPECT_EQ(ftdi->comNumbers, std::vector<int>{3});

  const std::optional<PortInfo> uart = PortInfoOf(DeviceTarget(1, "/dev/ttyS0", true), root);
  ASSERT_TRUE(uart.has_value());
  EXPECT_EQ(uart->kind, PortKind::Uart);

  tavrel::serial::PortTarget network;
  network.number = 7;
  network.kind = tavrel::serial::PortTarget::Kind::Network;
  network.host = "fd00::5";
  network.tcpPort = 4001;
  const std::optional<PortInfo> server = PortInfoOf(network, root);
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->kind, PortKind::Network);
  EXPECT_EQ(server->path, "rfc2217://[fd00::5]:4001");
  EXPECT_EQ(server->comNumbers, std::vector<int>{7});

  // Nothing for a device that is not present, one that is no serial device, or a port that
  // cannot be used.
  EXPECT_FALSE(PortInfoOf(DeviceTarget(8, "/dev/ttyUSB7", false), root).has_value());
  EXPECT_FALSE(PortInfoOf(DeviceTarget(2, "/dev/ttyS1", true), root).has_value());
  EXPECT_FALSE(PortInfoOf(DeviceTarget(9, "/dev/tty0", true), root).has_value());
  tavrel::serial::PortTarget invalid;
  invalid.number = 4;
  invalid.problem = "the file does not name a server";
  EXPECT_FALSE(PortInfoOf(invalid, root).has_value());
}

TEST(PortInfo, APortIsPresentWhenItsDeviceExistsOrItIsANetworkPort) {
  tavrel::serial::PortTarget network;
  network.kind = tavrel::serial::PortTarget::Kind::Network;
  tavrel::serial::PortTarget invalid;
  invalid.kind = tavrel::serial::PortTarget::Kind::Invalid;
  EXPECT_TRUE(tavrel::serial::PortPresent(DeviceTarget(3, "/dev/ttyUSB0", true)));
  EXPECT_FALSE(tavrel::serial::PortPresent(DeviceTarget(3, "/dev/ttyUSB0", false)));
  EXPECT_TRUE(tavrel::serial::PortPresent(network));
  EXPECT_FALSE(tavrel::serial::PortPresent(invalid));
}

}  // namespace
