// The port table and the helpers shared by the buffered and the direct side of the library.
// Internal to serial/: nothing outside the library includes this.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "serial/platform/serial_platform.h"
#include "serial/serial.h"
#include "serial/serial_tap.h"

namespace tavrel::serial::internal {

// One buffer record per direction of a port. In Rx: the device, the receive ring and the
// ready flag. In Tx: the transmit buffer, with WriteIndex as the count of bytes waiting.
struct PortBuffer {
  tavrel::serial::platform::DeviceHandle Handle = nullptr;
  std::int32_t Size = 0;
  std::int32_t ReadIndex = 0;
  std::int32_t WriteIndex = 0;
  std::uint8_t* Data = nullptr;
  std::atomic<std::uint8_t> Ready{0};  // set by the I/O thread, read by SerialSendBreak
  // In Rx: one flag per ring slot, set for a byte that arrived with a line error.
  std::uint8_t* Errors = nullptr;
};

// Bytes waiting in a buffer: from ReadIndex up to WriteIndex, wrapping at Size. Call with the
// port's Lock held so that the two indices are one consistent pair.
inline std::int32_t WaitingCount(const PortBuffer& buffer) {
  const std::int32_t r = buffer.ReadIndex;
  const std::int32_t w = buffer.WriteIndex;
  return r > w ? buffer.Size - r + w : w - r;
}

// The port table, one element per port index (port number minus 1).
extern const std::uint8_t ThreadArg[tavrel::serial::kPortCount];
extern tavrel::serial::PortMode Mode[tavrel::serial::kPortCount];
extern std::thread Thread[tavrel::serial::kPortCount];
extern PortBuffer Rx[tavrel::serial::kPortCount];
extern PortBuffer Tx[tavrel::serial::kPortCount];
extern std::mutex Lock[tavrel::serial::kPortCount];

// Each port's tap (serial_tap.h), and the lock that a call to it holds so that SerialSetTap
// can wait out a call in progress. Lock order: the port's Lock before its TapLock.
extern std::atomic<tavrel::serial::SerialTap*> Tap[tavrel::serial::kPortCount];
extern std::mutex TapLock[tavrel::serial::kPortCount];

// Calls call(tap) when port index i has a tap; without one, costs one atomic load.
template <typename Call>
void Tapped(int i, Call&& call) {
  if (Tap[i].load(std::memory_order_acquire) == nullptr) return;
  std::lock_guard<std::mutex> guard(TapLock[i]);
  if (tavrel::serial::SerialTap* tap = Tap[i].load(std::memory_order_relaxed); tap != nullptr)
    call(*tap);
}

inline tavrel::serial::PortNumber PortOf(int i) {
  return static_cast<tavrel::serial::PortNumber>(i + 1);
}

// Sizes the OS queues and applies the line settings (stop bits as a count: 1 one, else two).
bool SerialSetLine(tavrel::serial::platform::DeviceHandle device, std::int32_t queueSize,
                   std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                   std::int32_t stopBits);

// Reads that return at once with what has arrived; writes given a little time per byte.
bool SerialSetTimeouts(tavrel::serial::platform::DeviceHandle device);

// The direct side, on the caller's thread.
bool SerialDirectOpen(int index, std::int32_t queueSize, std::int32_t baudRate, std::int32_t parity,
                      std::int32_t dataBits, std::int32_t stopBits);
bool SerialDirectRead(int index, std::uint8_t* byte);
bool SerialDirectWrite(int index, std::uint8_t byte);

}  // namespace tavrel::serial::internal
