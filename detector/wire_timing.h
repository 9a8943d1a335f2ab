// How long what the scan sends and receives takes on the wire, and how long a round of probes
// waits for a reply to its last probe. Pure arithmetic on milliseconds; no clock is read here.
#pragma once

#include <cstdint>

#include "detector/settings_tables.h"

// One line setting as the wire sees it: its rate and the bits of one character.
namespace tavrel::detector {

struct LineTiming {
  std::int32_t baudRate = 9600;
  int charBits = 10;  // start bit, data bits, parity bit if any, stop bits
};

LineTiming TimingOf(std::int32_t baudRate, std::int32_t parityCode, std::int32_t dataBits,
                    std::int32_t stopBits);

// The timing of one combination of the settings tables.
LineTiming TimingOfCombination(const LineSettings& settings);

// Microseconds of `characters` characters at the timing, rounded up.
std::int64_t WireMicros(const LineTiming& timing, int characters);

// The probe's frame (10 1F 10 03).
inline constexpr int kProbeFrameBytes = 4;
// The longest probe reply: DLE, ID, ten body bytes each of which may be a doubled DLE, DLE ETX.
inline constexpr int kLongestReplyBytes = 2 + 2 * 10 + 2;
// How long the receiver may take from the end of a probe to the start of its reply, and to
// take up new settings after the last byte of a configuration packet.
inline constexpr int kAnswerDelayMs = 50;

// When a round of probes may stop waiting for a reply to its last probe.
struct ReplyWindow {
  // From here on, a reply to the last probe would have begun to reach the receive ring: if the
  // line has been quiet for quietNeededMs, none is on its way.
  std::int64_t quietAtMs = 0;
  // By here, the longest reply to the last probe would have reached the ring in full.
  std::int64_t closeAtMs = 0;
  std::int64_t quietNeededMs = 0;
};

// The window after the last probe left the wire at lastProbeGoneMs, for a line at `timing`
// whose received bytes take latencyMs to reach the ring. The receiver's characters may be one
// stop bit longer than ours (a UART checks only the first), so its reply is timed that way.
// answerDelayMs: how long the receiver may take to begin its reply.
ReplyWindow WindowAfterLastProbe(std::int64_t lastProbeGoneMs, const LineTiming& timing,
                                 int latencyMs, int answerDelayMs = kAnswerDelayMs);

// Whether the wait is over at nowMs, with the last received byte rxIdleMs ago: the window has
// closed, or a reply would have begun by now and the line has stayed quiet.
bool ReplyWaitOver(std::int64_t nowMs, const ReplyWindow& window, std::int64_t rxIdleMs);

// The stricter wait of a combination that is given only one burst of probes: once anything has
// arrived since the port switched (sinceSwitchMs ago), only the window's close ends it, so a
// reply that has begun is never judged by a pause in it.
bool BurstReplyWaitOver(std::int64_t nowMs, const ReplyWindow& window, std::int64_t rxIdleMs,
                        std::int64_t sinceSwitchMs);

}  // namespace tavrel::detector
