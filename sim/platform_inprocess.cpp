// The serial platform layer over the in-process line: every device is the PC's end of a line
// to a receiver simulator registered under the port's name (sim::Simulator::StartInProcess).
// Built only into test programs, in place of the OS's devices (serial/platform/device.h). The
// simulator's line keeps its own lock, so the caller's thread and the port's I/O thread may call
// in at the same time.
#include <memory>
#include <mutex>
#include <utility>

#include "serial/platform/device.h"
#include "serial/platform/serial_platform.h"
#include "sim/inprocess_line.h"

namespace tavrel::serial::platform {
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

class InProcessDevice final : public Device {
 public:
  explicit InProcessDevice(std::unique_ptr<sim::PcPort> port) : port_(std::move(port)) {}

  Failure LastFailure() override {
    std::lock_guard<std::mutex> guard(failureLock_);
    return failure_;
  }

  bool SetupQueues(std::int32_t inSize, std::int32_t outSize) override {
    return port_->SetupQueues(inSize, outSize);
  }

  bool GetLine(DeviceLine* line) override {
    sim::LineSettings s;
    if (!port_->GetLine(&s)) return false;
    line->baudRate = s.baudRate;
    line->parity = static_cast<std::int32_t>(s.parity);
    line->byteSize = s.dataBits;
    line->stopBits = s.stopBits == 2 ? kTwoStopBits : kOneStopBit;
    return true;
  }

  bool SetLine(const DeviceLine& line) override {
    sim::LineSettings s;
    return ToSim(line, &s) && port_->SetLine(s);
  }

  bool SetTimeouts() override { return port_->Alive(); }

  bool Purge(bool rx, bool tx) override { return port_->Purge(rx, tx); }

  bool ClearError(DeviceStatus* status) override {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    if (!port_->Status(&in, &out)) {
      Hung();
      return false;
    }
    status->inQueue = in;
    status->outQueue = out;
    return true;
  }

  int Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors) override {
    const int n = port_->Read(buffer, maxCount, errors);
    if (n < 0) Hung();
    return n;
  }

  int InputLatencyMs() override { return 0; }

  int Write(const std::uint8_t* data, int count) override {
    const int n = port_->Write(data, count);
    if (n < 0) Hung();
    return n;
  }

  bool WaitInput(int timeoutMs) override { return port_->WaitInput(timeoutMs); }

  bool SetBreak(bool on) override { return port_->SetBreak(on); }

  bool Close() override { return true; }  // the PcPort closes the PC's end when the device goes

 private:
  bool Hung() {
    if (port_->Alive()) return false;
    std::lock_guard<std::mutex> guard(failureLock_);
    failure_ = {FailureKind::Gone, 0, "The simulated line hung up", "simulated line"};
    return true;
  }

  std::unique_ptr<sim::PcPort> port_;
  std::mutex failureLock_;  // the caller's thread and the I/O thread may both see the line fail
  Failure failure_;
};

}  // namespace

Device* OpenPort(const char* portName, DeviceKind /*kind*/, Failure* failure) {
  auto port = sim::PcPort::Open(portName);
  if (!port) {
    *failure = {FailureKind::NotFound, 0,
                "No simulated receiver is on this port, or its line is taken", "simulated line"};
    return nullptr;
  }
  return new InProcessDevice(std::move(port));
}

}  // namespace tavrel::serial::platform
