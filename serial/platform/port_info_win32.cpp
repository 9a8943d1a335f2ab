// The serial ports of a Windows machine: the COM ports the serial drivers have announced (the
// registry's SERIALCOMM list), with what SetupAPI knows of the Ports class's devices behind them
// (friendly name, USB ids, maker, product, serial number, driver).
#include <windows.h>
// After windows.h: the Ports class's GUID and the property keys are defined (not only declared)
// in this file.
#include <devguid.h>
#include <initguid.h>
// Then the headers that use them.
#include <cfgmgr32.h>
#include <devpkey.h>
#include <setupapi.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "serial/platform/os_port_info.h"
#include "serial/platform/platform_win32.h"

namespace tavrel::serial::platform {

namespace {

std::string Utf8(const wchar_t* text) {
  if (text == nullptr || *text == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// A string property of a device of a SetupAPI set; empty when it has none.
std::string DeviceProperty(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property) {
  wchar_t buffer[512] = {};
  DWORD type = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, device, property, &type,
                                         reinterpret_cast<BYTE*>(buffer),
                                         sizeof buffer - sizeof(wchar_t), nullptr) ||
      (type != REG_SZ && type != REG_MULTI_SZ)) {
    return {};
  }
  return Utf8(buffer);  // the first string of a REG_MULTI_SZ
}

// The product string the device reported on its bus (its USB iProduct); empty when the system
// has none (before Windows 7, or a device that reports none).
std::string BusReportedProduct(HDEVINFO set, SP_DEVINFO_DATA* device) {
  wchar_t buffer[256] = {};
  DEVPROPTYPE type = 0;
  if (!SetupDiGetDevicePropertyW(set, device, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                 reinterpret_cast<BYTE*>(buffer), sizeof buffer - sizeof(wchar_t),
                                 nullptr, 0) ||
      type != DEVPROP_TYPE_STRING) {
    return {};
  }
  return Utf8(buffer);
}

// The device instance ids of a device and of its parent ("USB\VID_0403&PID_6001\A50285BI"): an
// adapter's port (FTDIBUS\...) hangs off the USB device that carries the serial number.
std::vector<std::string> InstanceIds(DEVINST device) {
  std::vector<std::string> ids;
  for (int level = 0; level < 2; ++level) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) break;
    ids.push_back(Utf8(id));
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, device, 0) != CR_SUCCESS) break;
    device = parent;
  }
  return ids;
}

// The port name (COM3) a device of the Ports class has in its device key.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA* device) {
  HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t);
  DWORD type = 0;
  std::string out;
  if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    out = Utf8(name);
  }
  RegCloseKey(key);
  return out;
}

// The COM number of "COM3" (any case); 0 for any other name.
int ComNumberOfName(const std::string& name) {
  const std::string identity = win32::ComPortIdentity(name);
  return identity.empty() ? 0 : std::stoi(identity.substr(3));
}

// Wine and Windows both announce their COM ports here: value \Device\Serial0 = COM1.
void AddAnnouncedPorts(const std::function<OsPortInfo*(const std::string&)>& entry) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256] = {};
    DWORD nameSize = 255;
    wchar_t data[128] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = RegEnumValueW(key, index, valueName, &nameSize, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    // The kernel's device name (\Device\Serial0) says what it is until a friendly name does.
    if (OsPortInfo* info = entry(Utf8(data)); info != nullptr && info->description.empty()) {
      info->description = Utf8(valueName);
    }
  }
  RegCloseKey(key);
}

// What SetupAPI knows of the Ports class's devices that are present.
void AddPortsClassDevices(const std::function<OsPortInfo*(const std::string&)>& entry) {
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    OsPortInfo* info = entry(PortNameOf(set, &device));
    if (info == nullptr) continue;
    if (std::string name = DeviceProperty(set, &device, SPDRP_FRIENDLYNAME); !name.empty()) {
      info->description = name;
    }
    const std::string service = DeviceProperty(set, &device, SPDRP_SERVICE);
    if (!service.empty()) info->driver = service;
    const std::string hardwareId = DeviceProperty(set, &device, SPDRP_HARDWAREID);
    if (win32::IsUsbHardwareId(hardwareId)) {
      // usbser is Windows' own driver for USB modem-class (CDC ACM) devices.
      info->kind = service == "usbser" ? PortKind::ModemClass : PortKind::Usb;
      info->hasUsbIds = win32::UsbIdsOfHardwareId(hardwareId, &info->vendorId, &info->productId);
      info->manufacturer = DeviceProperty(set, &device, SPDRP_MFG);
      info->product = BusReportedProduct(set, &device);
      for (const std::string& id : InstanceIds(device.DevInst)) {
        if (std::string serial = win32::SerialNumberOfInstanceId(id); !serial.empty()) {
          info->serialNumber = serial;
          break;
        }
      }
    }
  }
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

namespace win32 {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(text[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

// The four hex digits after key ("VID_") in a hardware id.
bool HexAfter(const std::string& id, const char* key, std::uint16_t* value) {
  const std::size_t at = id.find(key);
  if (at == std::string::npos) return false;
  const std::size_t start = at + std::char_traits<char>::length(key);
  if (start + 4 > id.size()) return false;
  unsigned result = 0;
  for (std::size_t i = start; i < start + 4; ++i) {
    const char c = Upper(id[i]);
    const int digit = IsDigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    result = result * 16 + static_cast<unsigned>(digit);
  }
  *value = static_cast<std::uint16_t>(result);
  return true;
}

}  // namespace

std::string ComPortIdentity(const std::string& name) {
  std::string rest = name;
  if (rest.rfind("\\\\.\\", 0) == 0) rest = rest.substr(4);
  if (!StartsWithNoCase(rest, "COM")) return {};
  const std::string digits = rest.substr(3);
  if (digits.empty() || digits.size() > 4 || digits[0] == '0') return {};
  for (char c : digits) {
    if (!IsDigit(c)) return {};
  }
  return "COM" + digits;
}

bool IsUsbHardwareId(const std::string& id) {
  // FTDI's own driver puts its ports on a bus of its own, under the USB device.
  return StartsWithNoCase(id, "USB\\") || StartsWithNoCase(id, "FTDIBUS\\");
}

bool UsbIdsOfHardwareId(const std::string& id, std::uint16_t* vendorId, std::uint16_t* productId) {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  if (!HexAfter(id, "VID_", &vendor) || !HexAfter(id, "PID_", &product)) return false;
  *vendorId = vendor;
  *productId = product;
  return true;
}

std::string SerialNumberOfInstanceId(const std::string& id) {
  if (!StartsWithNoCase(id, "USB\\")) return {};
  const std::size_t last = id.rfind('\\');
  if (last == std::string::npos || last < 4) return {};
  const std::string serial = id.substr(last + 1);
  // Windows makes up an instance id with '&' in it for a device without a serial number of its
  // own (and for one interface of a composite device).
  if (serial.empty() || serial.find('&') != std::string::npos) return {};
  return serial;
}

}  // namespace win32

std::vector<OsPortInfo> os::ListDevices(const std::string& /*root*/) {
  std::map<int, OsPortInfo> found;  // one entry per COM number, whichever source names it first
  const auto entry = [&found](const std::string& name) -> OsPortInfo* {
    const int number = ComNumberOfName(name);
    if (number <= 0) return nullptr;
    OsPortInfo& info = found[number];
    if (info.path.empty()) {
      info.path = "COM" + std::to_string(number);
      info.identity = info.path;
    }
    return &info;
  };
  AddAnnouncedPorts(entry);
  AddPortsClassDevices(entry);

  std::vector<OsPortInfo> devices;
  for (auto& [number, info] : found) devices.push_back(std::move(info));
  return devices;
}

std::string os::DeviceIdentity(const std::string& /*root*/, const std::string& devicePath) {
  return win32::ComPortIdentity(devicePath);
}

bool os::SystemHasComPort(int number) {
  // The DOS device names list the COM ports without opening them (and so disturbing a line).
  const std::string name = "COM" + std::to_string(number);
  char target[1024];
  return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

}  // namespace tavrel::serial::platform
