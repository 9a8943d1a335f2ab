// tavrel-cli on Windows: the console's Ctrl+C, the system's own COM ports.
#include <windows.h>
// After windows.h: the Ports class's GUID is defined (not only declared) in this file.
#include <devguid.h>
#include <initguid.h>
#include <setupapi.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "cli/device_discovery.h"
#include "cli/interrupt_slot.h"
#include "cli/platform.h"
#include "detector/run.h"
#include "serial/port_map.h"

namespace cli {

const bool kDeviceOptionAvailable = false;

bool StderrIsTerminal() {
  // A console only: a pipe or a file (as under a script) gets no progress line.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StderrTakesCursorMoves() {
  // Consoles take ANSI escapes only once asked to (Windows 10 and later); older ones refuse.
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) == 0) return false;
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  return (mode & kVirtualTerminal) != 0 || SetConsoleMode(console, mode | kVirtualTerminal) != 0;
}

void IgnoreBrokenPipe() {
  // Windows has no SIGPIPE: a write to a pipe whose reader has gone fails by itself.
}

namespace {

// The console calls its handler on a thread of its own, with no context to hand over, so the
// watch in force is reached through this slot. The watch's destructor unregisters it there and
// so waits for a handler that is using it.
InterruptSlot gSlot;

}  // namespace

struct InterruptWatch::Impl {
  CancelToken* token = nullptr;

  // On the console's thread, under the slot's lock: the watch is alive.
  static void Deliver(void* context, int signal) {
    auto* watch = static_cast<InterruptWatch*>(context);
    int expected = 0;
    watch->signal_.compare_exchange_strong(expected, signal);
    watch->impl_->token->Cancel();
  }

  static BOOL WINAPI OnConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // No watch: the console's default handling (ending the process) goes on.
    return gSlot.Notify(SIGINT) ? TRUE : FALSE;
  }
};

InterruptWatch::InterruptWatch(CancelToken& token) : impl_(std::make_unique<Impl>()) {
  impl_->token = &token;
  gSlot.Register(&Impl::Deliver, this);
  SetConsoleCtrlHandler(&Impl::OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(&Impl::OnConsoleEvent, FALSE);
  // A handler already running may still be about to use this watch: wait for it.
  gSlot.Unregister(this);
}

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

// "0403" from "USB\VID_0403&PID_6001&REV_0600" for key "VID_".
std::string HardwareIdPart(const std::string& id, const char* key) {
  const std::size_t at = id.find(key);
  if (at == std::string::npos || at + 4 + 4 > id.size()) return {};
  return id.substr(at + 4, 4);
}

int ComNumberOf(const std::string& name) { return serial_platform::ComNumber(name.c_str()); }

}  // namespace

std::vector<SerialDeviceInfo> SystemSerialDevices(const std::vector<ComTarget>& coms) {
  std::map<int, SerialDeviceInfo> found;  // by COM number, so that the list comes sorted
  const auto entry = [&found](const std::string& name) -> SerialDeviceInfo* {
    const int number = ComNumberOf(name);
    if (number <= 0) return nullptr;
    SerialDeviceInfo& info = found[number];
    if (info.path.empty()) {
      info.path = "COM" + std::to_string(number);
      info.kind = "port";
    }
    return &info;
  };

  // The COM ports that the serial drivers have announced: value \Device\Serial0 = COM1.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
      ERROR_SUCCESS) {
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
      if (SerialDeviceInfo* info = entry(Utf8(data)); info != nullptr) {
        if (info->description.empty()) info->description = Utf8(valueName);
      }
    }
    RegCloseKey(key);
  }

  // The Ports class's devices that are present, for their friendly names and USB ids.
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set != INVALID_HANDLE_VALUE) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
      SerialDeviceInfo* info = entry(PortNameOf(set, &device));
      if (info == nullptr) continue;
      if (std::string name = DeviceProperty(set, &device, SPDRP_FRIENDLYNAME); !name.empty()) {
        info->description = name;
      }
      const std::string hardwareId = DeviceProperty(set, &device, SPDRP_HARDWAREID);
      if (hardwareId.rfind("USB\\", 0) == 0 || hardwareId.rfind("FTDIBUS\\", 0) == 0) {
        info->kind = "usb";
        info->usbVendorId = HardwareIdPart(hardwareId, "VID_");
        info->usbProductId = HardwareIdPart(hardwareId, "PID_");
        info->manufacturer = DeviceProperty(set, &device, SPDRP_MFG);
      }
      const std::string service = DeviceProperty(set, &device, SPDRP_SERVICE);
      if (!service.empty()) info->driver = service;
    }
    SetupDiDestroyDeviceInfoList(set);
  }

  std::vector<SerialDeviceInfo> devices;
  for (auto& [number, info] : found) {
    for (const ComTarget& com : coms) {
      if (com.number == number && ComNumberOf(com.device) == number) {
        info.comNumbers.push_back(number);
      }
    }
    devices.push_back(std::move(info));
  }
  return devices;
}

bool SystemHasPort(int number) {
  // The DOS device names list the COM ports without opening them (and so disturbing a line).
  const std::string name = "COM" + std::to_string(number);
  char target[1024];
  return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

}  // namespace cli
