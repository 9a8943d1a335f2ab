// The scan's own pace: how many probes it sends and the fixed waits between them. The detector
// runs by these, and a caller that tells how long a run may take reckons with the same ones.
#pragma once

namespace tavrel::detector {

inline constexpr int kProbesPerCombination = 5;
inline constexpr int kConfirmationTries = 10;
// After each probe, before its poll.
inline constexpr int kProbeReplyWaitMs = 100;
// Before and after the PC's own port switches in a set: time for the configuration packet to
// leave, and for the receiver to switch.
inline constexpr int kPortConfigWaitMs = 200;
// Step of the polls while a round waits for its last probe to leave or for a late reply.
inline constexpr int kTailStepMs = 20;
// The quick scan's probes per combination, sent back to back (see scan_plan.h for why two).
inline constexpr int kQuickProbesPerCombination = 2;

// Naming a combination from a reply (detector/naming.cpp). A reply names the combination in
// force only once one more probe, sent there after the line has fallen quiet, is answered too.
//
// Quiet beyond the reply window's own need before that probe: everything still on its way
// from earlier probes has come in by then, also from a receiver or a machine slowed down.
inline constexpr int kSettleQuietMs = 200;
// How long past its reply window a confirmation probe's reply is still waited for.
inline constexpr int kConfirmMarginMs = 250;
// Rounds of a confirmation (a probe, or two after a switch, then the wait): a second round
// keeps one slowed-down reply from losing the receiver.
inline constexpr int kConfirmRounds = 2;
// How long after the last probe of an earlier combination a late reply may still arrive and be
// taken for an answer to it (beyond the port's round trip and the reply's own wire time):
// earlier combinations further back are not looked at again.
inline constexpr int kLateReplyHorizonMs = 3000;

}  // namespace tavrel::detector
