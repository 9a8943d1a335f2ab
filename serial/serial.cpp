// Serial port library: the port table, validation, buffered ports with their I/O thread, and
// the operations shared with direct ports. All OS work goes through serial_platform.
#include "serial/serial.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "serial/platform/serial_platform.h"
#include "serial/platform/wait_abort.h"
#include "serial/serial_internal.h"

namespace tavrel::serial {

namespace sp = tavrel::serial::platform;

const char PortNames[kPortCount][kPortNameSlot] = {
    "COM1",         "COM2",         "COM3",         "COM4",         "COM5",
    "COM6",         "COM7",         "COM8",         "COM9",         "\\\\.\\COM10",
    "\\\\.\\COM11", "\\\\.\\COM12", "\\\\.\\COM13", "\\\\.\\COM14", "\\\\.\\COM15",
    "\\\\.\\COM16", "\\\\.\\COM17", "\\\\.\\COM18", "\\\\.\\COM19", "\\\\.\\COM20",
    "\\\\.\\COM21", "\\\\.\\COM22", "\\\\.\\COM23", "\\\\.\\COM24", "\\\\.\\COM25",
    "\\\\.\\COM26", "\\\\.\\COM27", "\\\\.\\COM28", "\\\\.\\COM29", "\\\\.\\COM30",
    "\\\\.\\COM31", "\\\\.\\COM32", "\\\\.\\COM33", "\\\\.\\COM34", "\\\\.\\COM35",
    "\\\\.\\COM36", "\\\\.\\COM37", "\\\\.\\COM38", "\\\\.\\COM39", "",
};

namespace internal {

namespace {

constexpr std::uint8_t MakeIndex(int i) { return static_cast<std::uint8_t>(i); }

}  // namespace

const std::uint8_t ThreadArg[kPortCount] = {
    MakeIndex(0),  MakeIndex(1),  MakeIndex(2),  MakeIndex(3),  MakeIndex(4),  MakeIndex(5),
    MakeIndex(6),  MakeIndex(7),  MakeIndex(8),  MakeIndex(9),  MakeIndex(10), MakeIndex(11),
    MakeIndex(12), MakeIndex(13), MakeIndex(14), MakeIndex(15), MakeIndex(16), MakeIndex(17),
    MakeIndex(18), MakeIndex(19), MakeIndex(20), MakeIndex(21), MakeIndex(22), MakeIndex(23),
    MakeIndex(24), MakeIndex(25), MakeIndex(26), MakeIndex(27), MakeIndex(28), MakeIndex(29),
    MakeIndex(30), MakeIndex(31), MakeIndex(32), MakeIndex(33), MakeIndex(34), MakeIndex(35),
    MakeIndex(36), MakeIndex(37), MakeIndex(38), MakeIndex(39),
};

PortMode Mode[kPortCount] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};
std::thread Thread[kPortCount];
PortBuffer Rx[kPortCount];
PortBuffer Tx[kPortCount];
std::mutex Lock[kPortCount];
std::atomic<SerialTap*> Tap[kPortCount];
std::mutex TapLock[kPortCount];

namespace {

// Stop request of each port's I/O thread, with what its timed waits sleep on, so that a close
// wakes the thread at once instead of waiting out the 500 ms start delay or a pass's 100 ms.
// A flush request (SerialFlushTx) wakes it the same way, so that queued bytes leave now.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable wake;
  bool requested = false;
  bool flush = false;
};
StopSignal Stop[kPortCount];

using Clock = std::chrono::steady_clock;
using Nanos = std::int64_t;

Nanos NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// What the library reckons of each port's wire, beside the Parts' own records. The atomics are
// written by one thread and read by the other; the plain fields are under the port's Lock.
struct WireState {
  std::atomic<Nanos> charNanos{0};           // one character at the line settings in force
  Nanos txWireEnd = 0;                       // when the last byte handed to the OS leaves the wire
  std::atomic<std::uint32_t> osOutQueue{0};  // the OS's count at the I/O thread's last pass
  std::atomic<bool> writeOwed{false};        // the device still owes part of a write
  std::atomic<Nanos> lastRx{0};              // a byte last reached the ring (or open, or purge)
  Nanos openedAt = 0;
  std::atomic<bool> lost{false};
  // Moves at each cut of the received stream (open, settings change, receive purge); never
  // reset, so a reader's last count never matches a later stream by chance.
  std::atomic<std::uint32_t> rxGeneration{0};
};
WireState Wire[kPortCount];

// Why the last open or operation of each port failed; written by both threads.
std::mutex FailureLock[kPortCount];
SerialFailure LastFailure[kPortCount];

void NoteFailure(int i, SerialFailure failure) {
  std::lock_guard<std::mutex> guard(FailureLock[i]);
  LastFailure[i] = std::move(failure);
}

// Each port's owner's way to cut its long waits short (SerialSetAbortCheck).
std::mutex AbortLock[kPortCount];
std::function<bool()> AbortCheck[kPortCount];

// The port's abort check, in force for the device calls of this thread while it lives.
sp::AbortScope AbortScopeOf(int i) {
  std::lock_guard<std::mutex> guard(AbortLock[i]);
  return sp::AbortScope(AbortCheck[i]);
}

constexpr std::int32_t kDefaultRingSize = 4096;
constexpr std::int32_t kMaxBaudRate = 38400;
constexpr auto kStartDelay = std::chrono::milliseconds(500);
constexpr auto kPassInterval = std::chrono::milliseconds(100);
constexpr auto kOpenDelay = std::chrono::milliseconds(10);
constexpr auto kPurgeHold = std::chrono::milliseconds(kSerialPurgeHoldMs);
constexpr auto kSettleHold = std::chrono::milliseconds(kSerialSettleHoldMs);
// While the line is in use the I/O thread passes this often, so that a reply reaches the ring
// within a few milliseconds of its last bit instead of up to a whole 100 ms pass later.
constexpr auto kActivePassInterval = std::chrono::milliseconds(kSerialActivePassMs);
// How long after the last byte moved in either direction the line counts as in use: long
// enough for the slowest reply (a probe reply takes about 1.5 s at 110 baud).
constexpr Nanos kActiveTail = 2'500'000'000;

Nanos CharNanos(std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                std::int32_t stopBits) {
  if (baudRate <= 0) return 0;
  const Nanos bits = 1 + dataBits + (parity != 0 ? 1 : 0) + (stopBits == 1 ? 1 : 2);
  return bits * 1'000'000'000 / baudRate;
}

std::int32_t CeilMs(Nanos nanos) {
  if (nanos <= 0) return 0;
  const Nanos ms = (nanos + 999'999) / 1'000'000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(ms);
}

std::int32_t FloorMs(Nanos nanos) {
  if (nanos <= 0) return 0;
  const Nanos ms = nanos / 1'000'000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(ms);
}

// Sleeps up to `delay`; true when a stop was requested meanwhile (or before).
bool WaitOrStop(int i, std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> guard(Stop[i].mutex);
  return Stop[i].wake.wait_for(guard, delay, [i] { return Stop[i].requested; });
}

// The wait between passes: also ends early on a flush request. True when a stop was requested.
bool WaitForPass(int i, std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> guard(Stop[i].mutex);
  Stop[i].wake.wait_for(guard, delay, [i] { return Stop[i].requested || Stop[i].flush; });
  Stop[i].flush = false;
  return Stop[i].requested;
}

bool StopRequested(int i) {
  std::lock_guard<std::mutex> guard(Stop[i].mutex);
  return Stop[i].requested;
}

// Port number to index; -1 for numbers that name no port of the table.
int IndexOf(PortNumber port) {
  if (port < 1 || port > kPortCount) return -1;
  return port - 1;
}

std::int32_t StopBitsCode(std::int32_t stopBits) {
  return stopBits == 1 ? sp::kOneStopBit : sp::kTwoStopBits;
}

SerialTapLine TapLine(std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                      std::int32_t stopBits) {
  return {baudRate, parity, dataBits, stopBits == 1 ? 1 : 2};
}

// Moves received input into the ring while there is room, never more than `inQueue` bytes.
// Returns how many bytes were stored, or -1 when the device failed; *ringFull tells whether
// input had to stay in the OS queue for want of room.
std::int32_t DrainInput(int i, sp::DeviceHandle device, std::uint32_t inQueue, bool* ringFull) {
  *ringFull = false;
  std::int32_t stored = 0;
  std::int64_t remaining = inQueue;
  while (remaining > 0) {
    std::lock_guard<std::mutex> guard(Lock[i]);
    const std::int32_t size = Rx[i].Size;
    // One slot always stays free: a ring with equal indices is empty, never full.
    const std::int32_t room = size - 1 - WaitingCount(Rx[i]);
    if (room <= 0) {
      *ringFull = true;
      break;
    }
    const std::int32_t w = Rx[i].WriteIndex;
    const std::int64_t want = std::min<std::int64_t>({remaining, room, size - w});
    const int got = sp::Read(device, Rx[i].Data + w, static_cast<int>(want), Rx[i].Errors + w);
    if (got < 0) return -1;
    if (got == 0) break;
    Tapped(i, [&](SerialTap& tap) {
      tap.OnReceived(PortOf(i), Rx[i].Data + w, Rx[i].Errors + w, got);
    });
    Rx[i].WriteIndex = (w + got) % size;
    stored += got;
    remaining -= got;
    if (got < want) break;
  }
  return stored;
}

// Hands the transmit buffer to the OS (first what the OS still holds of an earlier write cut
// short). Bytes the OS does not take stay at the front of the buffer, in order, for the next
// pass; only a device that has failed loses them. False when the device failed.
bool SendPending(int i, sp::DeviceHandle device) {
  std::lock_guard<std::mutex> guard(Lock[i]);
  const std::int32_t count = Tx[i].WriteIndex;
  const int sent = sp::Write(device, Tx[i].Data, count);
  if (sent < 0) {
    Tx[i].WriteIndex = 0;
    return false;
  }
  if (sent > 0) {
    Tapped(i, [&](SerialTap& tap) { tap.OnSent(PortOf(i), Tx[i].Data, sent); });
    // The OS sends one character after the other from now, or from when it is done with what
    // it already had.
    const Nanos now = NowNanos();
    Wire[i].txWireEnd = std::max(now, Wire[i].txWireEnd) + sent * Wire[i].charNanos.load();
  }
  if (sent >= count) {
    Tx[i].WriteIndex = 0;
  } else if (sent > 0) {
    std::memmove(Tx[i].Data, Tx[i].Data + sent, static_cast<std::size_t>(count - sent));
    Tx[i].WriteIndex = count - sent;
  }
  return true;
}

// The device has failed for good: the port counts as lost until it is closed.
void MarkLost(int i, sp::DeviceHandle device) {
  if (Wire[i].lost.exchange(true)) return;
  Tapped(i, [i](SerialTap& tap) { tap.OnLost(PortOf(i)); });
  SerialFailure failure = sp::LastFailure(device);
  if (failure.kind == SerialFailureKind::None || failure.kind == SerialFailureKind::Other) {
    failure.kind = SerialFailureKind::Gone;
  }
  if (failure.text.empty()) failure.text = "The device stopped answering";
  NoteFailure(i, std::move(failure));
}

std::int32_t PendingTx(int i) {
  std::lock_guard<std::mutex> guard(Lock[i]);
  return Tx[i].WriteIndex;
}

void SerialIoThread(const std::uint8_t* threadArg, bool startDelay) {
  const int i = *threadArg;
  const sp::DeviceHandle device = Rx[i].Handle;
  Rx[i].Ready.store(1);
  if (startDelay && WaitOrStop(i, kStartDelay)) return;

  Nanos activeUntil = 0;
  while (!StopRequested(i)) {
    sp::DeviceStatus status;
    // A device that has gone away answers nothing; keep the poll rhythm until the port closes.
    if (Wire[i].lost.load()) {
      // Nothing more to do with it.
    } else if (!sp::ClearError(device, &status)) {
      MarkLost(i, device);
    } else {
      Wire[i].osOutQueue.store(status.outQueue);
      Wire[i].writeOwed.store(status.writeUnfinished);
      bool ringFull = false;
      bool drainTried = false;
      std::int32_t drained = 0;
      // Input is taken whenever it waits, also while the OS is still sending: the line is
      // full duplex, and a reply must not sit in the OS queue behind a slow transmission.
      if (status.inQueue != 0) {
        drainTried = true;
        drained = DrainInput(i, device, status.inQueue, &ringFull);
        if (drained < 0) {
          MarkLost(i, device);
          continue;
        }
        if (drained > 0) {
          const Nanos now = NowNanos();
          Wire[i].lastRx.store(now);
          activeUntil = now + kActiveTail;
        }
      }
      if ((PendingTx(i) != 0 || status.writeUnfinished) && sp::ClearError(device, &status)) {
        // Input goes first, but only while it can be moved: with the ring full or a read that
        // brought nothing, going round again at once would spin without progress.
        const bool canDrain = !ringFull && (!drainTried || drained > 0);
        if (status.inQueue != 0 && canDrain) continue;
        if (status.outQueue == 0) {
          if (!SendPending(i, device)) {
            MarkLost(i, device);
            continue;
          }
          std::lock_guard<std::mutex> guard(Lock[i]);
          activeUntil = std::max(activeUntil, Wire[i].txWireEnd + kActiveTail);
        }
      }
    }
    const bool active = NowNanos() < activeUntil || PendingTx(i) != 0 || Wire[i].writeOwed.load();
    if (WaitForPass(i, active ? kActivePassInterval : kPassInterval)) return;
  }
}

bool StartIoThread(int i, bool startDelay) {
  {
    std::lock_guard<std::mutex> guard(Stop[i].mutex);
    Stop[i].requested = false;
  }
  try {
    Thread[i] = std::thread(SerialIoThread, &ThreadArg[i], startDelay);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void EndIoThread(int i) {
  {
    std::lock_guard<std::mutex> guard(Stop[i].mutex);
    Stop[i].requested = true;
    Stop[i].flush = false;
  }
  Stop[i].wake.notify_all();
  if (Thread[i].joinable()) Thread[i].join();
}

void ReleaseBlocks(int i) {
  std::free(Rx[i].Data);
  std::free(Rx[i].Errors);
  std::free(Tx[i].Data);
  Rx[i].Data = nullptr;
  Rx[i].Errors = nullptr;
  Tx[i].Data = nullptr;
  Rx[i].Size = Rx[i].ReadIndex = Rx[i].WriteIndex = 0;
  Tx[i].Size = Tx[i].ReadIndex = Tx[i].WriteIndex = 0;
}

bool BufferedOpen(int i, std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                  std::int32_t stopBits) {
  const sp::DeviceHandle device = sp::OpenDevice(PortNames[i], sp::DeviceKind::Buffered);
  if (device == nullptr) {
    NoteFailure(i, sp::LastOpenFailure());
    return false;
  }
  Rx[i].Handle = device;
  if (!SerialSetLine(device, Rx[i].Size, baudRate, parity, dataBits, stopBits)) {
    NoteFailure(i, sp::LastFailure(device));
    sp::CloseDevice(device);
    Rx[i].Handle = nullptr;
    return false;
  }
  SerialSetTimeouts(device);
  sp::Purge(device, true, true);
  std::this_thread::sleep_for(kOpenDelay);
  if (!StartIoThread(i, true)) {
    sp::CloseDevice(device);
    Rx[i].Handle = nullptr;
    return false;
  }
  return true;
}

// A port may stay open until the process ends. Its I/O thread is stopped and joined on the way
// out, before the port table it works on is destroyed: a std::thread still running when its
// object is destroyed would abort the program at exit.
struct IoThreadsEndedAtExit {
  IoThreadsEndedAtExit() = default;
  IoThreadsEndedAtExit(const IoThreadsEndedAtExit&) = delete;
  IoThreadsEndedAtExit& operator=(const IoThreadsEndedAtExit&) = delete;
  ~IoThreadsEndedAtExit() {
    for (int i = 0; i < kPortCount; ++i) EndIoThread(i);
  }
} ioThreadsEndedAtExit;

}  // namespace

bool SerialSetLine(sp::DeviceHandle device, std::int32_t queueSize, std::int32_t baudRate,
                   std::int32_t parity, std::int32_t dataBits, std::int32_t stopBits) {
  if (!sp::SetupQueues(device, queueSize, queueSize)) return false;
  sp::DeviceLine line;
  if (!sp::GetLine(device, &line)) return false;
  line.baudRate = baudRate;
  line.parity = parity;
  line.byteSize = dataBits;
  line.stopBits = StopBitsCode(stopBits);
  return sp::SetLine(device, line);
}

bool SerialSetTimeouts(sp::DeviceHandle device) { return sp::SetTimeouts(device); }

}  // namespace internal

using namespace internal;

bool SerialValidate(std::int32_t port, std::int32_t mode, std::int32_t size, std::int32_t baudRate,
                    std::int32_t parity, std::int32_t dataBits, std::int32_t stopBits) {
  return port >= 1 && port <= kPortCount && mode >= 0 && mode <= 2 && size >= 0 && baudRate >= 0 &&
         baudRate <= kMaxBaudRate && parity >= 0 && parity <= 2 && dataBits >= 7 && dataBits <= 8 &&
         stopBits >= 0 && stopBits <= 2;
}

bool SerialOpen(PortNumber port, std::int32_t mode, std::int32_t size, std::int32_t baudRate,
                std::int32_t parity, std::int32_t dataBits, std::int32_t stopBits) {
  if (!SerialValidate(port, mode, size, baudRate, parity, dataBits, stopBits)) {
    if (port >= 1 && port <= kPortCount) {
      NoteFailure(port - 1, {SerialFailureKind::Unsupported, 0,
                             "The port number, mode, size or line settings are out of range", ""});
    }
    return false;
  }
  const int i = port - 1;
  if (Mode[i] != kPortClosed && !SerialClose(port)) return false;
  const sp::AbortScope abort = AbortScopeOf(i);
  NoteFailure(i, {});
  Wire[i].lost.store(false);
  Wire[i].charNanos.store(CharNanos(baudRate, parity, dataBits, stopBits));
  Wire[i].txWireEnd = 0;
  Wire[i].osOutQueue.store(0);
  Wire[i].writeOwed.store(false);
  Wire[i].openedAt = NowNanos();
  Wire[i].lastRx.store(Wire[i].openedAt);

  // No I/O thread runs for this port here, so its records are written without Lock.
  const std::int32_t ringSize = size == 0 ? kDefaultRingSize : size;
  Rx[i].ReadIndex = Rx[i].WriteIndex = 0;
  Rx[i].Size = ringSize;
  Rx[i].Data = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(ringSize), 1));
  Rx[i].Errors = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(ringSize), 1));
  Tx[i].ReadIndex = Tx[i].WriteIndex = 0;
  Tx[i].Size = size;
  Tx[i].Data = static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size) + 1, 1));
  if (Rx[i].Data == nullptr || Rx[i].Errors == nullptr || Tx[i].Data == nullptr) {
    ReleaseBlocks(i);
    NoteFailure(i, {SerialFailureKind::Other, 0, "Out of memory for the port's buffers", ""});
    return false;
  }
  Mode[i] = static_cast<PortMode>(mode);

  bool opened = false;
  if (mode == kPortDirect) {
    opened = SerialDirectOpen(i, Rx[i].Size, baudRate, parity, dataBits, stopBits);
  } else if (mode == kPortBuffered) {
    opened = BufferedOpen(i, baudRate, parity, dataBits, stopBits);
  }
  if (!opened) {
    bool noted;
    {
      std::lock_guard<std::mutex> guard(FailureLock[i]);
      noted = LastFailure[i].kind != SerialFailureKind::None;
    }
    if (!noted) {
      SerialFailure failure = sp::LastOpenFailure();
      if (failure.kind == SerialFailureKind::None) {
        failure = {SerialFailureKind::Other, 0, "The port could not be opened in this mode", ""};
      }
      NoteFailure(i, std::move(failure));
    }
    ReleaseBlocks(i);
    Rx[i].Handle = nullptr;
    Mode[i] = kPortClosed;
    return false;
  }
  Wire[i].rxGeneration.fetch_add(1);
  Tapped(i, [&](SerialTap& tap) {
    tap.OnOpened(port, TapLine(baudRate, parity, dataBits, stopBits));
  });
  return true;
}

bool SerialConfigure(PortNumber port, std::int32_t mode, std::int32_t size, std::int32_t baudRate,
                     std::int32_t parity, std::int32_t dataBits, std::int32_t stopBits) {
  if (!SerialValidate(port, mode, size, baudRate, parity, dataBits, stopBits)) return false;
  const int i = port - 1;
  if (Mode[i] == kPortClosed) return false;
  const sp::AbortScope abort = AbortScopeOf(i);
  sp::DeviceLine line;
  if (!sp::GetLine(Rx[i].Handle, &line)) {
    NoteFailure(i, sp::LastFailure(Rx[i].Handle));
    return false;
  }
  line.baudRate = baudRate;
  line.parity = parity;
  line.byteSize = dataBits;
  line.stopBits = StopBitsCode(stopBits);
  if (!sp::SetLine(Rx[i].Handle, line)) {
    NoteFailure(i, sp::LastFailure(Rx[i].Handle));
    return false;
  }
  Wire[i].charNanos.store(CharNanos(baudRate, parity, dataBits, stopBits));
  // What arrives from here on is read at the new settings, even should the purge below fail.
  Wire[i].rxGeneration.fetch_add(1);
  Tapped(i, [&](SerialTap& tap) {
    tap.OnLineSet(port, TapLine(baudRate, parity, dataBits, stopBits));
  });
  SerialPurgeRx(port);
  SerialTxSettle(port);
  return true;
}

bool SerialGetByte(PortNumber port, std::uint8_t* byte) {
  bool errored = false;
  return SerialGetByteChecked(port, byte, &errored);
}

bool SerialPutByte(PortNumber port, std::uint8_t byte) {
  const int i = IndexOf(port);
  if (i < 0) return false;
  if (Mode[i] == kPortDirect) return SerialDirectWrite(i, byte);
  if (Mode[i] != kPortBuffered) return false;
  std::lock_guard<std::mutex> guard(Lock[i]);
  if (Tx[i].WriteIndex >= Tx[i].Size) return false;
  Tx[i].Data[Tx[i].WriteIndex] = byte;
  ++Tx[i].WriteIndex;
  return true;
}

std::int32_t SerialPutBytes(PortNumber port, const std::uint8_t* bytes, std::int32_t count) {
  const int i = IndexOf(port);
  if (i < 0 || bytes == nullptr || count <= 0) return 0;
  if (Mode[i] == kPortDirect) {
    // No I/O thread to come between the bytes: each goes to the device in turn.
    std::int32_t sent = 0;
    while (sent < count && SerialDirectWrite(i, bytes[sent])) ++sent;
    return sent;
  }
  if (Mode[i] != kPortBuffered) return 0;
  std::lock_guard<std::mutex> guard(Lock[i]);
  const std::int32_t room = std::max(0, Tx[i].Size - Tx[i].WriteIndex);
  const std::int32_t taken = std::min(count, room);
  if (taken > 0) std::memcpy(Tx[i].Data + Tx[i].WriteIndex, bytes, static_cast<std::size_t>(taken));
  Tx[i].WriteIndex += taken;
  return taken;
}

bool SerialPurgeRx(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] == kPortClosed) return false;
  std::lock_guard<std::mutex> guard(Lock[i]);
  if (Rx[i].Handle == nullptr || !sp::Purge(Rx[i].Handle, true, false)) return false;
  // Held under Lock so that input arriving now stays in the OS queue and survives the reset.
  std::this_thread::sleep_for(kPurgeHold);
  Rx[i].WriteIndex = 0;
  Rx[i].ReadIndex = 0;
  Wire[i].lastRx.store(NowNanos());
  Wire[i].rxGeneration.fetch_add(1);
  Tapped(i, [port](SerialTap& tap) { tap.OnPurged(port, true, false); });
  return true;
}

void SerialTxSettle(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] == kPortClosed) return;
  std::lock_guard<std::mutex> guard(Lock[i]);
  std::this_thread::sleep_for(kSettleHold);
}

bool SerialClose(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] == kPortClosed) return false;
  const bool buffered = Mode[i] == kPortBuffered;
  // The thread goes first: it uses the device and both blocks until it has ended.
  if (buffered) EndIoThread(i);
  if (!sp::CloseDevice(Rx[i].Handle)) {
    // The device stays open, and so does the port, with its thread running again.
    if (buffered) StartIoThread(i, false);
    return false;
  }
  Rx[i].Handle = nullptr;
  ReleaseBlocks(i);
  Mode[i] = kPortClosed;
  Tapped(i, [port](SerialTap& tap) { tap.OnClosed(port); });
  return true;
}

bool SerialCloseAll() {
  for (int port = 1; port <= kPortCount; ++port) {
    if (Mode[port - 1] != kPortClosed) SerialClose(static_cast<PortNumber>(port));
  }
  return true;
}

bool SerialGetByteChecked(PortNumber port, std::uint8_t* byte, bool* errored) {
  const int i = IndexOf(port);
  if (i < 0) return false;
  if (Mode[i] == kPortDirect) {
    *errored = false;
    return SerialDirectRead(i, byte);
  }
  if (Mode[i] != kPortBuffered) return false;
  std::lock_guard<std::mutex> guard(Lock[i]);
  if (Rx[i].ReadIndex == Rx[i].WriteIndex) return false;
  *byte = Rx[i].Data[Rx[i].ReadIndex];
  *errored = Rx[i].Errors[Rx[i].ReadIndex] != 0;
  Rx[i].ReadIndex = (Rx[i].ReadIndex + 1) % Rx[i].Size;
  return true;
}

void SerialFlushTx(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] != kPortBuffered) return;
  {
    std::lock_guard<std::mutex> guard(Stop[i].mutex);
    Stop[i].flush = true;
  }
  Stop[i].wake.notify_all();
}

namespace {

// Nanoseconds until everything queued has left the wire. Call with the port's Lock held.
Nanos TxPendingNanos(int i, Nanos now) {
  const Nanos perChar = Wire[i].charNanos.load();
  // A write the device still owes has at least a character to go, whatever was reckoned.
  const Nanos owed = Wire[i].writeOwed.load() ? perChar : 0;
  const Nanos onWire = std::max<Nanos>(
      {Wire[i].txWireEnd - now, static_cast<Nanos>(Wire[i].osOutQueue.load()) * perChar, owed});
  return std::max<Nanos>(onWire, 0) + static_cast<Nanos>(Tx[i].WriteIndex) * perChar;
}

}  // namespace

std::int32_t SerialTxPendingMs(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] == kPortClosed) return -1;
  std::lock_guard<std::mutex> guard(Lock[i]);
  return CeilMs(TxPendingNanos(i, NowNanos()));
}

std::int32_t SerialTxIdleMs(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] == kPortClosed) return -1;
  std::lock_guard<std::mutex> guard(Lock[i]);
  const Nanos now = NowNanos();
  if (TxPendingNanos(i, now) > 0) return 0;
  return FloorMs(now - std::max(Wire[i].txWireEnd, Wire[i].openedAt));
}

std::int32_t SerialRxIdleMs(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] == kPortClosed) return -1;
  return FloorMs(NowNanos() - Wire[i].lastRx.load());
}

std::int32_t SerialRxLatencyMs(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] == kPortClosed) return -1;
  const int pass = Mode[i] == kPortBuffered ? static_cast<int>(kActivePassInterval.count()) : 0;
  return std::max(0, sp::InputLatencyMs(Rx[i].Handle)) + pass;
}

std::uint32_t SerialRxGeneration(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0) return 0;
  return Wire[i].rxGeneration.load();
}

bool SerialPurgeTx(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] == kPortClosed) return false;
  std::lock_guard<std::mutex> guard(Lock[i]);
  Tx[i].WriteIndex = 0;
  if (Rx[i].Handle == nullptr || !sp::Purge(Rx[i].Handle, false, true)) return false;
  // Nothing more leaves: the wire is free once the character in progress has gone.
  Wire[i].txWireEnd = std::min(Wire[i].txWireEnd, NowNanos() + Wire[i].charNanos.load());
  Wire[i].osOutQueue.store(0);
  Wire[i].writeOwed.store(false);
  Tapped(i, [port](SerialTap& tap) { tap.OnPurged(port, false, true); });
  return true;
}

bool SerialDeviceLost(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0 || Mode[i] == kPortClosed) return false;
  return Wire[i].lost.load();
}

SerialFailure SerialLastFailure(PortNumber port) {
  const int i = IndexOf(port);
  if (i < 0) {
    return {SerialFailureKind::NotFound, 0,
            "Port number " + std::to_string(port) + " names no port (1 to 40)", ""};
  }
  std::lock_guard<std::mutex> guard(FailureLock[i]);
  return LastFailure[i];
}

void SerialSetAbortCheck(PortNumber port, std::function<bool()> aborted) {
  const int i = IndexOf(port);
  if (i < 0) return;
  std::lock_guard<std::mutex> guard(AbortLock[i]);
  AbortCheck[i] = std::move(aborted);
}

void SerialSetTap(PortNumber port, SerialTap* tap) {
  const int i = IndexOf(port);
  if (i < 0) return;
  // Taken under TapLock: a call to the old tap that is running ends before this returns.
  std::lock_guard<std::mutex> guard(TapLock[i]);
  Tap[i].store(tap, std::memory_order_release);
}

}  // namespace tavrel::serial
