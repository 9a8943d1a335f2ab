// Serial port library: a table of 40 ports, each open in direct mode (bytes move on the
// caller's thread) or buffered mode (an I/O thread per port fills a receive ring and drains a
// transmit buffer). Plain functions over module-level tables; every failure is a false
// result (or -1 for the queue counts).
#pragma once

#include <cstdint>
#include <functional>

#include "serial/platform/serial_failure.h"

namespace tavrel::serial {

using PortNumber = std::uint8_t;  // 1 to 40; the port index is the number minus 1
using PortMode = std::uint8_t;

inline constexpr PortMode kPortClosed = 255;
inline constexpr PortMode kPortDirect = 0;
inline constexpr PortMode kPortBuffered = 2;

inline constexpr int kPortCount = 40;
inline constexpr int kPortNameSlot = 10;

// Device names of the ports: "COM1" .. "COM9", "\\.\COM10" .. "\\.\COM39"; port 40 has none.
extern const char PortNames[kPortCount][kPortNameSlot];

// Range check of SerialOpen's and SerialConfigure's arguments: port 1..40, mode 0..2,
// size >= 0, baud rate 0..38400, parity 0..2, data bits 7..8, stop bits 0..2.
bool SerialValidate(std::int32_t port, std::int32_t mode, std::int32_t size, std::int32_t baudRate,
                    std::int32_t parity, std::int32_t dataBits, std::int32_t stopBits);

// Opens (closing first if open) the port in the given mode. Size is the receive ring and
// transmit buffer size in bytes (0: a 4096-byte ring and a transmit buffer that takes
// nothing). Parity 0 none, 1 odd, 2 even; stop bits 1 gives one, 0 and 2 give two.
bool SerialOpen(PortNumber port, std::int32_t mode, std::int32_t size, std::int32_t baudRate,
                std::int32_t parity, std::int32_t dataBits, std::int32_t stopBits);

// Changes the line settings of an open port, then purges received data and settles.
// Mode and size are only validated.
bool SerialConfigure(PortNumber port, std::int32_t mode, std::int32_t size, std::int32_t baudRate,
                     std::int32_t parity, std::int32_t dataBits, std::int32_t stopBits);

// Takes one received byte. Never waits on a buffered port.
bool SerialGetByte(PortNumber port, std::uint8_t* byte);

// Queues one byte for sending (buffered) or sends it (direct).
bool SerialPutByte(PortNumber port, std::uint8_t byte);

// Queues bytes as count SerialPutByte calls in a row would, but under one hold of the port's
// lock, so that the I/O thread hands them to the device together (a frame leaves in one write,
// never cut by a pass of the thread between two of its bytes). Bytes go in order until the
// transmit buffer is full; the rest are refused. Returns how many were taken (0 for a closed
// port).
std::int32_t SerialPutBytes(PortNumber port, const std::uint8_t* bytes, std::int32_t count);

// Discards received data in the OS and in the ring; holds the port for 30 ms.
bool SerialPurgeRx(PortNumber port);

// Holds the port for 20 ms without discarding anything.
void SerialTxSettle(PortNumber port);

bool SerialClose(PortNumber port);
bool SerialCloseAll();

// Holds the line in the break state for durationMs.
bool SerialSendBreak(PortNumber port, std::int16_t durationMs);

// Reports mode, baud rate, parity, data bits and the platform's stop-bits code
// (0 one, 1 one and a half, 2 two).
bool SerialGetSettings(PortNumber port, std::int32_t* mode, std::int32_t* baudRate,
                       std::int32_t* parity, std::int32_t* dataBits, std::int32_t* stopBits);

// Bytes waiting in the receive ring / transmit buffer; -1 for a closed port.
std::int32_t SerialRxCount(PortNumber port);
std::int32_t SerialTxCount(PortNumber port);

// The library's fixed holds, for callers that reckon how long their calls take: a receive purge
// holds the port this long, a settle this long, and an I/O thread in use passes this often.
inline constexpr int kSerialPurgeHoldMs = 30;
inline constexpr int kSerialSettleHoldMs = 20;
inline constexpr int kSerialActivePassMs = 10;

// Beyond the port table's own operations: what a caller needs to time its waits by the wire,
// to tell a clean byte from one that arrived with a line error, and to say why a port failed.

// Like SerialGetByte; *errored tells whether the byte arrived with a parity or framing error or
// in a break, as far as the device reports such errors (a direct port reports none).
bool SerialGetByteChecked(PortNumber port, std::uint8_t* byte, bool* errored);

// Wakes the port's I/O thread to hand what is queued to the device now instead of at its next
// pass. Does nothing on a closed or direct port, and nothing during the start delay.
void SerialFlushTx(PortNumber port);

// Counts the points at which the received stream of the port was cut: each open, each change of
// line settings, each receive purge. A reader that keeps part of a frame between reads (the
// packet link) drops it when the count has moved, so nothing received before such a point is
// joined to what comes after it. Read and changed on the caller's thread.
std::uint32_t SerialRxGeneration(PortNumber port);

// Milliseconds until every byte queued so far has left the wire, reckoned from the line's rate
// and character length (and never less than what the OS still reports queued): 0 when all has
// gone; -1 for a closed port.
std::int32_t SerialTxPendingMs(PortNumber port);

// Milliseconds since the last queued byte left the wire (reckoned as above), or since the port
// opened when nothing was sent; 0 while bytes are still going out; -1 for a closed port.
std::int32_t SerialTxIdleMs(PortNumber port);

// Milliseconds since the last received byte reached the receive ring, or since the port
// opened or was last purged; -1 for a closed port.
std::int32_t SerialRxIdleMs(PortNumber port);

// Milliseconds that a received byte may take, beyond its own wire time, to reach the receive
// ring: the device's latency plus the I/O thread's pass. -1 for a closed port.
std::int32_t SerialRxLatencyMs(PortNumber port);

// Discards what is queued for sending, in the transmit buffer and in the OS: nothing more goes
// out. False for a closed port or when the OS refuses.
bool SerialPurgeTx(PortNumber port);

// True once the port's device has failed for good while open (unplugged, hung up, network
// connection dropped); false for a healthy or a closed port.
bool SerialDeviceLost(PortNumber port);

// Why the last failed open or operation of the port failed (kind None when nothing has). Kept
// after a failed open, and after a close, until the next open of that port.
SerialFailure SerialLastFailure(PortNumber port);

// Lets the port's owner cut short the long waits of SerialOpen and SerialConfigure on this port
// (a network port's name lookup, connection and agreement, and its waits for the server's
// answers): they ask `aborted` every few milliseconds, on the calling thread, and give up once
// it returns true. An open given up fails; a settings change given up goes on unconfirmed. An
// empty function (the default) gives up nothing. `aborted` must stay callable until it is
// replaced.
void SerialSetAbortCheck(PortNumber port, std::function<bool()> aborted);

}  // namespace tavrel::serial
