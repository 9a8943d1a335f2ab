// A tap on one port of the serial library: it sees every byte as the library hands it to the
// device and as it takes it from the device, with the line-error flag of each received byte,
// and every change of the line's state (open, settings, purge, loss, close). For a wire trace.
//
// The calls come from the port's I/O thread (bytes of a buffered port) and from the threads
// that call the library (everything else), at the same time when they will: a tap must be
// thread-safe, quick (it is called with the port's lock held), and must not call back into the
// serial library. A port without a tap pays one atomic load per event and nothing more.
#pragma once

#include <cstdint>

#include "serial/serial.h"

// Line settings as the library was asked for them: parity 0 none, 1 odd, 2 even; stop bits as
// a count, 1 or 2.
namespace tavrel::serial {

struct SerialTapLine {
  std::int32_t baudRate = 0;
  std::int32_t parity = 0;
  std::int32_t dataBits = 8;
  std::int32_t stopBits = 1;
};

class SerialTap {
 public:
  // The port has opened at these settings.
  virtual void OnOpened(PortNumber /*port*/, const SerialTapLine& /*line*/) {}
  // The open port took new settings.
  virtual void OnLineSet(PortNumber /*port*/, const SerialTapLine& /*line*/) {}
  // count bytes were handed to the device (they leave the wire from now on, one character
  // time each).
  virtual void OnSent(PortNumber /*port*/, const std::uint8_t* /*bytes*/, int /*count*/) {}
  // count bytes were taken from the device; errors[k] is 1 for a byte that arrived with a
  // parity or framing error or in a break, as far as the device reports such errors.
  virtual void OnReceived(PortNumber /*port*/, const std::uint8_t* /*bytes*/,
                          const std::uint8_t* /*errors*/, int /*count*/) {}
  // Received (rx) or queued (tx) data was discarded.
  virtual void OnPurged(PortNumber /*port*/, bool /*rx*/, bool /*tx*/) {}
  // The device failed for good while open.
  virtual void OnLost(PortNumber /*port*/) {}
  virtual void OnClosed(PortNumber /*port*/) {}

 protected:
  ~SerialTap() = default;
};

// Puts tap on the port (nullptr takes it off); the tap stays across opens and closes. Once this
// returns, no call to the tap it replaced is running or will come.
void SerialSetTap(PortNumber port, SerialTap* tap);

}  // namespace tavrel::serial
