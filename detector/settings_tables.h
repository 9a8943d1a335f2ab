// The line settings the scan steps through, in the order of the main window's lists, and the
// texts that name them on screen.
#pragma once

#include <cstdint>

namespace tavrel::detector {

inline constexpr int kBaudCount = 9;
inline constexpr int kParityCount = 3;
inline constexpr int kDataBitsCount = 1;
inline constexpr int kStopBitsCount = 2;
inline constexpr int kSettingTextCount = 15;
// Every combination of the tables: the scan tries each once.
inline constexpr int kCombinationCount =
    kBaudCount * kParityCount * kDataBitsCount * kStopBitsCount;

extern const std::int32_t BaudRateTable[kBaudCount];
extern const std::uint8_t ParityCodeTable[kParityCount];
extern const std::int32_t DataBitsTable[kDataBitsCount];
extern const std::int32_t StopBitsTable[kStopBitsCount];
extern const char* const SettingTextTable[kSettingTextCount];

// Offsets into SettingTextTable.
inline constexpr int kParityTextBase = 9;
inline constexpr int kDataBitsTextBase = 12;
inline constexpr int kStopBitsTextBase = 13;

// One combination, as four indices into the tables above.
struct LineSettings {
  std::int32_t BaudIndex;
  std::int32_t ParityIndex;
  std::int32_t DataBitsIndex;
  std::int32_t StopBitsIndex;
};

// BaudIndex equal to the table length means nothing answered.
inline constexpr LineSettings kNothingFound{kBaudCount, kParityCount, kDataBitsCount,
                                            kStopBitsCount};

// 1-based position of a combination in scan order.
constexpr int CombinationNumber(const LineSettings& s) {
  return ((s.BaudIndex * kParityCount + s.ParityIndex) * kDataBitsCount + s.DataBitsIndex) *
             kStopBitsCount +
         s.StopBitsIndex + 1;
}

}  // namespace tavrel::detector
