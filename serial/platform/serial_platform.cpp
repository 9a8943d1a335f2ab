// The public device calls of serial_platform.h, forwarded to the device's own operations
// (device.h). Portable; linked into every program, whichever kinds of device it can open.
#include "serial/platform/serial_platform.h"

#include "serial/platform/device.h"

namespace tavrel::serial::platform {
namespace {

// Each thread keeps its own last open failure, so an open that fails on one thread never changes
// what LastOpenFailure() reports on another.
thread_local Failure lastOpenFailure;

}  // namespace

DeviceHandle OpenDevice(const char* portName, DeviceKind kind) {
  // Reset before every open, so that after a successful open LastOpenFailure() reports kind None
  // rather than an older failure.
  lastOpenFailure = {};
  return OpenPort(portName, kind, &lastOpenFailure);
}

Failure LastOpenFailure() { return lastOpenFailure; }

Failure LastFailure(DeviceHandle device) {
  // A null handle gets a failure of its own (kind Other, code 0) instead of being dereferenced.
  if (device == nullptr) return {FailureKind::Other, 0, "No device", ""};
  return device->LastFailure();
}

bool SetupQueues(DeviceHandle device, std::int32_t inSize, std::int32_t outSize) {
  return device != nullptr && device->SetupQueues(inSize, outSize);
}

bool GetLine(DeviceHandle device, DeviceLine* line) {
  return device != nullptr && device->GetLine(line);
}

bool SetLine(DeviceHandle device, const DeviceLine& line) {
  return device != nullptr && device->SetLine(line);
}

bool SetTimeouts(DeviceHandle device) { return device != nullptr && device->SetTimeouts(); }

bool Purge(DeviceHandle device, bool rx, bool tx) {
  return device != nullptr && device->Purge(rx, tx);
}

bool ClearError(DeviceHandle device, DeviceStatus* status) {
  return device != nullptr && device->ClearError(status);
}

int Read(DeviceHandle device, std::uint8_t* buffer, int maxCount, std::uint8_t* errors) {
  // A null device gives -1, the same result as a failed device, so callers handle both in one
  // branch.
  return device == nullptr ? -1 : device->Read(buffer, maxCount, errors);
}

int InputLatencyMs(DeviceHandle device) { return device == nullptr ? 0 : device->InputLatencyMs(); }

int Write(DeviceHandle device, const std::uint8_t* data, int count) {
  return device == nullptr ? -1 : device->Write(data, count);
}

bool WaitInput(DeviceHandle device, int timeoutMs) {
  return device != nullptr && device->WaitInput(timeoutMs);
}

bool SetBreak(DeviceHandle device, bool on) { return device != nullptr && device->SetBreak(on); }

bool CloseDevice(DeviceHandle device) {
  // The state is freed only once Close succeeds; when Close refuses, the handle stays valid and
  // its LastFailure can still be asked.
  if (device == nullptr || !device->Close()) return false;
  delete device;
  return true;
}

}  // namespace tavrel::serial::platform
