// The serial ports a Windows machine lists, under Wine: the registry's SERIALCOMM list (Wine
// announces the prefix's COM ports there, as Windows' serial drivers do), a port a test
// announces itself, which COM n lead to each, and how the names of ports, hardware ids and
// device instance ids are read. Wine has no Ports-class devices, so what SetupAPI adds on a real
// machine is checked through the name readers.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "serial/platform/platform_win32.h"
#include "serial/port_info.h"

using namespace tavrel::serial;
using namespace tavrel::serial::platform;

namespace {

namespace sp = tavrel::serial::platform;
using tavrel::serial::ComDevice;
using tavrel::serial::ListSerialPorts;
using tavrel::serial::PortInfo;
using tavrel::serial::PortKind;

const PortInfo* Find(const std::vector<PortInfo>& ports, const std::string& path) {
  const auto at = std::find_if(ports.begin(), ports.end(),
                               [&path](const PortInfo& p) { return p.path == path; });
  return at == ports.end() ? nullptr : &*at;
}

// ---- Names (no registry) --------------------------------------------------------------------

TEST(WindowsNames, ComPortIdentityIsTheSameForEachNameOfAPort) {
  struct Case {
    const char* name;
    const char* identity;
  };
  const Case cases[] = {
      {"COM3", "COM3"},
      {"com3", "COM3"},
      {"\\\\.\\COM3", "COM3"},
      {"\\\\.\\com12", "COM12"},
      {"COM9999", "COM9999"},
      {"COM10000", ""},
      {"COM0", ""},
      {"COM03", ""},
      {"COM", ""},
      {"COM3:", ""},
      {"LPT1", ""},
      {"\\\\?\\COM3", ""},
      {"\\Device\\Serial0", ""},
      {"/dev/ttyS0", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sp::win32::ComPortIdentity(c.name), c.identity) << c.name;
}

TEST(WindowsNames, UsbIdsAreReadFromHardwareIds) {
  struct Case {
    const char* id;
    bool usb;
    bool ids;
    std::uint16_t vendor;
    std::uint16_t product;
  };
  const Case cases[] = {
      {"USB\\VID_0403&PID_6001&REV_0600", true, true, 0x0403, 0x6001},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6015", true, true, 0x0403, 0x6015},
      {"USB\\VID_10C4&PID_EA60", true, true, 0x10c4, 0xea60},
      {"USB\\Class_02&SubClass_02", true, false, 0, 0},
      {"USB\\VID_2341", true, false, 0, 0},
      {"USB\\VID_23G1&PID_0043", true, false, 0, 0},
      {"USB\\VID_2341&PID_04", true, false, 0, 0},
      {"ACPI\\PNP0501", false, false, 0, 0},
      {"PCI\\VEN_1415&DEV_C158", false, false, 0, 0},
      {"", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sp::win32::IsUsbHardwareId(c.id), c.usb) << c.id;
    std::uint16_t vendor = 0xAAAA;
    std::uint16_t product = 0xBBBB;
    EXPECT_EQ(sp::win32::UsbIdsOfHardwareId(c.id, &vendor, &product), c.ids) << c.id;
    EXPECT_EQ(vendor, c.ids ? c.vendor : 0xAAAA) << c.id;
    EXPECT_EQ(product, c.ids ? c.product : 0xBBBB) << c.id;
  }
}

TEST(WindowsNames, SerialNumbersAreReadFromUsbInstanceIds) {
  struct Case {
    const char* id;
    const char* serial;
  };
  const Case cases[] = {
      {"USB\\VID_0403&PID_6001\\A50285BI", "A50285BI"},
      {"USB\\VID_2341&PID_0043\\75533353038351A0A1F1", "75533353038351A0A1F1"},
      // Made up by Windows: a device without a serial number, one interface of a composite one.
      {"USB\\VID_1A86&PID_7523\\5&2C2F3E8C&0&2", ""},
      {"USB\\VID_2341&PID_0043&MI_00\\6&1D6E9F&0&0000", ""},
      // FTDI's own bus names the port, not the device; its parent carries the number.
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", ""},
      {"ACPI\\PNP0501\\1", ""},
      {"USB\\VID_0403&PID_6001", ""},
      {"USB\\VID_0403&PID_6001\\", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sp::win32::SerialNumberOfInstanceId(c.id), c.serial) << c.id;
  }
}

// ---- The registry's list ----------------------------------------------------------------------

// The prefix maps COM 5, 6, 7 and 12 to the peer's pseudo-terminals (wine-run.sh), and Wine
// announces each in SERIALCOMM; a COM n leads to a listed port when its device is that port.
TEST(WindowsPorts, ListsTheComPortsTheSystemAnnounces) {
  const std::vector<ComDevice> coms = {{5, "\\\\.\\COM5"},
                                       {6, "\\\\.\\COM6"},
                                       {12, "\\\\.\\COM12"},
                                       {7, "rfc2217://127.0.0.1:4001"},
                                       {8, "\\\\.\\COM12"}};
  const std::vector<PortInfo> ports = ListSerialPorts(coms);

  std::vector<std::string> paths;
  for (const PortInfo& p : ports) paths.push_back(p.path);
  for (const char* name : {"COM5", "COM6", "COM7", "COM12"}) {
    EXPECT_NE(Find(ports, name), nullptr) << name;
  }
  // In order of their numbers: COM7 before COM12.
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const PortInfo& a, const PortInfo& b) {
    return std::stoi(a.path.substr(3)) < std::stoi(b.path.substr(3));
  }));

  const PortInfo* com5 = Find(ports, "COM5");
  ASSERT_NE(com5, nullptr);
  EXPECT_EQ(com5->kind, PortKind::Other);
  EXPECT_EQ(com5->description.rfind("\\Device\\", 0), 0u) << com5->description;
  EXPECT_FALSE(com5->hasUsbIds);
  EXPECT_EQ(com5->comNumbers, std::vector<int>{5});
  EXPECT_EQ(Find(ports, "COM6")->comNumbers, std::vector<int>{6});
  // COM 7 is on a network server, not on the system's COM7; COM 8 leads to COM12.
  EXPECT_TRUE(Find(ports, "COM7")->comNumbers.empty());
  EXPECT_EQ(Find(ports, "COM12")->comNumbers, (std::vector<int>{8, 12}));
}

// Puts a value into SERIALCOMM for the length of a test, as a serial driver announces a port.
class Announced {
 public:
  Announced(const wchar_t* device, const wchar_t* port) : device_(device) {
    const LONG status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr);
    if (status != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    const DWORD bytes = static_cast<DWORD>((wcslen(port) + 1) * sizeof(wchar_t));
    made_ = RegSetValueExW(key_, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(port), bytes) ==
            ERROR_SUCCESS;
  }
  ~Announced() {
    if (made_) RegDeleteValueW(key_, device_);
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Announced(const Announced&) = delete;
  Announced& operator=(const Announced&) = delete;
  bool Made() const { return made_; }

 private:
  const wchar_t* device_;
  HKEY key_ = nullptr;
  bool made_ = false;
};

TEST(WindowsPorts, APortADriverAnnouncesIsListedWithItsDeviceName) {
  const Announced port(L"\\Device\\TavrelTest0", L"COM33");
  const Announced notCom(L"\\Device\\TavrelTest1", L"LPT3");
  const Announced badName(L"\\Device\\TavrelTest2", L"COM034");
  ASSERT_TRUE(port.Made() && notCom.Made() && badName.Made());

  const std::vector<PortInfo> ports = ListSerialPorts({{20, "\\\\.\\COM33"}});
  const PortInfo* com33 = Find(ports, "COM33");
  ASSERT_NE(com33, nullptr);
  EXPECT_EQ(com33->description, "\\Device\\TavrelTest0");
  EXPECT_EQ(com33->kind, PortKind::Other);
  EXPECT_EQ(com33->comNumbers, std::vector<int>{20});
  EXPECT_EQ(Find(ports, "LPT3"), nullptr);
  EXPECT_EQ(Find(ports, "COM034"), nullptr);
  EXPECT_EQ(Find(ports, "COM34"), nullptr);

  // The target of a port is the listed port its device is.
  tavrel::serial::PortTarget target;
  target.number = 20;
  target.kind = tavrel::serial::PortTarget::Kind::Device;
  target.device = "\\\\.\\COM33";
  const std::optional<PortInfo> info = tavrel::serial::PortInfoOf(target);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->path, "COM33");
  EXPECT_EQ(info->comNumbers, std::vector<int>{20});
}

// Whether a COM port is there cannot be seen from its \\.\COMn name without opening it; the
// system's DOS device names tell.
TEST(WindowsPorts, APortIsPresentWhenTheSystemKnowsIt) {
  for (const auto& [number, known] : {std::pair{5, true}, std::pair{12, true}, {31, false}}) {
    const tavrel::serial::PortTarget target =
        tavrel::serial::ResolveIn(number, "", tavrel::serial::PortConvention::Windows);
    ASSERT_FALSE(target.existsChecked);
    EXPECT_EQ(tavrel::serial::PortPresent(target), known) << number;
  }
}

}  // namespace
