// Serial platform layer on the Win32 communications API.
//
// Buffered devices are opened for overlapped I/O and used by the port's I/O thread; direct
// devices are synchronous and used on the caller's thread. An overlapped request writes into
// its buffer until it completes, so no request is ever left running on memory that the caller
// owns: reads go through the device's own buffer and are completed or cancelled before Read
// returns, and writes send the device's own copy of the bytes.
//
// A write request that its time-out cuts short leaves the rest of the copy owed to the line.
// Only Write sends it (the library calls Write under the port's lock, so nothing leaves during
// a purge, a break or a change of settings); ClearError only takes the outcome of a request
// that has completed and says that part of a write is still to go.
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
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "serial/platform/device.h"
#include "serial/platform/os_device.h"
#include "serial/platform/serial_platform.h"

namespace tavrel::serial::platform {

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
// The bits of ClearCommError's word that say a received byte is not what was sent, or that
// bytes were lost before the next one.
constexpr DWORD kLineErrors = CE_RXPARITY | CE_FRAME | CE_BREAK | CE_OVERRUN | CE_RXOVER;

}  // namespace

// A COM device through the Win32 communications API. Its operations, defined at the end of this
// file, work through the helpers below, which take the device as their first argument.
struct Win32Device final : Device {
  Failure LastFailure() override;
  bool SetupQueues(std::int32_t inSize, std::int32_t outSize) override;
  bool GetLine(DeviceLine* line) override;
  bool SetLine(const DeviceLine& line) override;
  bool SetTimeouts() override;
  bool Purge(bool rx, bool tx) override;
  bool ClearError(DeviceStatus* status) override;
  int Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors) override;
  int InputLatencyMs() override;
  int Write(const std::uint8_t* data, int count) override;
  bool WaitInput(int timeoutMs) override;
  bool SetBreak(bool on) override;
  bool Close() override;

  HANDLE handle = INVALID_HANDLE_VALUE;
  DeviceKind kind = DeviceKind::Direct;
  std::string name;  // what a failure names: the port name as given, or the device in its place
  // Named object whose existence marks the device as taken by this process.
  HANDLE claim = nullptr;

  // Overlapped records of a buffered device, each with its own manual-reset event.
  OVERLAPPED readRequest{};
  OVERLAPPED writeRequest{};

  // The overlapped read's target: never the caller's memory.
  std::uint8_t readBuffer[kReadChunk]{};

  // The bytes Write took that have not gone yet: writeLeft of them from writeSent on. A request
  // in flight (writePending) sends from there, so they stay put until it completes. Under
  // writeLock: the I/O thread collects outcomes in ClearError and starts requests in Write,
  // while a purge on the caller's thread discards what is owed.
  std::mutex writeLock;
  std::uint8_t* writeCopy = nullptr;
  DWORD writeCapacity = 0;
  DWORD writeSent = 0;
  DWORD writeLeft = 0;
  bool writePending = false;
  // A request failed after Write had reported its bytes taken; the next Write says so.
  bool writeFailed = false;

  win32::LineErrorLatch lineErrors;

  // Whether SetTimeouts has run: from then on, a change of line settings recomputes the write
  // time-out. Written before the I/O thread starts, read on the caller's thread.
  std::atomic<bool> timeoutsSet{false};
  std::atomic<std::uint32_t> writeTimeoutPerByteMs{kMinWriteTimeoutPerByteMs};

  // The last failed call (either thread may make one), and whether the device failed for good.
  std::mutex failureLock;
  Failure failure;
  std::atomic<bool> gone{false};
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

void* NativeHandle(DeviceHandle device) {
  const auto* com = dynamic_cast<const Win32Device*>(device);
  return com == nullptr ? nullptr : com->handle;
}

void LineErrorLatch::Note(std::uint32_t commErrors) {
  if ((commErrors & kLineErrors) != 0) seen_.store(true);
}

void LineErrorLatch::Mark(std::uint8_t* errors, int taken, std::uint32_t queued) {
  if (taken <= 0) return;  // lost bytes mark the next byte, which has yet to come
  const bool latched = seen_.load();
  if (errors != nullptr) std::memset(errors, latched ? 1 : 0, static_cast<std::size_t>(taken));
  if (latched && static_cast<std::uint32_t>(taken) >= queued) seen_.store(false);
}

}  // namespace win32

namespace {

FailureKind KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return FailureKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_ALREADY_EXISTS:  // the port's claim is held (see Claim)
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return FailureKind::Busy;
    case ERROR_INVALID_PARAMETER:
      return FailureKind::Unsupported;
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
      return FailureKind::Gone;
    // Network ports: Winsock's codes, and getaddrinfo's, which are Winsock's too.
    case WSAECONNREFUSED:
      return FailureKind::Refused;
    case WSAETIMEDOUT:
      return FailureKind::TimedOut;
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
    case WSATRY_AGAIN:    // no resolver answered: for the user, the host cannot be found now
    case WSANO_RECOVERY:  // the resolver failed for good
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAEADDRNOTAVAIL:
      return FailureKind::NotFound;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
      return FailureKind::Gone;
    case WSAEACCES:
      return FailureKind::NoAccess;
    default:
      return FailureKind::Other;
  }
}

}  // namespace

std::string win32::SystemText(std::uint32_t code) {
  char buffer[512];
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, std::min<DWORD>(length, sizeof buffer));
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

// The one place where a Windows or Winsock error code becomes a Failure.
Failure win32::FailureOf(std::uint32_t code, const std::string& device) {
  Failure failure;
  failure.kind = KindOf(code);
  failure.code = static_cast<int>(code);
  failure.device = device;
  if (code == ERROR_ALREADY_EXISTS) {
    failure.text = "The port is already open, in this program or in another";
  } else {
    failure.text = win32::SystemText(code);
    // Windows answers a second opener of a COM port with "access denied".
    if (code == ERROR_ACCESS_DENIED) failure.text += " (another program probably has the port)";
  }
  return failure;
}

namespace {

using win32::FailureOf;

// Notes why a call on the device failed; a failure of kind Gone marks the device failed for
// good. Returns false, for the caller to return.
bool Fail(Win32Device* device, Failure failure) {
  if (failure.kind == FailureKind::Gone) device->gone.store(true);
  failure.device = device->name;
  std::lock_guard<std::mutex> guard(device->failureLock);
  device->failure = std::move(failure);
  return false;
}

bool FailWith(Win32Device* device, DWORD code) {
  return Fail(device, FailureOf(code, device->name));
}

bool FailLast(Win32Device* device) { return FailWith(device, GetLastError()); }

// A device that has failed for good (unplugged, hung up) fails every call at once; its
// LastFailure keeps saying why.
bool Gone(const Win32Device* device) { return device->gone.load(); }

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

// Takes the port for this device. ERROR_SUCCESS, else why not: ERROR_ALREADY_EXISTS when
// another open holds it (here or in another process of the session).
DWORD Claim(Win32Device* device, const char* portName) {
  const std::string name = ClaimName(portName);
  SetLastError(ERROR_SUCCESS);
  device->claim = CreateMutexA(nullptr, FALSE, name.c_str());
  if (device->claim == nullptr) {
    const DWORD code = GetLastError();
    return code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(device->claim);
    device->claim = nullptr;
    return ERROR_ALREADY_EXISTS;
  }
  return ERROR_SUCCESS;
}

void Unclaim(Win32Device* device) {
  if (device->claim != nullptr) CloseHandle(device->claim);
  device->claim = nullptr;
}

void CloseEvents(Win32Device* device) {
  if (device->readRequest.hEvent != nullptr) CloseHandle(device->readRequest.hEvent);
  if (device->writeRequest.hEvent != nullptr) CloseHandle(device->writeRequest.hEvent);
  device->readRequest.hEvent = nullptr;
  device->writeRequest.hEvent = nullptr;
}

// Undoes a partial open.
void Discard(Win32Device* device) {
  if (device->handle != INVALID_HANDLE_VALUE) CloseHandle(device->handle);
  Unclaim(device);
  CloseEvents(device);
  delete device;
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

// Whether a request's error only says that it ended early: cancelled, or stopped by its
// time-out (Wine reports a time-out that moved nothing as a failure, not as a count of 0).
bool EndedEarly(DWORD error) { return error == ERROR_OPERATION_ABORTED || error == ERROR_TIMEOUT; }

// Ends an overlapped request that went pending: waits up to waitMs for it, then cancels it and
// waits for the cancellation, so that the OS is done with the request's buffer on return.
// Returns the bytes it moved, or -1 with *error set when it failed for another reason than
// ending early.
int FinishRequest(HANDLE handle, OVERLAPPED* request, DWORD waitMs, DWORD* error) {
  DWORD done = 0;
  if (WaitForSingleObject(request->hEvent, waitMs) == WAIT_OBJECT_0) {
    if (GetOverlappedResult(handle, request, &done, FALSE)) return static_cast<int>(done);
  } else {
    CancelIoEx(handle, request);
    if (GetOverlappedResult(handle, request, &done, TRUE)) return static_cast<int>(done);
  }
  *error = GetLastError();
  return EndedEarly(*error) ? static_cast<int>(done) : -1;
}

// The write state below is the device's writeLock's.

// Counts `count` bytes of the copy as gone.
void CopySent(Win32Device* device, DWORD count) {
  const DWORD sent = std::min(count, device->writeLeft);
  device->writeSent += sent;
  device->writeLeft -= sent;
}

// What the copy still holds will not be sent.
void DropCopy(Win32Device* device) {
  device->writeSent = 0;
  device->writeLeft = 0;
}

// A request has completed, having moved `done` bytes; error is ERROR_SUCCESS or why it ended.
// A request cut short by its time-out keeps the rest in the copy; one that failed loses it,
// and the next Write reports the failure.
void WriteEnded(Win32Device* device, DWORD done, DWORD error) {
  device->writePending = false;
  if (error == ERROR_SUCCESS || EndedEarly(error)) {
    CopySent(device, done);
    return;
  }
  DropCopy(device);
  device->writeFailed = true;
  FailWith(device, error);
}

// Takes the outcome of the request in flight if it has completed; never starts one.
void CollectWrite(Win32Device* device) {
  if (!device->writePending) return;
  DWORD done = 0;
  if (GetOverlappedResult(device->handle, &device->writeRequest, &done, FALSE) != 0) {
    WriteEnded(device, done, ERROR_SUCCESS);
    return;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_IO_INCOMPLETE) WriteEnded(device, done, error);
}

// Starts a request for what is left of the copy. A request that completes at once may still be
// short; the rest then waits for the next Write. False when the device refused it.
bool SendRest(Win32Device* device) {
  DWORD written = 0;
  if (WriteFile(device->handle, device->writeCopy + device->writeSent, device->writeLeft, &written,
                &device->writeRequest) != 0) {
    CopySent(device, written);
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    device->writePending = true;
    return true;
  }
  if (EndedEarly(error)) return true;
  DropCopy(device);
  return FailWith(device, error);
}

// Gives a request still in flight a bounded time to complete, then cancels it, so that the
// copy and the request record are the device's own again.
void EndWriteInFlight(Win32Device* device, DWORD waitMs) {
  if (!device->writePending) return;
  DWORD error = ERROR_SUCCESS;
  const int done = FinishRequest(device->handle, &device->writeRequest, waitMs, &error);
  WriteEnded(device, done >= 0 ? static_cast<DWORD>(done) : 0, done >= 0 ? ERROR_SUCCESS : error);
}

bool ApplyTimeouts(Win32Device* device, const DeviceLine& line) {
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

// SetLine's failure for settings the device did not take (code: the OS's error, or 0 when the
// settings read back differ). A device that has gone says so instead.
bool RefuseLine(Win32Device* device, DWORD code) {
  if (code != ERROR_SUCCESS && KindOf(code) == FailureKind::Gone) return FailWith(device, code);
  return Fail(device, {FailureKind::Unsupported, static_cast<int>(code),
                       "The device cannot take these line settings", ""});
}

// Opens a serial device: `path` is what CreateFileA opens, `shown` what failures name.
Device* OpenComDevice(const std::string& path, const std::string& shown, DeviceKind kind,
                      Failure* failed) {
  auto fail = [&shown, failed](Failure failure) -> Device* {
    failure.device = shown;
    *failed = std::move(failure);
    return nullptr;
  };
  auto* device = new (std::nothrow) Win32Device;
  if (device == nullptr) return fail(FailureOf(ERROR_NOT_ENOUGH_MEMORY, shown));
  device->kind = kind;
  device->name = shown;

  const bool buffered = kind == DeviceKind::Buffered;
  if (buffered) {
    device->readRequest.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    device->writeRequest.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (device->readRequest.hEvent == nullptr || device->writeRequest.hEvent == nullptr) {
      const DWORD code = GetLastError();
      Discard(device);
      return fail(FailureOf(code, shown));
    }
  }

  const DWORD claimed = Claim(device, path.c_str());
  if (claimed != ERROR_SUCCESS) {
    Discard(device);
    return fail(FailureOf(claimed, shown));
  }
  device->handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, buffered ? FILE_FLAG_OVERLAPPED : 0, nullptr);
  if (device->handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    Discard(device);
    return fail(FailureOf(code, shown));
  }
  // A port whose device is missing can still open (Wine gives a handle on which every
  // communications call fails); only a handle that has line settings is a serial device.
  DCB dcb;
  if (!ReadDcb(device->handle, &dcb)) {
    const DWORD code = GetLastError();
    Discard(device);
    Failure failure = FailureOf(code, shown);
    failure.kind = FailureKind::NotFound;
    failure.text = "No serial device answers on this port (" + failure.text + ")";
    return fail(std::move(failure));
  }
  return device;
}

}  // namespace

Failure os::NoComPort(const char* portName) {
  const std::string name = portName == nullptr ? std::string() : std::string(portName);
  if (name.empty()) return {FailureKind::NotFound, 0, "No port name was given", ""};
  return {FailureKind::NotFound, 0, "The port name names no COM port", name};
}

Device* os::OpenSerial(const std::string& devicePath, const char* portName, bool namedInPlace,
                       DeviceKind kind, Failure* failure) {
  // The port's own device (\\.\COMn) keeps the name it was asked by; a device put in its place
  // is named as itself.
  return OpenComDevice(devicePath, namedInPlace ? devicePath : std::string(portName), kind,
                       failure);
}

Failure Win32Device::LastFailure() {
  std::lock_guard<std::mutex> guard(failureLock);
  return failure;
}

bool Win32Device::SetupQueues(std::int32_t inSize, std::int32_t outSize) {
  Win32Device* const device = this;
  if (Gone(device)) return false;
  if (inSize < 0 || outSize < 0) {
    return Fail(device, {FailureKind::Unsupported, 0, "A queue size cannot be negative", ""});
  }
  if (SetupComm(device->handle, static_cast<DWORD>(inSize), static_cast<DWORD>(outSize)) == 0) {
    return FailLast(device);
  }
  return true;
}

bool Win32Device::GetLine(DeviceLine* line) {
  Win32Device* const device = this;
  if (line == nullptr) return false;
  if (Gone(device)) return false;
  DCB dcb;
  if (!ReadDcb(device->handle, &dcb)) return FailLast(device);
  *line = LineOf(dcb);
  return true;
}

bool Win32Device::SetLine(const DeviceLine& line) {
  Win32Device* const device = this;
  if (Gone(device)) return false;
  // A rate of 0 moves no data; a driver that took it would hang up the line instead.
  if (line.baudRate <= 0 || line.parity < 0 || line.parity > 255 || line.byteSize < 0 ||
      line.byteSize > 255 || line.stopBits < 0 || line.stopBits > 255) {
    return RefuseLine(device, ERROR_SUCCESS);
  }
  DCB old;
  if (!ReadDcb(device->handle, &old)) return FailLast(device);
  DCB dcb = old;
  dcb.BaudRate = static_cast<DWORD>(line.baudRate);
  dcb.Parity = static_cast<BYTE>(line.parity);
  dcb.ByteSize = static_cast<BYTE>(line.byteSize);
  dcb.StopBits = static_cast<BYTE>(line.stopBits);
  dcb.fBinary = TRUE;
  // A byte that arrives with a line error is delivered as it came and flagged through
  // ClearCommError's word (see LineErrorLatch): not replaced by an error character, and reading
  // does not stop until the error is cleared. Null bytes are data too.
  dcb.fParity = TRUE;
  dcb.fErrorChar = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fNull = FALSE;
  // The probe protocol uses no flow control, but a port keeps the DCB the last program left:
  // output held until CTS or DSR rises on a line nobody drives, input ignored without DSR, or an
  // XOFF read from garbage at a wrong rate (or a reply's byte taken as one) would stall the scan
  // or eat bytes. So every configure turns them off, with DTR and RTS on as Windows puts them at
  // open (no handshake on either); the rest of the DCB stays as it was.
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  // A rejected DCB may be half applied, and a rate the device lacks may be swapped for another
  // with success reported: either way the old settings go back and the change fails.
  if (SetCommState(device->handle, &dcb) == 0) {
    const DWORD code = GetLastError();
    SetCommState(device->handle, &old);
    return RefuseLine(device, code);
  }
  DCB taken;
  if (!ReadDcb(device->handle, &taken)) {
    const DWORD code = GetLastError();
    SetCommState(device->handle, &old);
    return FailWith(device, code);
  }
  if (taken.BaudRate != dcb.BaudRate) {
    SetCommState(device->handle, &old);
    return RefuseLine(device, ERROR_SUCCESS);
  }
  // Slower characters need a longer write time-out; a failure here leaves the old one.
  if (device->timeoutsSet.load()) ApplyTimeouts(device, LineOf(dcb));
  return true;
}

bool Win32Device::SetTimeouts() {
  Win32Device* const device = this;
  if (Gone(device)) return false;
  DCB dcb;
  if (!ReadDcb(device->handle, &dcb)) return FailLast(device);
  device->timeoutsSet.store(true);
  if (!ApplyTimeouts(device, LineOf(dcb))) return FailLast(device);
  return true;
}

bool Win32Device::Purge(bool rx, bool tx) {
  Win32Device* const device = this;
  if (Gone(device)) return false;
  const DWORD flags = (rx ? PURGE_RXCLEAR : 0u) | (tx ? PURGE_TXCLEAR : 0u);
  if (flags == 0) return true;
  std::unique_lock<std::mutex> writeGuard(device->writeLock, std::defer_lock);
  if (tx) {
    // What is still owed of an earlier write goes with the OS's queue, a request in flight
    // included: nothing of it may leave after the purge.
    writeGuard.lock();
    EndWriteInFlight(device, 0);
    DropCopy(device);
  }
  if (PurgeComm(device->handle, flags) == 0) return FailLast(device);
  if (rx) {
    // The error word may still tell of bytes just discarded; it must not mark the next ones.
    DWORD errors = 0;
    COMSTAT stat{};
    ClearCommError(device->handle, &errors, &stat);
    device->lineErrors.Clear();
  }
  return true;
}

bool Win32Device::ClearError(DeviceStatus* status) {
  Win32Device* const device = this;
  if (status == nullptr) return false;
  if (Gone(device)) return false;
  DWORD errors = 0;
  COMSTAT stat{};
  if (ClearCommError(device->handle, &errors, &stat) == 0) return FailLast(device);
  device->lineErrors.Note(errors);
  bool unfinished;
  {
    std::lock_guard<std::mutex> guard(device->writeLock);
    CollectWrite(device);
    unfinished = device->writeLeft > 0;
  }
  if (Gone(device)) return false;
  status->inQueue = stat.cbInQue;
  status->outQueue = stat.cbOutQue;
  status->writeUnfinished = unfinished;
  return true;
}

int Win32Device::Read(std::uint8_t* buffer, int maxCount, std::uint8_t* errors) {
  Win32Device* const device = this;
  if (buffer == nullptr || maxCount < 0) return -1;
  if (Gone(device)) return -1;
  if (maxCount == 0) return 0;

  // Only what the OS reports waiting is asked for: the error word that comes with the count
  // speaks of those bytes, and an overlapped read asked for more may go pending despite the
  // time-outs, waiting for bytes still to come.
  DWORD commErrors = 0;
  COMSTAT stat{};
  if (ClearCommError(device->handle, &commErrors, &stat) == 0) {
    FailLast(device);
    return -1;
  }
  device->lineErrors.Note(commErrors);
  const DWORD want = std::min({static_cast<DWORD>(maxCount), stat.cbInQue, kReadChunk});
  if (want == 0) return 0;

  int got;
  if (device->kind == DeviceKind::Direct) {
    DWORD done = 0;
    if (ReadFile(device->handle, buffer, want, &done, nullptr) == 0) {
      FailLast(device);
      return -1;
    }
    got = static_cast<int>(done);
  } else {
    DWORD done = 0;
    if (ReadFile(device->handle, device->readBuffer, want, &done, &device->readRequest) != 0) {
      got = static_cast<int>(done);
    } else {
      DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        got = FinishRequest(device->handle, &device->readRequest, kReadCompleteMs, &error);
      } else {
        got = -1;
      }
      if (got < 0) {
        FailWith(device, error);
        return -1;
      }
    }
    if (got > 0) std::memcpy(buffer, device->readBuffer, static_cast<std::size_t>(got));
  }
  device->lineErrors.Mark(errors, got, stat.cbInQue);
  return got;
}

int Win32Device::InputLatencyMs() {
  // A USB serial adapter holds received bytes until its latency timer runs out (16 ms by
  // default on the common ones) before it passes them on; a UART's FIFO time-out is far
  // shorter. Windows does not say which one is behind a COM port, so the longer one holds.
  return 20;
}

int Win32Device::Write(const std::uint8_t* data, int count) {
  Win32Device* const device = this;
  if (count < 0 || (count > 0 && data == nullptr)) return -1;
  if (Gone(device)) return -1;

  if (device->kind == DeviceKind::Direct) {
    if (count == 0) return 0;
    DWORD written = 0;
    if (WriteFile(device->handle, data, static_cast<DWORD>(count), &written, nullptr) == 0) {
      const DWORD error = GetLastError();
      if (error == ERROR_TIMEOUT) return 0;  // the line took nothing in the time given
      FailWith(device, error);
      return -1;
    }
    return static_cast<int>(written);
  }

  std::lock_guard<std::mutex> guard(device->writeLock);
  CollectWrite(device);
  if (device->writeFailed) {
    device->writeFailed = false;
    return -1;
  }
  // One request in flight at a time, and what is owed of the last write goes first: newer
  // bytes stay with the caller until it has all gone.
  if (device->writePending) return 0;
  if (device->writeLeft > 0) {
    if (!SendRest(device)) return -1;
    if (device->writeLeft > 0) return 0;
  }
  if (count == 0) return 0;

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
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    // The OS sends from the copy; the caller's buffer is free again.
    device->writeSent = 0;
    device->writeLeft = length;
    device->writePending = true;
    return count;
  }
  if (EndedEarly(error)) return 0;
  FailWith(device, error);
  return -1;
}

bool Win32Device::WaitInput(int timeoutMs) {
  Win32Device* const device = this;
  if (Gone(device)) return false;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
  for (;;) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (ClearCommError(device->handle, &errors, &stat) == 0) return FailLast(device);
    device->lineErrors.Note(errors);
    if (stat.cbInQue > 0) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kInputPollMs)));
  }
}

bool Win32Device::SetBreak(bool on) {
  Win32Device* const device = this;
  if (Gone(device)) return false;
  if ((on ? SetCommBreak(device->handle) : ClearCommBreak(device->handle)) == 0) {
    return FailLast(device);
  }
  return true;
}

bool Win32Device::Close() {
  Win32Device* const device = this;
  {
    std::lock_guard<std::mutex> guard(device->writeLock);
    CollectWrite(device);
    if (device->writeLeft > 0 && !Gone(device)) {
      // What the copy holds was reported taken: it gets a bounded time to go, request after
      // request while they make progress.
      const std::uint64_t due =
          static_cast<std::uint64_t>(device->writeLeft) * device->writeTimeoutPerByteMs.load();
      const ULONGLONG deadline = GetTickCount64() + std::min<std::uint64_t>(due, kCloseWriteWaitMs);
      for (;;) {
        if (!device->writePending) {
          const DWORD before = device->writeLeft;
          if (!SendRest(device)) break;
          if (!device->writePending) {
            // Done at once: all gone or short. Short goes round again only while it moves
            // bytes and time is left.
            const bool moving = device->writeLeft != 0 && device->writeLeft != before;
            if (!moving || GetTickCount64() >= deadline) break;
            continue;
          }
        }
        const DWORD before = device->writeLeft;
        const ULONGLONG now = GetTickCount64();
        EndWriteInFlight(device, static_cast<DWORD>(now < deadline ? deadline - now : 0));
        const bool moved = device->writeLeft != before;
        if (device->writeLeft == 0 || !moved || Gone(device) || GetTickCount64() >= deadline) {
          break;
        }
      }
    }
    // A request still in flight uses writeCopy and writeRequest: it is ended before they go.
    EndWriteInFlight(device, 0);
  }
  if (CloseHandle(device->handle) == 0) return FailLast(device);
  Unclaim(device);
  CloseEvents(device);
  delete[] device->writeCopy;
  device->writeCopy = nullptr;
  return true;
}

}  // namespace tavrel::serial::platform
