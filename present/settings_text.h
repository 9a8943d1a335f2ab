// A combination of the settings tables in words, in the two forms the program shows: the
// window's phrase in the tables' own order, and the command line's short form in the order
// people write line settings (rate, data bits, parity, stop bits).
#pragma once

#include <string>

#include "detector/settings_tables.h"

// "9600 baud, None, 8, 1". Empty for settings outside the tables (kNothingFound).
namespace tavrel::present {

std::string SettingsPhrase(const detector::LineSettings& settings);

// "9600 8 None 1". Empty for settings outside the tables (kNothingFound).
std::string SettingsText(const detector::LineSettings& settings);

// "COM 3": a port as the windows and the messages name it.
std::string PortName(int port);

}  // namespace tavrel::present
