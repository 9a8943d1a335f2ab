// The scan's own pace: how many probes it sends and the fixed waits between them. The detector
// runs by these, and a caller that tells how long a run may take reckons with the same ones.
#pragma once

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
