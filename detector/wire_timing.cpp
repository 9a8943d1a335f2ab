/*
 * Turns line settings into the bits of one character, and character counts into wire time. From
 * that it builds the window in which a round of probes waits for a reply to its last probe,
 * rounded up to whole milliseconds. ReplyWaitOver and BurstReplyWaitOver test that window against
 * times the caller supplies.
 */
#include "detector/wire_timing.h"

namespace tavrel::detector {

namespace {

// Rounds up, so 1001 µs gives 2 ms and no wait is cut short by truncation.
std::int64_t CeilMs(std::int64_t micros) { return (micros + 999) / 1000; }

}  // namespace

LineTiming TimingOf(std::int32_t baudRate, std::int32_t parityCode, std::int32_t dataBits,
                    std::int32_t stopBits) {
  LineTiming timing;
  // A rate of zero or below becomes 1, so the division in WireMicros never divides by zero.
  timing.baudRate = baudRate > 0 ? baudRate : 1;
  timing.charBits = 1 + dataBits + (parityCode != 0 ? 1 : 0) + (stopBits == 1 ? 1 : 2);
  return timing;
}

LineTiming TimingOfCombination(const LineSettings& s) {
  return TimingOf(BaudRateTable[s.BaudIndex], ParityCodeTable[s.ParityIndex],
                  DataBitsTable[s.DataBitsIndex], StopBitsTable[s.StopBitsIndex]);
}

std::int64_t WireMicros(const LineTiming& timing, int characters) {
  const std::int64_t bits = static_cast<std::int64_t>(timing.charBits) * characters;
  // Adding baudRate - 1 rounds up: 10 bits at 9600 give 1041.67 µs, returned as 1042.
  return (bits * 1'000'000 + timing.baudRate - 1) / timing.baudRate;
}

ReplyWindow WindowAfterLastProbe(std::int64_t lastProbeGoneMs, const LineTiming& timing,
                                 int latencyMs, int answerDelayMs) {
  LineTiming theirs = timing;
  theirs.charBits += 1;
  const std::int64_t start = lastProbeGoneMs + answerDelayMs + latencyMs;
  ReplyWindow window;
  window.quietAtMs = start + CeilMs(WireMicros(theirs, 1));
  window.closeAtMs = start + CeilMs(WireMicros(theirs, kLongestReplyBytes));
  window.quietNeededMs = CeilMs(WireMicros(theirs, 2)) + latencyMs;
  return window;
}

bool ReplyWaitOver(std::int64_t nowMs, const ReplyWindow& window, std::int64_t rxIdleMs) {
  if (nowMs >= window.closeAtMs) return true;
  return nowMs >= window.quietAtMs && rxIdleMs >= window.quietNeededMs;
}

bool BurstReplyWaitOver(std::int64_t nowMs, const ReplyWindow& window, std::int64_t rxIdleMs,
                        std::int64_t sinceSwitchMs) {
  if (nowMs >= window.closeAtMs) return true;
  // An idle time at least as long as the time since the switch means no byte has arrived since
  // then.
  const bool nothingArrived = rxIdleMs >= sinceSwitchMs;
  return nothingArrived && nowMs >= window.quietAtMs;
}

}  // namespace tavrel::detector
