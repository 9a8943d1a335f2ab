// The PC's end of the in-process line to a simulator started with Simulator::StartInProcess.
// The serial library's test platform layer (sim/platform_inprocess.cpp) is its one user:
// each of its devices holds one PcPort. All calls are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/simulator.h"

namespace tavrel::sim {

struct Core;

class PcPort {
 public:
  // Opens the PC's end of the line registered under the port name ("COM5" or "\\.\COM5",
  // any case). nullptr when no simulator has that name, it has hung up, or the end is
  // already open (exclusive, like a real port).
  static std::unique_ptr<PcPort> Open(const char* portName);

  ~PcPort();  // closes
  PcPort(const PcPort&) = delete;
  PcPort& operator=(const PcPort&) = delete;

  // Sizes the PC's input queue (bytes received and not yet read: more are lost) and output
  // queue (bytes handed over and not yet on the wire: Write takes no more).
  bool SetupQueues(std::int32_t inSize, std::int32_t outSize);

  // The PC UART's settings. A fresh line starts at 9600 None 8 1; they stay across reopens.
  bool GetLine(LineSettings* settings) const;
  // False, with the old settings kept, for settings a UART cannot take (CheckSettings).
  bool SetLine(const LineSettings& settings);

  // Discards received bytes not yet read (rx) and bytes not yet started on the wire (tx).
  bool Purge(bool rx, bool tx);

  // Bytes waiting to be read, and bytes handed over and not yet fully on the wire.
  bool Status(std::uint32_t* inQueue, std::uint32_t* outQueue);

  // Takes up to maxCount received bytes; -1 once the line has hung up. With errors given,
  // errors[k] is 1 for a byte that the PC's UART received with a parity or framing error or
  // as a break, else 0.
  int Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors = nullptr);
  // Queues up to count bytes for the wire, as many as the output queue has room for;
  // -1 once the line has hung up. They leave at the PC's baud rate, one after another.
  int Write(const std::uint8_t* data, int count);
  // Waits up to timeoutMs for received bytes; true when some are waiting.
  bool WaitInput(int timeoutMs);
  bool SetBreak(bool on);

  // False when the line has hung up (calls other than these fail too).
  bool Alive() const;

 private:
  explicit PcPort(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// "COM5" for "COM5", "com5", "\\.\COM5"; empty for anything that names no COM port.
std::string NormalizePortName(const char* portName);

}  // namespace tavrel::sim
