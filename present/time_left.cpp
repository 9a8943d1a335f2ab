/*
 * Computes upper bounds on run time from a LineSettings's wire timing and the RunPace constants. A
 * combination is addressed by its 1-based number, either in a plan's order or, for an empty order,
 * by decoding the number. Each combination's bound is the port's holds plus a round bound, paced
 * or burst as the plan says. A set's bound is the drain, the packet, the port's switch and a
 * confirmation round. TimeLeftBoundMs sums these over what is still ahead.
 */
#include "present/time_left.h"

#include <algorithm>

#include "detector/wire_timing.h"
#include "link/port_config.h"

namespace tavrel::present {

using namespace tavrel::detector;
using namespace tavrel::link;

namespace {

LineTiming TimingOfSettings(const LineSettings& s) {
  return TimingOf(BaudRateTable[s.BaudIndex], ParityCodeTable[s.ParityIndex],
                  DataBitsTable[s.DataBitsIndex], StopBitsTable[s.StopBitsIndex]);
}

std::int64_t WireMs(const LineTiming& timing, int characters) {
  // Rounds up, so a bound is never short: 1001 µs becomes 2 ms.
  return (WireMicros(timing, characters) + 999) / 1000;
}

bool Valid(const LineSettings& s) { return IsCombination(s); }

}  // namespace

LineSettings CombinationAt(int number) {
  // Clamped to 1..kCombinationCount, then read as mixed-radix digits with stop bits varying
  // fastest. With 2 stop-bit and 4 data-bit entries, number 6 gives rest 5: stop index 1, rest 2,
  // data index 2, rest 0, parity and baud index 0.
  int rest = std::clamp(number, 1, kCombinationCount) - 1;
  LineSettings s{};
  s.StopBitsIndex = rest % kStopBitsCount;
  rest /= kStopBitsCount;
  s.DataBitsIndex = rest % kDataBitsCount;
  rest /= kDataBitsCount;
  s.ParityIndex = rest % kParityCount;
  s.BaudIndex = rest / kParityCount;
  return s;
}

LineSettings CombinationAt(const ScanPlan& plan, int number) {
  // An empty order means the full scan's arithmetic order; otherwise the number is clamped to the
  // order's own length.
  if (plan.order.empty()) return CombinationAt(number);
  const int index = std::clamp(number, 1, static_cast<int>(plan.order.size())) - 1;
  return plan.order[static_cast<std::size_t>(index)];
}

std::int64_t ProbeRoundBoundMs(const LineSettings& settings, int tries, int latencyMs,
                               const RunPace& pace) {
  const LineTiming timing = TimingOfSettings(settings);
  const std::int64_t paced = static_cast<std::int64_t>(tries) * pace.probePaceMs;
  // The last probe leaves after it is handed over (one pace before the round's end) or after
  // the probes before it, back to back on a slow line, whichever is later.
  const std::int64_t lastHandedOver =
      static_cast<std::int64_t>(tries - 1) * pace.probePaceMs + WireMs(timing, kProbeFrameBytes);
  const std::int64_t backToBack = WireMs(timing, tries * kProbeFrameBytes);
  const std::int64_t gone = std::max(lastHandedOver, backToBack) + pace.ioPassMs;
  const ReplyWindow window = WindowAfterLastProbe(gone, timing, std::max(latencyMs, 0));
  // The round ends at whichever comes later, the last probe's pause or the reply window's close.
  return std::max(paced, window.closeAtMs) + 2 * pace.tailStepMs;
}

std::int64_t BurstRoundBoundMs(const LineSettings& settings, int probes, int answerDelayMs,
                               int latencyMs, const RunPace& pace) {
  const LineTiming timing = TimingOfSettings(settings);
  // The probes are handed over together and leave back to back, within one pass of the port's
  // I/O thread.
  const std::int64_t gone = WireMs(timing, probes * kProbeFrameBytes) + pace.ioPassMs;
  const ReplyWindow window =
      WindowAfterLastProbe(gone, timing, std::max(latencyMs, 0), answerDelayMs);
  return window.closeAtMs + 2 * pace.tailStepMs;
}

std::int64_t CombinationBoundMs(const LineSettings& settings, int latencyMs, const RunPace& pace) {
  return CombinationBoundMs(FullScanPlan(), settings, latencyMs, pace);
}

std::int64_t CombinationBoundMs(const ScanPlan& plan, const LineSettings& settings, int latencyMs,
                                const RunPace& pace) {
  // A plan that does not purge after the switch is spared the scan's own purge hold.
  const int holds = pace.reconfigureHoldMs - (plan.purgeAfterSwitch ? 0 : pace.scanPurgeHoldMs);
  if (plan.paced) return holds + ProbeRoundBoundMs(settings, plan.probes, latencyMs, pace);
  return holds + BurstRoundBoundMs(settings, plan.probes, plan.answerDelayMs, latencyMs, pace);
}

std::int64_t SetBoundMs(const LineSettings& found, const LineSettings& chosen, int latencyMs,
                        const RunPace& pace) {
  // kNothingFound and any other settings outside the tables give 0 instead of indexing the tables.
  if (!Valid(found) || !Valid(chosen)) return 0;
  const LineTiming before = TimingOfSettings(found);
  // The found round's probes still on their way out.
  const std::int64_t drain = WireMs(before, pace.probesPerCombination * kProbeFrameBytes) +
                             pace.ioPassMs + pace.tailStepMs;
  // The packet is handed over, then the wait until it has left and the receiver has switched.
  const std::int64_t packet =
      std::max<std::int64_t>(pace.portConfigWaitMs,
                             WireMs(before, kLongestConfigFrameBytes) + pace.ioPassMs) +
      kAnswerDelayMs + pace.tailStepMs;
  // The port's own switch: settle, reconfigure, the second wait, the purge.
  const std::int64_t portSwitch =
      pace.settleHoldMs + pace.reconfigureHoldMs + pace.portConfigWaitMs;
  // The confirmation is a paced round of confirmationTries at the chosen settings, whatever plan
  // the scan used.
  return drain + packet + portSwitch +
         ProbeRoundBoundMs(chosen, pace.confirmationTries, latencyMs, pace);
}

std::int64_t TimeLeftBoundMs(const RunPosition& p, int latencyMs, const RunPace& pace) {
  const int count =
      p.plan.order.empty() ? kCombinationCount : static_cast<int>(p.plan.order.size());
  const int current = std::clamp(p.combination, 1, count);
  if (p.setting) {
    // While setting, only the set remains, timed from the combination that was found.
    const std::int64_t set = SetBoundMs(CombinationAt(p.plan, current), p.chosen, latencyMs, pace);
    return std::max<std::int64_t>(0, set - p.elapsedInStepMs);
  }
  // Kept at zero or more: a combination already past its bound leaves nothing, not a negative
  // time.
  std::int64_t left = std::max<std::int64_t>(
      0, CombinationBoundMs(p.plan, CombinationAt(p.plan, current), latencyMs, pace) -
             p.elapsedInStepMs);
  std::int64_t slowestSet = 0;
  // The set follows whichever combination answers, so only the slowest possible set among the
  // current and later combinations is added, and only once.
  for (int n = current; n <= count; ++n) {
    const LineSettings s = CombinationAt(p.plan, n);
    if (n > current) left += CombinationBoundMs(p.plan, s, latencyMs, pace);
    if (p.setRequested) slowestSet = std::max(slowestSet, SetBoundMs(s, p.chosen, latencyMs, pace));
  }
  return left + slowestSet;
}

}  // namespace tavrel::present
