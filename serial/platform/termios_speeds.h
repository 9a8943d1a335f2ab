// The termios speed constants and the baud rates they stand for, in one table for every POSIX
// user (the platform file and the simulator): Linux codes its rates (B9600 is not 9600), so the
// two must be translated, and two copies of the table would drift apart.
#pragma once

#include <termios.h>

#include <cstdint>
#include <span>

namespace tavrel::serial::platform::termios_speed {

struct SpeedEntry {
  std::int32_t baud;
  speed_t speed;
};

// Ascending by baud rate. The two fastest are not defined everywhere (macOS lacks them).
inline constexpr SpeedEntry kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

inline constexpr std::span<const SpeedEntry> AllSpeeds() { return kSpeeds; }

// The termios constant for a baud rate; false when the OS has none. 0 has none on purpose: B0
// hangs the line up instead of setting a rate.
inline bool SpeedFromBaud(std::int32_t baud, speed_t* speed) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.baud == baud) {
      *speed = e.speed;
      return true;
    }
  }
  return false;
}

// The baud rate a termios constant stands for; -1 for B0 and for constants not in the table.
inline std::int32_t BaudFromSpeed(speed_t speed) {
  for (const SpeedEntry& e : kSpeeds) {
    if (e.speed == speed) return e.baud;
  }
  return -1;
}

}  // namespace tavrel::serial::platform::termios_speed
