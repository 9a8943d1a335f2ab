// Direct ports (bytes move on the caller's thread) and the line-control operations: break,
// settings report and queue counts.
#include <chrono>
#include <mutex>
#include <thread>

#include "serial/platform/serial_platform.h"
#include "serial/serial.h"
#include "serial/serial_internal.h"

namespace tavrel::serial {

namespace sp = tavrel::serial::platform;

namespace internal {

namespace {
// How long a direct read waits for input before it checks the device again.
constexpr int kDirectReadWaitMs = 100;
}  // namespace

// Opens the device in direct mode, then sets its line and timeouts. If setting the line fails, it
// closes the device and clears the stored handle, so the slot never keeps a device that was not
// configured; every failure returns false with nothing held.
bool SerialDirectOpen(int index, std::int32_t queueSize, std::int32_t baudRate, std::int32_t parity,
                      std::int32_t dataBits, std::int32_t stopBits) {
  const sp::DeviceHandle device = sp::OpenDevice(PortNames[index], sp::DeviceKind::Direct);
  if (device == nullptr) return false;
  Rx[index].Handle = device;
  if (!SerialSetLine(device, queueSize, baudRate, parity, dataBits, stopBits)) {
    sp::CloseDevice(device);
    Rx[index].Handle = nullptr;
    return false;
  }
  SerialSetTimeouts(device);
  return true;
}

// Reads one byte on the caller's thread. It clears the device's pending error first, then loops
// until a byte arrives or the read fails. A read of zero bytes means nothing yet, so it waits up
// to 100 ms for input and reads again. Each byte goes to the tap with its error flag.
bool SerialDirectRead(int index, std::uint8_t* byte) {
  const sp::DeviceHandle device = Rx[index].Handle;
  sp::DeviceStatus status;
  sp::ClearError(device, &status);
  // Waits for the next byte; sleeping in the OS rather than retrying keeps the core free.
  for (;;) {
    std::uint8_t errored = 0;
    const int got = sp::Read(device, byte, 1, &errored);
    if (got == 1) {
      Tapped(index, [&](SerialTap& tap) { tap.OnReceived(PortOf(index), byte, &errored, 1); });
      return true;
    }
    // A negative count is a device failure and ends the wait with false.
    if (got < 0) return false;
    sp::WaitInput(device, kDirectReadWaitMs);
  }
}

// Unlike the read, a write of zero bytes is retried at once, with no wait between tries, until the
// byte goes out or the write fails.
bool SerialDirectWrite(int index, std::uint8_t byte) {
  const sp::DeviceHandle device = Rx[index].Handle;
  sp::DeviceStatus status;
  sp::ClearError(device, &status);
  for (;;) {
    const int sent = sp::Write(device, &byte, 1);
    if (sent == 1) {
      Tapped(index, [&](SerialTap& tap) { tap.OnSent(PortOf(index), &byte, 1); });
      return true;
    }
    if (sent < 0) return false;
  }
}

}  // namespace internal

using namespace internal;

namespace {
// Port 1 gives index 0; port 0, port 41 and any closed port give -1.
int IndexOfOpen(PortNumber port) {
  if (port < 1 || port > kPortCount) return -1;
  return Mode[port - 1] == kPortClosed ? -1 : port - 1;
}
}  // namespace

bool SerialSendBreak(PortNumber port, std::int16_t durationMs) {
  const int i = IndexOfOpen(port);
  if (i < 0) return false;
  // On a buffered port, polls every millisecond until Ready reads 1 before taking the lock.
  if (Mode[i] == kPortBuffered) {
    while (Rx[i].Ready.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<std::mutex> guard(Lock[i]);
  sp::SetBreak(Rx[i].Handle, true);
  // A zero or negative duration sets and clears the break at once. The lock stays held through the
  // sleep, so no other locked call touches the port mid-break.
  if (durationMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(durationMs));
  sp::SetBreak(Rx[i].Handle, false);
  return true;
}

bool SerialGetSettings(PortNumber port, std::int32_t* mode, std::int32_t* baudRate,
                       std::int32_t* parity, std::int32_t* dataBits, std::int32_t* stopBits) {
  const int i = IndexOfOpen(port);
  if (i < 0) return false;
  sp::DeviceLine line;
  // Reports what the device holds now, so stop bits come back in the platform's code.
  if (!sp::GetLine(Rx[i].Handle, &line)) return false;
  *mode = Mode[i];
  *baudRate = line.baudRate;
  *parity = line.parity;
  *dataBits = line.byteSize;
  *stopBits = line.stopBits;
  return true;
}

std::int32_t SerialRxCount(PortNumber port) {
  const int i = IndexOfOpen(port);
  if (i < 0) return -1;
  // Counts under the port's lock, the same lock the buffered I/O thread takes.
  std::lock_guard<std::mutex> guard(Lock[i]);
  return WaitingCount(Rx[i]);
}

std::int32_t SerialTxCount(PortNumber port) {
  const int i = IndexOfOpen(port);
  if (i < 0) return -1;
  std::lock_guard<std::mutex> guard(Lock[i]);
  return WaitingCount(Tx[i]);
}

}  // namespace tavrel::serial
