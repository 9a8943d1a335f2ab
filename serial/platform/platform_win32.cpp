// Serial platform layer on the Win32 communications API.
//
// Buffered devices are opened for overlapped I/O and used by the port's I/O thread; direct
// devices are synchronous and used on the caller's thread. An overlapped request writes into
// its buffer until it completes, so no request is ever left running on memory that the caller
// owns: reads go through the device's own buffer and are completed or cancelled before Read
// returns, and writes send the device's own copy of the bytes.
//
// Not every implementation of the API keeps its promises for serial devices (Wine does not):
// an open with share mode 0 may not keep out a second opener, a port whose device is missing
// may open all the same, and SetCommState may report success for a baud rate it replaced, or
// leave part of a rejected DCB in force. The device is therefore also claimed through a named
// object, an opened handle must answer GetCommState, and line settings are read back and
// restored when they did not take.
#include "serial/platform/platform_win32.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <new>
#include <string>

#include "serial/platform/serial_platform.h"

namespace serial_platform {

namespace {

// Largest read handed to the OS at once; Read takes more on its next call.
constexpr DWORD kReadChunk = 4096;
// A read is only started for bytes the OS reports waiting, so it completes at once; should it
// go pending all the same, this is how long it may take before it is cancelled.
constexpr DWORD kReadCompleteMs = 50;
// Closing waits this long at most for a write still in progress before cancelling it.
constexpr DWORD kCloseWriteWaitMs = 5000;
constexpr std::uint32_t kMinWriteTimeoutPerByteMs = 10;
// Step of WaitInput's poll of the input queue.
constexpr DWORD kInputPollMs = 5;

}  // namespace

struct Device {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DeviceKind kind = DeviceKind::Direct;
  // Named object whose existence marks the device as taken by this process.
  HANDLE claim = nullptr;

  // Overlapped records of a buffered device, each with its own manual-reset event.
  OVERLAPPED readRequest{};
  OVERLAPPED writeRequest{};

  // The overlapped read's target: never the caller's memory.
  std::uint8_t readBuffer[kReadChunk]{};

  // The bytes Write took that have not gone yet: writeLeft of them from writeSent on. A request
  // in flight (writePending) sends from there, so they stay put until it completes.
  std::uint8_t* writeCopy = nullptr;
  DWORD writeCapacity = 0;
  DWORD writeSent = 0;
  DWORD writeLeft = 0;
  bool writePending = false;

  // Whether SetTimeouts has run: from then on, a change of line settings recomputes the write
  // time-out. Written before the I/O thread starts, read on the caller's thread.
  std::atomic<bool> timeoutsSet{false};
  std::atomic<std::uint32_t> writeTimeoutPerByteMs{kMinWriteTimeoutPerByteMs};
};

namespace win32 {

std::uint32_t WriteTimeoutPerByteMs(const DeviceLine& line) {
  if (line.baudRate <= 0) return kMinWriteTimeoutPerByteMs;
  const std::int32_t dataBits = line.byteSize >= 5 && line.byteSize <= 8 ? line.byteSize : 8;
  const std::int32_t parityBits = line.parity != NOPARITY ? 1 : 0;
  const std::int32_t stopHalves = line.stopBits == ONESTOPBIT     ? 2
                                  : line.stopBits == ONE5STOPBITS ? 3
                                                                  : 4;
  // Half-bits of one character: start bit, data, parity, stop bits.
  const std::uint64_t halfBits = 2u * static_cast<std::uint64_t>(1 + dataBits + parityBits) +
                                 static_cast<std::uint64_t>(stopHalves);
  // Twice the character's time in ms is halfBits * 1000 / baud, rounded up.
  const std::uint64_t baud = static_cast<std::uint64_t>(line.baudRate);
  const std::uint64_t twiceCharMs = (halfBits * 1000u + baud - 1) / baud;
  return static_cast<std::uint32_t>(
      std::max<std::uint64_t>(twiceCharMs, kMinWriteTimeoutPerByteMs));
}

void* NativeHandle(DeviceHandle device) { return device == nullptr ? nullptr : device->handle; }

}  // namespace win32

namespace {

// The name of the object that claims a port: "COM5" and "\\.\COM5" are one device.
std::string ClaimName(const char* portName) {
  const char* name = portName;
  if (std::strncmp(name, "\\\\.\\", 4) == 0) name += 4;
  std::string claim = "Local\\TavrelSerialPort-";
  for (; *name != '\0'; ++name) {
    const unsigned char c = static_cast<unsigned char>(*name);
    claim += c == '\\' ? '_' : static_cast<char>(std::toupper(c));
  }
  return claim;
}

// Takes the port for this device; false when another open holds it (here or in another
// process of the session) or the object cannot be had.
bool Claim(Device* device, const char* portName) {
  const std::string name = ClaimName(portName);
  SetLastError(ERROR_SUCCESS);
  device->claim = CreateMutexA(nullptr, FALSE, name.c_str());
  if (device->claim == nullptr) return false;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(device->claim);
    device->claim = nullptr;
    return false;
  }
  return true;
}

void Unclaim(Device* device) {
  if (device->claim != nullptr) CloseHandle(device->claim);
  device->claim = nullptr;
}

void CloseEvents(Device* device) {
  if (device->readRequest.hEvent != nullptr) CloseHandle(device->readRequest.hEvent);
  if (device->writeRequest.hEvent != nullptr) CloseHandle(device->writeRequest.hEvent);
  device->readRequest.hEvent = nullptr;
  device->writeRequest.hEvent = nullptr;
}

bool ReadDcb(HANDLE handle, DCB* dcb) {
  std::memset(dcb, 0, sizeof *dcb);
  dcb->DCBlength = sizeof *dcb;
  return GetCommState(handle, dcb) != 0;
}

DeviceLine LineOf(const DCB& dcb) {
  DeviceLine line;
  line.baudRate = static_cast<std::int32_t>(dcb.BaudRate);
  line.parity = dcb.Parity;
  line.byteSize = dcb.ByteSize;
  line.stopBits = dcb.StopBits;
  return line;
}

// Whether a completed request's error only says that it ended early: cancelled, or stopped by
// its time-out (Wine reports a time-out that moved nothing as a failure, not as a count of 0).
bool EndedEarly(DWORD error) { return error == ERROR_OPERATION_ABORTED || error == ERROR_TIMEOUT; }

// Ends an overlapped request that went pending: waits up to waitMs for it, then cancels it and
// waits for the cancellation, so that the OS is done with the request's buffer on return.
// Returns the bytes it moved, or -1 when it failed for another reason than ending early.
int FinishRequest(HANDLE handle, OVERLAPPED* request, DWORD waitMs) {
  DWORD done = 0;
  if (WaitForSingleObject(request->hEvent, waitMs) == WAIT_OBJECT_0) {
    if (GetOverlappedResult(handle, request, &done, FALSE)) return static_cast<int>(done);
  } else {
    CancelIoEx(handle, request);
    if (GetOverlappedResult(handle, request, &done, TRUE)) return static_cast<int>(done);
  }
  return EndedEarly(GetLastError()) ? static_cast<int>(done) : -1;
}

// Counts `count` bytes of the copy as gone.
void CopySent(Device* device, DWORD count) {
  const DWORD sent = std::min(count, device->writeLeft);
  device->writeSent += sent;
  device->writeLeft -= sent;
}

// The device has failed: what the copy still holds can no longer be sent.
void DropCopy(Device* device) {
  device->writeSent = 0;
  device->writeLeft = 0;
}

// Starts a request for what is left of the copy. A request that completes at once may still be
// short; the rest then waits for the next call.
void SendRest(Device* device) {
  DWORD written = 0;
  const DWORD asked = device->writeLeft;
  if (WriteFile(device->handle, device->writeCopy + device->writeSent, asked, &written,
                &device->writeRequest) != 0) {
    CopySent(device, written);
  } else if (GetLastError() == ERROR_IO_PENDING) {
    device->writePending = true;
  } else {
    DropCopy(device);
  }
}

// Takes the outcome of the request in flight once it has completed. A request cut short by the
// write time-out sends fewer bytes than it was given, all of them reported taken: the rest
// stays in the copy. Only a failure of the device discards it.
void CollectWrite(Device* device, bool succeeded, DWORD done) {
  device->writePending = false;
  if (succeeded) {
    CopySent(device, done);
  } else {
    DropCopy(device);
  }
}

// True when all of the copy has gone (or the device has failed). Otherwise starts the rest
// when no request is in flight; at most one request per call, so a line that takes nothing
// costs one request per poll rather than a spin.
bool WriteFinished(Device* device) {
  if (device->writePending) {
    DWORD done = 0;
    bool succeeded = GetOverlappedResult(device->handle, &device->writeRequest, &done, FALSE) != 0;
    if (!succeeded) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_INCOMPLETE) return false;
      succeeded = EndedEarly(error);
    }
    CollectWrite(device, succeeded, done);
  }
  if (device->writeLeft == 0) return true;
  SendRest(device);
  return device->writeLeft == 0;
}

bool ApplyTimeouts(Device* device, const DeviceLine& line) {
  const std::uint32_t perByte = win32::WriteTimeoutPerByteMs(line);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 0;
  timeouts.WriteTotalTimeoutMultiplier = perByte;
  timeouts.WriteTotalTimeoutConstant = 0;
  if (SetCommTimeouts(device->handle, &timeouts) == 0) return false;
  device->writeTimeoutPerByteMs.store(perByte);
  return true;
}

}  // namespace

DeviceHandle OpenDevice(const char* portName, DeviceKind kind) {
  if (portName == nullptr || portName[0] == '\0') return nullptr;
  Device* device = new (std::nothrow) Device;
  if (device == nullptr) return nullptr;
  device->kind = kind;

  const bool buffered = kind == DeviceKind::Buffered;
  if (buffered) {
    device->readRequest.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    device->writeRequest.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (device->readRequest.hEvent == nullptr || device->writeRequest.hEvent == nullptr) {
      CloseEvents(device);
      delete device;
      return nullptr;
    }
  }

  if (!Claim(device, portName)) {
    CloseEvents(device);
    delete device;
    return nullptr;
  }
  device->handle = CreateFileA(portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               buffered ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  // A port whose device is missing can still open (Wine gives a handle on which every
  // communications call fails); only a handle that has line settings is a serial device.
  DCB dcb;
  if (device->handle != INVALID_HANDLE_VALUE && !ReadDcb(device->handle, &dcb)) {
    CloseHandle(device->handle);
    device->handle = INVALID_HANDLE_VALUE;
  }
  if (device->handle == INVALID_HANDLE_VALUE) {
    Unclaim(device);
    CloseEvents(device);
    delete device;
    return nullptr;
  }
  return device;
}

bool SetupQueues(DeviceHandle device, std::int32_t inSize, std::int32_t outSize) {
  if (device == nullptr || inSize < 0 || outSize < 0) return false;
  return SetupComm(device->handle, static_cast<DWORD>(inSize), static_cast<DWORD>(outSize)) != 0;
}

bool GetLine(DeviceHandle device, DeviceLine* line) {
  if (device == nullptr || line == nullptr) return false;
  DCB dcb;
  if (!ReadDcb(device->handle, &dcb)) return false;
  *line = LineOf(dcb);
  return true;
}

bool SetLine(DeviceHandle device, const DeviceLine& line) {
  // A rate of 0 moves no data; a driver that took it would hang up the line instead.
  if (device == nullptr || line.baudRate <= 0 || line.parity < 0 || line.parity > 255 ||
      line.byteSize < 0 || line.byteSize > 255 || line.stopBits < 0 || line.stopBits > 255) {
    return false;
  }
  DCB old;
  if (!ReadDcb(device->handle, &old)) return false;
  DCB dcb = old;
  dcb.BaudRate = static_cast<DWORD>(line.baudRate);
  dcb.Parity = static_cast<BYTE>(line.parity);
  dcb.ByteSize = static_cast<BYTE>(line.byteSize);
  dcb.StopBits = static_cast<BYTE>(line.stopBits);
  dcb.fBinary = 1;
  // A rejected DCB may be half applied, and a rate the device lacks may be swapped for another
  // with success reported: either way the old settings go back and the change fails.
  DCB taken;
  if (SetCommState(device->handle, &dcb) == 0 || !ReadDcb(device->handle, &taken) ||
      taken.BaudRate != dcb.BaudRate) {
    SetCommState(device->handle, &old);
    return false;
  }
  // Slower characters need a longer write time-out; a failure here leaves the old one.
  if (device->timeoutsSet.load()) ApplyTimeouts(device, LineOf(dcb));
  return true;
}

bool SetTimeouts(DeviceHandle device) {
  if (device == nullptr) return false;
  DCB dcb;
  if (!ReadDcb(device->handle, &dcb)) return false;
  device->timeoutsSet.store(true);
  return ApplyTimeouts(device, LineOf(dcb));
}

bool Purge(DeviceHandle device, bool rx, bool tx) {
  if (device == nullptr) return false;
  const DWORD flags = (rx ? PURGE_RXCLEAR : 0u) | (tx ? PURGE_TXCLEAR : 0u);
  if (flags == 0) return true;
  return PurgeComm(device->handle, flags) != 0;
}

bool ClearError(DeviceHandle device, DeviceStatus* status) {
  if (device == nullptr || status == nullptr) return false;
  DWORD errors = 0;
  COMSTAT stat{};
  if (ClearCommError(device->handle, &errors, &stat) == 0) return false;
  status->inQueue = stat.cbInQue;
  status->outQueue = stat.cbOutQue;
  // A write the OS still holds as a request, or the rest of one cut short, may not show in its
  // queue count; it is unsent all the same, and the caller must not start another write first.
  if (!WriteFinished(device)) status->outQueue = std::max<DWORD>(stat.cbOutQue, 1);
  return true;
}

int Read(DeviceHandle device, std::uint8_t* buffer, int maxCount) {
  if (device == nullptr || buffer == nullptr || maxCount < 0) return -1;
  if (maxCount == 0) return 0;

  if (device->kind == DeviceKind::Direct) {
    DWORD got = 0;
    if (ReadFile(device->handle, buffer, static_cast<DWORD>(maxCount), &got, nullptr) == 0) {
      return -1;
    }
    return static_cast<int>(got);
  }

  // An overlapped read asked for more than is waiting may go pending despite the time-outs;
  // asking only for what the OS holds keeps it from waiting for bytes still to come.
  DWORD errors = 0;
  COMSTAT stat{};
  if (ClearCommError(device->handle, &errors, &stat) == 0) return -1;
  const DWORD want = std::min({static_cast<DWORD>(maxCount), stat.cbInQue, kReadChunk});
  if (want == 0) return 0;

  DWORD got = 0;
  int result;
  if (ReadFile(device->handle, device->readBuffer, want, &got, &device->readRequest) != 0) {
    result = static_cast<int>(got);
  } else if (GetLastError() == ERROR_IO_PENDING) {
    result = FinishRequest(device->handle, &device->readRequest, kReadCompleteMs);
  } else {
    return -1;
  }
  if (result > 0) std::memcpy(buffer, device->readBuffer, static_cast<std::size_t>(result));
  return result;
}

int Write(DeviceHandle device, const std::uint8_t* data, int count) {
  if (device == nullptr || data == nullptr || count < 0) return -1;
  if (count == 0) return 0;

  if (device->kind == DeviceKind::Direct) {
    DWORD written = 0;
    if (WriteFile(device->handle, data, static_cast<DWORD>(count), &written, nullptr) == 0) {
      return -1;
    }
    return static_cast<int>(written);
  }

  // One write at a time: the bytes stay with the caller until the last one has all gone.
  if (!WriteFinished(device)) return 0;

  const DWORD length = static_cast<DWORD>(count);
  if (length > device->writeCapacity) {
    auto* larger = new (std::nothrow) std::uint8_t[length];
    if (larger == nullptr) return 0;
    delete[] device->writeCopy;
    device->writeCopy = larger;
    device->writeCapacity = length;
  }
  std::memcpy(device->writeCopy, data, length);

  DWORD written = 0;
  if (WriteFile(device->handle, device->writeCopy, length, &written, &device->writeRequest) != 0) {
    // Done at once: what it did not send is still the caller's.
    return static_cast<int>(written);
  }
  if (GetLastError() != ERROR_IO_PENDING) return -1;
  // The OS sends from the copy; the caller's buffer is free again.
  device->writeSent = 0;
  device->writeLeft = length;
  device->writePending = true;
  return count;
}

bool WaitInput(DeviceHandle device, int timeoutMs) {
  if (device == nullptr) return false;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
  for (;;) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (ClearCommError(device->handle, &errors, &stat) == 0) return false;
    if (stat.cbInQue > 0) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kInputPollMs)));
  }
}

bool SetBreak(DeviceHandle device, bool on) {
  if (device == nullptr) return false;
  return (on ? SetCommBreak(device->handle) : ClearCommBreak(device->handle)) != 0;
}

bool CloseDevice(DeviceHandle device) {
  if (device == nullptr) return false;
  if (device->writeLeft > 0) {
    // What the copy holds was reported taken: it gets a bounded time to go, request after
    // request while they make progress. A request still in flight uses writeCopy and
    // writeRequest, so it is finished or cancelled before they are freed.
    const std::uint64_t due =
        static_cast<std::uint64_t>(device->writeLeft) * device->writeTimeoutPerByteMs.load();
    const ULONGLONG deadline = GetTickCount64() + std::min<std::uint64_t>(due, kCloseWriteWaitMs);
    for (;;) {
      if (!device->writePending) {
        const DWORD before = device->writeLeft;
        SendRest(device);
        if (!device->writePending) {
          // Done at once: all gone, failed, or short. Short goes round again only while it
          // moves bytes and time is left.
          const bool moving = device->writeLeft != 0 && device->writeLeft != before;
          if (!moving || GetTickCount64() >= deadline) break;
          continue;
        }
      }
      const ULONGLONG now = GetTickCount64();
      const DWORD waitMs = static_cast<DWORD>(now < deadline ? deadline - now : 0);
      const int done = FinishRequest(device->handle, &device->writeRequest, waitMs);
      CollectWrite(device, done >= 0, done >= 0 ? static_cast<DWORD>(done) : 0);
      if (device->writeLeft == 0 || done <= 0 || GetTickCount64() >= deadline) break;
    }
  }
  if (CloseHandle(device->handle) == 0) return false;
  Unclaim(device);
  CloseEvents(device);
  delete[] device->writeCopy;
  delete device;
  return true;
}

}  // namespace serial_platform
