// What tavrel-cli asks of the OS beyond the serial library: whether standard error is a
// terminal, Ctrl+C turned into a cancel, the COM ports' devices, and a device named directly.
// One file per OS (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CancelToken;

namespace cli {

// Whether --device is offered here (POSIX: any device path can stand in for a port).
extern const bool kDeviceOptionAvailable;

bool StderrIsTerminal();

// While it lives, Ctrl+C (and on POSIX SIGTERM and SIGHUP) cancels `token` instead of ending
// the process, so that the run stops cleanly and closes its port. The OS's handler only wakes a
// thread of this watch; that thread calls Cancel.
class InterruptWatch {
 public:
  explicit InterruptWatch(CancelToken& token);
  ~InterruptWatch();  // puts the previous handling back
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal that cancelled the token (SIGINT's number for Ctrl+C), 0 while none has.
  int StopSignal() const { return signal_.load(); }

  struct Impl;

 private:
  std::atomic<int> signal_{0};
  std::unique_ptr<Impl> impl_;
};

// Whether the system knows COM `number` as a device, where the port map cannot tell without
// opening it (Windows' \\.\COMn).
bool SystemHasPort(int number);

// A device named directly, reachable as COM `number` for the life of the binding. nullptr with
// *error set when that cannot be arranged.
class DeviceBinding {
 public:
  virtual ~DeviceBinding() = default;
};
std::unique_ptr<DeviceBinding> BindDevice(const std::string& devicePath, int number,
                                          std::string* error);

}  // namespace cli
