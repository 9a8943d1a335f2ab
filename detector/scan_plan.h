// Which combinations a scan tries, in which order, and how it probes each one. One Detector::Run
// runs any plan; the two plans below are the ones the program offers.
//
//   full   every combination in table order (baud rate outermost, stop bits innermost), five
//          probes each at the 100 ms pace, then the wait for a late reply.
//   quick  the settings the port's receiver answered at last time (when known), then the
//          common rates first; two probes back to back, then only the wait the wire needs: a
//          combination at which nothing arrives ends as soon as no reply can have begun.
//
// The quick scan sends its probes in pairs because a receiver that heard garbage at the wrong
// rates may be part-way through a frame when the right combination comes: the first probe's
// DLE ETX closes whatever it was reading, and the second is then read whole.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "detector/settings_tables.h"

namespace tavrel::detector {

enum class ScanKind : std::uint8_t { Full, Quick };

struct ScanPlan {
  ScanKind kind = ScanKind::Full;
  // Every combination once, in the order tried.
  std::vector<LineSettings> order;
  // Probes per combination.
  int probes = 0;
  // Full: each probe is followed by the 100 ms pause and a poll. Quick: the probes go back to
  // back and the combination waits only for its reply window.
  bool paced = true;
  // From the last probe gone to the first character of a reply, at most.
  int answerDelayMs = 0;
  // Whether the scan purges the receive side again after each switch (the full scan does; the
  // switch itself already discards what arrived before it).
  bool purgeAfterSwitch = true;
};

ScanPlan FullScanPlan();

// first: the settings to try before all others (those remembered for the port), if any.
ScanPlan QuickScanPlan(std::optional<LineSettings> first = std::nullopt);

ScanPlan PlanOfKind(ScanKind kind, std::optional<LineSettings> first = std::nullopt);

// "quick" or "full".
const char* ScanKindName(ScanKind kind);

// Whether the four indices name a combination of the tables.
bool IsCombination(const LineSettings& settings);

// The baud rates in the order the quick scan tries them: the common ones first.
inline constexpr std::int32_t kQuickBaudOrder[kBaudCount] = {6, 7, 8, 5, 4, 3, 2, 1, 0};

}  // namespace tavrel::detector
