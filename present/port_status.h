// What the chosen COM port is on this machine, for the windows' status line while no run is
// going: where the port map puts it and, where the system tells, whose device it is. Both
// windows (Qt and Win32) show this one text.
#pragma once

#include <string>

#include "serial/port_info.h"

namespace tavrel::present {

namespace window_status {

// "COM 3 → /dev/ttyUSB0 (link ~/.config/tavrel/ports/com3): FTDI FT232R USB UART": the port
// map's description of COM comNumber, then the maker and product of the device present there,
// where the system names either. root: the device tree, as tavrel::serial::PortInfoOf reads it.
std::string ChosenPort(int comNumber, const std::string& root = tavrel::serial::kThisMachine);

// A device's maker and product in a few words, "FTDI FT232R USB UART", without the maker where
// the product already begins with it ("Arduino Uno", not "Arduino Arduino Uno"); either alone
// where only one is known; empty where neither is. Control characters replaced.
std::string MakerAndProduct(const tavrel::serial::PortInfo& device);

}  // namespace window_status

}  // namespace tavrel::present
