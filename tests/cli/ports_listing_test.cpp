// What `tavrel-cli ports` prints about the serial devices present, for the fake machine of
// tests/support/fake_sysfs.h (the README shows this very text), and for devices whose strings
// hold what would act on a terminal.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/report.h"
#include "serial/port_info.h"
#include "tests/support/fake_sysfs.h"

using namespace tavrel::serial;

namespace {

using tavrel::serial::ComDevice;
using tavrel::serial::ListSerialPorts;
using tavrel::serial::PortInfo;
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

const char kFakeMachineListing[] =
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

TEST(PortsListing, TextOfTheFakeMachine) {
  FakeTree tree;
  BuildMachine(tree);
  const std::vector<PortInfo> found = ListSerialPorts(kComs, tree.root().string());

  EXPECT_EQ(tavrel::cli::DevicesText(found), kFakeMachineListing);
  EXPECT_EQ(tavrel::cli::DevicesText({}), "\nSerial devices present:\n    none found\n");
}

// The README shows the listing of the fake machine as an indented block: it must be this text.
TEST(PortsListing, TheReadmeShowsTheListingAsPrinted) {
  std::ifstream in(TAVREL_README);
  ASSERT_TRUE(in) << TAVREL_README;
  const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::istringstream lines(std::string(kFakeMachineListing).substr(1));  // without its blank line
  std::string block;
  for (std::string line; std::getline(lines, line);) block += "    " + line + "\n";
  EXPECT_NE(readme.find(block), std::string::npos) << "the README should hold:\n" << block;
}

TEST(PortsListing, JsonOfTheFakeMachine) {
  FakeTree tree;
  BuildMachine(tree);
  const std::string json = tavrel::cli::PortsJson({}, ListSerialPorts(kComs, tree.root().string()));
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
  // A modem-class device is a USB device to scripts, as before.
  EXPECT_NE(json.find("{\"device\":\"/dev/ttyACM0\",\"kind\":\"usb\",\"driver\":\"cdc_acm\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"device\":\"/dev/ttyS0\",\"kind\":\"uart\",\"driver\":\"serial\","
                      "\"description\":\"16550A\",\"by_id\":[],\"by_path\":[],\"usb\":null,"
                      "\"com_ports\":[1]}"),
            std::string::npos)
      << json;
}

// USB ids the system does not give: the device is still shown as USB, without ids.
TEST(PortsListing, AUsbDeviceWithoutIdsIsShownWithoutThem) {
  PortInfo device;
  device.path = "/dev/ttyUSB3";
  device.kind = tavrel::serial::PortKind::Usb;
  device.manufacturer = "Prolific";
  device.driver = "pl2303";
  EXPECT_EQ(tavrel::cli::DevicesText({device}),
            "\nSerial devices present:\n"
            "/dev/ttyUSB3   not on a COM port (tavrel-cli ports --help: how)\n"
            "    USB, Prolific (driver pl2303)\n");
  EXPECT_NE(tavrel::cli::PortsJson({}, {device})
                .find("\"usb\":{\"vendor_id\":null,\"product_id\":null,"
                      "\"manufacturer\":\"Prolific\""),
            std::string::npos);
}

// A device names itself: its USB strings reach the listing from sysfs as the device sent them.
// On a terminal, text output shows them with every control character and every byte of invalid
// UTF-8 replaced (U+FFFD), so that none acts on the terminal; JSON escapes them instead.
TEST(PortsListing, ControlCharactersInADevicesStringsCannotReachTheTerminal) {
  struct Case {
    const char* product;  // as the device reports it
    const char* shown;    // in the text listing
  };
  const Case cases[] = {
      {"FT232R\x1b[2J\x1b[H", "FT232R\xEF\xBF\xBD[2J\xEF\xBF\xBD[H"},    // clear the screen
      {"\x1b]0;title\x07UART", "\xEF\xBF\xBD]0;title\xEF\xBF\xBDUART"},  // set the title, bell
      {"A\xC2\x9B"
       "31mB",
       "A\xEF\xBF\xBD"
       "31mB"},  // C1 CSI, as UTF-8
      {"A\x9B"
       "31mB",
       "A\xEF\xBF\xBD"
       "31mB"},  // C1 CSI, a lone byte
      {"A\rB\bC\x7F",
       "A\xEF\xBF\xBD"
       "B\xEF\xBF\xBD"
       "C\xEF\xBF\xBD"},
      {"A\tB",
       "A\xEF\xBF\xBD"
       "B"},
      {"A\xFF\xFE"
       "B",
       "A\xEF\xBF\xBD\xEF\xBF\xBD"
       "B"},                       // not UTF-8
      {"A\xC3", "A\xEF\xBF\xBD"},  // cut short
      {"Caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x94\x8C", "Caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x94\x8C"},
  };
  for (const Case& c : cases) {
    FakeTree tree;
    tree.UsbDevice("sys/devices/usb1/1-1", "0403", "6001", "Maker\x1b[5m", c.product, "S\x1b[8mN");
    tree.UsbSerialPort("devices/usb1/1-1/1-1:1.0", "ttyUSB0", "ftdi_sio");
    tree.File("dev/ttyUSB0");
    const std::vector<PortInfo> found = ListSerialPorts({}, tree.root().string());
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].product, c.product) << "the record keeps what the device sent";

    const std::string text = tavrel::cli::DevicesText(found);
    EXPECT_EQ(text,
              "\nSerial devices present:\n"
              "/dev/ttyUSB0   not on a COM port (tavrel-cli ports --help: how)\n"
              "    USB 0403:6001, Maker\xEF\xBF\xBD[5m, " +
                  std::string(c.shown) + ", serial number S\xEF\xBF\xBD[8mN (driver ftdi_sio)\n")
        << c.product;
    for (char ch : text) {
      const auto byte = static_cast<unsigned char>(ch);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << c.product;
    }
    // JSON keeps every character, escaped: \u001b, not an ESC byte.
    const std::string json = tavrel::cli::PortsJson({}, found);
    EXPECT_EQ(json.find('\x1b'), std::string::npos);
    EXPECT_NE(json.find("\"manufacturer\":\"Maker\\u001b[5m\""), std::string::npos) << json;
  }
}

// The COM ports' lines show names found in the ports folder, which may hold anything too. The
// columns line up by characters, each replacement taking one.
TEST(PortsListing, ControlCharactersInAPortsNamesAreReplaced) {
  tavrel::cli::PortEntry port;
  port.number = 3;
  port.device = "/dev/tty\x1b[31mUSB0";
  port.link = "/home/u/.config/tavrel/ports/com3";
  port.present = false;
  tavrel::cli::PortEntry broken;
  broken.number = 4;
  broken.link = "/home/u/.config/tavrel/ports/com4";
  broken.problem = "the file holds \x1b]0;x\x07, not rfc2217://HOST:PORT";
  EXPECT_EQ(tavrel::cli::PortsText({port, broken}),
            "COM 3   /dev/tty\xEF\xBF\xBD[31mUSB0   missing   link "
            "/home/u/.config/tavrel/ports/com3\n"
            "COM 4                       missing   link /home/u/.config/tavrel/ports/com4   "
            "the file holds \xEF\xBF\xBD]0;x\xEF\xBF\xBD, not rfc2217://HOST:PORT\n");
}

}  // namespace
