// The windows' idle status line: what the chosen COM port is, and whose device is there, read
// from a fake sysfs tree (tests/support/fake_sysfs.h); and the words for a device's maker and
// product, and for text from outside the program.
#include "present/port_status.h"

#include <gtest/gtest.h>

#include <string>

#include "present/printable_text.h"
#include "serial/port_map.h"
#include "tests/support/fake_sysfs.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::present;

namespace {
using test_support::FakeTree;

// Puts COM number on target for the length of a test, whatever the ports folder says.
class PortOverride {
 public:
  PortOverride(int number, tavrel::serial::PortTarget target) : number_(number) {
    tavrel::serial::SetPortOverride(number, std::move(target));
  }
  ~PortOverride() { tavrel::serial::ClearPortOverride(number_); }
  PortOverride(const PortOverride&) = delete;
  PortOverride& operator=(const PortOverride&) = delete;

 private:
  int number_;
};

tavrel::serial::PortTarget Device(const std::string& path, bool exists) {
  tavrel::serial::PortTarget target;
  target.kind = tavrel::serial::PortTarget::Kind::Device;
  target.device = path;
  target.exists = exists;
  target.existsChecked = true;
  return target;
}

tavrel::serial::PortTarget Network(const std::string& host, std::uint16_t port) {
  tavrel::serial::PortTarget target;
  target.kind = tavrel::serial::PortTarget::Kind::Network;
  target.host = host;
  target.tcpPort = port;
  return target;
}

TEST(ChosenPort, NamesTheMakerAndProductOfTheDeviceOnThePort) {
  test_support::TempConfigDir config;
  FakeTree tree;
  test_support::BuildMachine(tree);
  // A board whose product string begins with its maker, and an adapter whose strings hold an
  // escape sequence.
  tree.UsbDevice("sys/devices/usb2/2-1", "2341", "0043", "Arduino", "Arduino Uno", "");
  tree.UsbSerialPort("devices/usb2/2-1/2-1:1.0", "ttyUSB20", "ftdi_sio");
  tree.File("dev/ttyUSB20");
  tree.UsbDevice("sys/devices/usb2/2-2", "1a86", "7523", "", "USB\x1b[2J Serial", "");
  tree.UsbSerialPort("devices/usb2/2-2/2-2:1.0", "ttyUSB21", "ch341");
  tree.File("dev/ttyUSB21");

  struct Case {
    int number;
    tavrel::serial::PortTarget target;
    std::string expected;
  };
  const std::string arrow = " \xE2\x86\x92 ";
  const Case cases[] = {
      {3, Device(test_support::kFtdiById, true),
       "COM 3" + arrow + test_support::kFtdiById + " (override): FTDI FT232R USB UART"},
      // Only the maker is known.
      {4, Device("/dev/ttyACM0", true),
       "COM 4" + arrow + "/dev/ttyACM0 (override): Arduino (www.arduino.cc)"},
      {5, Device("/dev/ttyUSB20", true), "COM 5" + arrow + "/dev/ttyUSB20 (override): Arduino Uno"},
      {6, Device("/dev/ttyUSB21", true),
       "COM 6" + arrow + "/dev/ttyUSB21 (override): USB\xEF\xBF\xBD[2J Serial"},
      // A UART names neither; a device not present, or one without a UART, has nothing to say.
      {1, Device("/dev/ttyS0", true), "COM 1" + arrow + "/dev/ttyS0 (override)"},
      {2, Device("/dev/ttyS1", true), "COM 2" + arrow + "/dev/ttyS1 (override)"},
      {8, Device("/dev/ttyUSB7", false),
       "COM 8" + arrow + "/dev/ttyUSB7 (override; no such device)"},
      {7, Network("192.0.2.1", 4001), "COM 7" + arrow + "rfc2217://192.0.2.1:4001"},
  };
  for (const Case& c : cases) {
    const PortOverride onPort(c.number, c.target);
    EXPECT_EQ(tavrel::present::window_status::ChosenPort(c.number, tree.root().string()),
              c.expected);
  }
}

TEST(ChosenPort, APortNotOverriddenIsWhatThePortsFolderSays) {
  test_support::PortFolder folder;
  FakeTree tree;
  test_support::BuildMachine(tree);
  // Nothing in the folder: COM 1 is /dev/ttyS0, the fake machine's 16550A, which names no maker.
  const std::string described = tavrel::serial::Resolve(1).Describe();
  EXPECT_EQ(tavrel::present::window_status::ChosenPort(1, tree.root().string()), described);
  EXPECT_EQ(described.rfind("COM 1 \xE2\x86\x92 /dev/ttyS0", 0), 0u) << described;
  // A link to a device that is not there: no device to name.
  folder.Link(9, "/nonexistent/ttyUSB0");
  EXPECT_EQ(tavrel::present::window_status::ChosenPort(9, tree.root().string()),
            tavrel::serial::Resolve(9).Describe());
}

TEST(ChosenPort, MakerAndProductInAFewWords) {
  struct Case {
    const char* maker;
    const char* product;
    const char* expected;
  };
  const Case cases[] = {
      {"FTDI", "FT232R USB UART", "FTDI FT232R USB UART"},
      {"Silicon Labs", "CP2102 USB to UART Bridge Controller",
       "Silicon Labs CP2102 USB to UART Bridge Controller"},
      {"Arduino", "Arduino Uno", "Arduino Uno"},
      {"arduino", "Arduino Uno", "Arduino Uno"},
      {"Arduino LLC", "Arduino", "Arduino LLC Arduino"},
      {"Prolific", "", "Prolific"},
      {"", "USB Serial", "USB Serial"},
      {"", "", ""},
      {"Evil\x1b]0;x\x07", "Thing\x9b", "Evil\xEF\xBF\xBD]0;x\xEF\xBF\xBD Thing\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    tavrel::serial::PortInfo device;
    device.manufacturer = c.maker;
    device.product = c.product;
    EXPECT_EQ(tavrel::present::window_status::MakerAndProduct(device), c.expected)
        << c.maker << "|" << c.product;
  }
}

// Text from outside: each control character and each byte of invalid UTF-8 becomes U+FFFD,
// valid UTF-8 stays as it was.
TEST(PrintableText, ReplacesControlCharactersAndInvalidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain text 0-9 ~", "plain text 0-9 ~"},
      {std::string("a\0b", 3), "a" + r + "b"},
      {"\x01\x1f\x20\x7e\x7f", r + r + " ~" + r},
      {"tab\there\nline\r", "tab" + r + "here" + r + "line" + r},
      {"\x1b[31mred", r + "[31mred"},
      // C1 controls as UTF-8 (U+0080, U+0085, U+009F), and the first code point after them.
      {"\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0", r + r + r + "\xC2\xA0"},
      // Valid UTF-8 of every length.
      {"\xC3\xA9\xE2\x86\x92\xF0\x9F\x94\x8C", "\xC3\xA9\xE2\x86\x92\xF0\x9F\x94\x8C"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      // Invalid: lone bytes, overlong forms, surrogates, beyond U+10FFFF, cut short.
      {"\x80", r},
      {"\x9b", r},
      {"\xFF\xFE", r + r},
      {"\xC0\xAF", r + r},
      {"\xE0\x80\xAF", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {"\xE2\x86", r + r},
      {"\xE2\x86x", r + r + "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.in), c.out) << c.in;
}

}  // namespace
