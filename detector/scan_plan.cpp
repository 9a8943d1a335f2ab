/*
 * Builds the two scan plans that a run follows. FullScanPlan walks every baud index through
 * AppendRate. QuickScanPlan puts the remembered settings first, then walks kQuickBaudOrder,
 * skipping that combination so that each one appears once.
 */
#include "detector/scan_plan.h"

#include "detector/scan_pace.h"
#include "detector/wire_timing.h"

namespace tavrel::detector {

namespace {

// Compares all four indices; AppendRate uses it to leave out the combination the quick plan
// already tried first.
bool Same(const LineSettings& a, const LineSettings& b) {
  return a.BaudIndex == b.BaudIndex && a.ParityIndex == b.ParityIndex &&
         a.DataBitsIndex == b.DataBitsIndex && a.StopBitsIndex == b.StopBitsIndex;
}

// Appends the combinations of one baud rate in table order (parity, data bits, stop bits), all
// but `except` when given.
void AppendRate(std::vector<LineSettings>* order, std::int32_t baud,
                const std::optional<LineSettings>& except = std::nullopt) {
  // Parity is the outer loop and stop bits the innermost, which gives table order within a rate.
  for (std::int32_t parity = 0; parity < kParityCount; ++parity)
    for (std::int32_t data = 0; data < kDataBitsCount; ++data)
      for (std::int32_t stop = 0; stop < kStopBitsCount; ++stop) {
        const LineSettings s{baud, parity, data, stop};
        if (!except || !Same(*except, s)) order->push_back(s);
      }
}

}  // namespace

bool IsCombination(const LineSettings& s) {
  return s.BaudIndex >= 0 && s.BaudIndex < kBaudCount && s.ParityIndex >= 0 &&
         s.ParityIndex < kParityCount && s.DataBitsIndex >= 0 && s.DataBitsIndex < kDataBitsCount &&
         s.StopBitsIndex >= 0 && s.StopBitsIndex < kStopBitsCount;
}

ScanPlan FullScanPlan() {
  ScanPlan plan;
  plan.kind = ScanKind::Full;
  plan.probes = kProbesPerCombination;
  plan.paced = true;
  plan.answerDelayMs = kAnswerDelayMs;
  plan.purgeAfterSwitch = true;
  plan.order.reserve(kCombinationCount);
  for (std::int32_t baud = 0; baud < kBaudCount; ++baud) AppendRate(&plan.order, baud);
  return plan;
}

ScanPlan QuickScanPlan(std::optional<LineSettings> first) {
  ScanPlan plan;
  plan.kind = ScanKind::Quick;
  plan.probes = kQuickProbesPerCombination;
  plan.paced = false;
  plan.answerDelayMs = kProbeReplyWaitMs;
  plan.purgeAfterSwitch = false;
  plan.order.reserve(kCombinationCount);
  // Indices outside the tables are dropped rather than tried, so the plan still starts with baud
  // 6.
  if (first && !IsCombination(*first)) first.reset();
  if (first) plan.order.push_back(*first);
  // Example: with first {5,0,0,0}, the order is that combination, then every combination of rates
  // 6, 7, 8, then rate 5 without it, then 4 down to 0.
  for (std::int32_t baud : kQuickBaudOrder) AppendRate(&plan.order, baud, first);
  return plan;
}

ScanPlan PlanOfKind(ScanKind kind, std::optional<LineSettings> first) {
  return kind == ScanKind::Quick ? QuickScanPlan(first) : FullScanPlan();
}

const char* ScanKindName(ScanKind kind) { return kind == ScanKind::Quick ? "quick" : "full"; }

}  // namespace tavrel::detector
