// The serial platform layer over the in-process line: every device is the PC's end of a line
// to a receiver simulator registered under the port's name (sim::Simulator::StartInProcess).
// Built only into test programs. The simulator's line keeps its own lock, so the caller's
// thread and the port's I/O thread may call in at the same time.
#include <memory>
#include <mutex>

#include "serial/platform/serial_platform.h"
#include "sim/inprocess_line.h"

namespace serial_platform {

struct Device {
  std::unique_ptr<sim::PcPort> port;
  DeviceKind kind;
  std::mutex failureLock;  // the caller's thread and the I/O thread may both see the line fail
  Failure failure;
};

namespace {

bool ToSim(const DeviceLine& line, sim::LineSettings* out) {
  if (line.parity < 0 || line.parity > 4) return false;
  // One and a half stop bits: the POSIX layer cannot set them either.
  if (line.stopBits != kOneStopBit && line.stopBits != kTwoStopBits) return false;
  sim::LineSettings s;
  s.baudRate = line.baudRate;
  s.parity = static_cast<sim::Parity>(line.parity);
  s.dataBits = line.byteSize;
  s.stopBits = line.stopBits == kTwoStopBits ? 2 : 1;
  if (!sim::CheckSettings(s).empty()) return false;  // 0 and non-standard rates too
  *out = s;
  return true;
}

}  // namespace

namespace {
thread_local Failure lastOpenFailure;

bool Hung(DeviceHandle device) {
  if (device->port->Alive()) return false;
  std::lock_guard<std::mutex> guard(device->failureLock);
  device->failure = {FailureKind::Gone, 0, "The simulated line hung up", "simulated line"};
  return true;
}
}  // namespace

DeviceHandle OpenDevice(const char* portName, DeviceKind kind) {
  lastOpenFailure = {};
  auto port = sim::PcPort::Open(portName);
  if (!port) {
    lastOpenFailure = {FailureKind::NotFound, 0,
                       "No simulated receiver is on this port, or its line is taken",
                       "simulated line"};
    return nullptr;
  }
  auto* device = new Device;
  device->port = std::move(port);
  device->kind = kind;
  return device;
}

Failure LastOpenFailure() { return lastOpenFailure; }

Failure LastFailure(DeviceHandle device) {
  if (device == nullptr) return {FailureKind::Other, 0, "No device", ""};
  std::lock_guard<std::mutex> guard(device->failureLock);
  return device->failure;
}

int InputLatencyMs(DeviceHandle /*device*/) { return 0; }

bool SetupQueues(DeviceHandle device, std::int32_t inSize, std::int32_t outSize) {
  return device != nullptr && device->port->SetupQueues(inSize, outSize);
}

bool GetLine(DeviceHandle device, DeviceLine* line) {
  sim::LineSettings s;
  if (device == nullptr || !device->port->GetLine(&s)) return false;
  line->baudRate = s.baudRate;
  line->parity = static_cast<std::int32_t>(s.parity);
  line->byteSize = s.dataBits;
  line->stopBits = s.stopBits == 2 ? kTwoStopBits : kOneStopBit;
  return true;
}

bool SetLine(DeviceHandle device, const DeviceLine& line) {
  sim::LineSettings s;
  return device != nullptr && ToSim(line, &s) && device->port->SetLine(s);
}

bool SetTimeouts(DeviceHandle device) { return device != nullptr && device->port->Alive(); }

bool Purge(DeviceHandle device, bool rx, bool tx) {
  return device != nullptr && device->port->Purge(rx, tx);
}

bool ClearError(DeviceHandle device, DeviceStatus* status) {
  if (device == nullptr) return false;
  std::uint32_t in = 0;
  std::uint32_t out = 0;
  if (!device->port->Status(&in, &out)) {
    Hung(device);
    return false;
  }
  status->inQueue = in;
  status->outQueue = out;
  return true;
}

int Read(DeviceHandle device, std::uint8_t* buffer, int maxCount, std::uint8_t* errors) {
  if (device == nullptr) return -1;
  const int n = device->port->Read(buffer, maxCount, errors);
  if (n < 0) Hung(device);
  return n;
}

int Write(DeviceHandle device, const std::uint8_t* data, int count) {
  if (device == nullptr) return -1;
  const int n = device->port->Write(data, count);
  if (n < 0) Hung(device);
  return n;
}

bool WaitInput(DeviceHandle device, int timeoutMs) {
  return device != nullptr && device->port->WaitInput(timeoutMs);
}

bool SetBreak(DeviceHandle device, bool on) {
  return device != nullptr && device->port->SetBreak(on);
}

bool CloseDevice(DeviceHandle device) {
  if (device == nullptr) return false;
  delete device;  // the PcPort closes the PC's end
  return true;
}

}  // namespace serial_platform
