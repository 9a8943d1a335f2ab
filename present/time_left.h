// How long the rest of a run can take at most, for a progress display. Reckoned from the plan the
// detector runs by (ScanPlan: its order, probes, pacing and answer allowance) and from the very
// constants of its rounds and of the serial library's holds, timed on the wire by
// detector/wire_timing.h. Pure: times come in as arguments.
//
// Per combination that no one answers (the slowest case):
//   the settings change and the purge hold the port (reconfigureHoldMs), the probes are handed
//   over at their pace while they leave at the line's own rate (whichever ends later, plus one
//   pass of the port's I/O thread), the wait for a late reply runs to the reply window's close
//   (WindowAfterLastProbe: the receiver's answer delay, the input latency, the longest reply at
//   the receiver's character length), and the tail's polls may overrun by a step each way.
// A set adds: the last probes leaving, the configuration packet and the waits around it, the
// port's switch, and a confirmation round of its own.
#pragma once

#include <cstdint>

#include "detector/run.h"
#include "detector/scan_pace.h"
#include "detector/scan_plan.h"
#include "detector/settings_tables.h"
#include "serial/serial.h"

// The detector's round and the serial library's holds, in milliseconds: the very constants
// they run by (a test may pass others).
namespace tavrel::present {

struct RunPace {
  int probesPerCombination = detector::kProbesPerCombination;
  int confirmationTries = detector::kConfirmationTries;
  int probePaceMs = detector::kProbeReplyWaitMs;  // the pause after each probe
  int portConfigWaitMs =
      detector::kPortConfigWaitMs;  // each of the two pauses around the port's switch
  int tailStepMs =
      detector::kTailStepMs;  // the step of the polls that wait for the wire or a reply
  int ioPassMs =
      serial::kSerialActivePassMs;  // the port's I/O thread passes this often while in use
  // SerialConfigure's purge and settle, then the scan's own purge (a plan may leave that out).
  int reconfigureHoldMs = 2 * serial::kSerialPurgeHoldMs + serial::kSerialSettleHoldMs;
  int scanPurgeHoldMs = serial::kSerialPurgeHoldMs;
  int settleHoldMs = serial::kSerialSettleHoldMs;  // TxSettle before the port's switch
};

// The settings of combination `number` (1..kCombinationCount) in the full scan's order.
detector::LineSettings CombinationAt(int number);

// The settings the plan tries `number`th (1..kCombinationCount).
detector::LineSettings CombinationAt(const detector::ScanPlan& plan, int number);

// At most how long one silent round of `tries` probes at the settings takes, from its first
// probe to the close of its reply window. latencyMs: the port's input latency.
std::int64_t ProbeRoundBoundMs(const detector::LineSettings& settings, int tries, int latencyMs,
                               const RunPace& pace = {});

// At most how long one silent combination of a plan whose probes go back to back takes, from
// its first probe to the close of its reply window.
std::int64_t BurstRoundBoundMs(const detector::LineSettings& settings, int probes,
                               int answerDelayMs, int latencyMs, const RunPace& pace = {});

// At most how long the scan spends on one combination that does not answer: under the full
// scan, or under `plan`.
std::int64_t CombinationBoundMs(const detector::LineSettings& settings, int latencyMs,
                                const RunPace& pace = {});
std::int64_t CombinationBoundMs(const detector::ScanPlan& plan,
                                const detector::LineSettings& settings, int latencyMs,
                                const RunPace& pace = {});

// At most how long a set takes after the scan answered at `found`, to the end of the
// confirmation at `chosen`.
std::int64_t SetBoundMs(const detector::LineSettings& found, const detector::LineSettings& chosen,
                        int latencyMs, const RunPace& pace = {});

// Where a run is, for the bound on what is left of it.
struct RunPosition {
  bool setting = false;                                         // past the scan: the set's steps
  detector::SetStep step = detector::SetStep::SendingSettings;  // setting: which one
  int combination =
      1;  // the scan's combination being tried (1..kCombinationCount); the one found once setting
  std::int64_t elapsedInStepMs = 0;  // since that combination (or the set) began
  bool setRequested = false;
  detector::LineSettings chosen = detector::kNothingFound;  // set: the settings asked for
  detector::ScanPlan plan = detector::FullScanPlan();       // the plan the scan runs by
};

// At most how long the rest of the run takes: the current combination's remainder and every
// later one, plus the set when asked for (at the slowest of the combinations still to come); or
// the rest of the set.
std::int64_t TimeLeftBoundMs(const RunPosition& position, int latencyMs, const RunPace& pace = {});

}  // namespace tavrel::present
