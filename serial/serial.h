// Serial port library: a table of 40 ports, each open in direct mode (bytes move on the
// caller's thread) or buffered mode (an I/O thread per port fills a receive ring and drains a
// transmit buffer). Plain functions over module-level tables; every failure is a false
// result (or -1 for the queue counts).
#pragma once

#include <cstdint>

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
