/*
 * Holds the line-setting tables that the scan walks through, and the texts that name each setting
 * on screen.
 */
#include "detector/settings_tables.h"

namespace tavrel::detector {

const std::int32_t BaudRateTable[kBaudCount] = {110,  300,  600,   1200, 2400,
                                                4800, 9600, 19200, 38400};
const std::uint8_t ParityCodeTable[kParityCount] = {0, 1, 2};
const std::int32_t DataBitsTable[kDataBitsCount] = {8};
const std::int32_t StopBitsTable[kStopBitsCount] = {1, 2};

// Baud texts take slots 0 to 8 in BaudRateTable order, then parity at 9, data bits at 12 and stop
// bits at 13, matching the header's text bases.
const char* const SettingTextTable[kSettingTextCount] = {"110",  "300",  "600",   "1200",  "2400",
                                                         "4800", "9600", "19200", "38400", "None",
                                                         "Odd",  "Even", "8",     "1",     "2"};

}  // namespace tavrel::detector
