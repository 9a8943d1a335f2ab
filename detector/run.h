// What one run of the tool is asked to do, what it ended in, and how a caller follows it and
// stops it. The windows and the command line both run the same Detector and render its Outcome.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "detector/scan_plan.h"
#include "detector/settings_tables.h"
#include "serial/serial.h"

namespace tavrel::detector {

struct RunRequest {
  std::uint8_t port = 0;   // PortNumber; 0 when none was chosen (the open then fails)
  bool detectOnly = true;  // "Detect Settings"; false: "Set Receiver To:" the chosen settings
  LineSettings chosen{6, 0, 0, 0};  // indices into the settings tables
  ScanPlan plan = FullScanPlan();   // which combinations, in which order, probed how
};

enum class OutcomeKind : std::uint8_t {
  OpenFailed,       // the port could not be opened (failure says why); nothing was sent
  NotFound,         // no combination was answered
  Detected,         // found at `found`
  SetConfirmed,     // found at `found`, switched to `chosen`, and answered there
  SetNotConfirmed,  // found at `found`, asked to switch to `chosen`, no answer there
  PortLost,         // the port failed during the run (failure says why); the port is closed
  PortNotSending,   // what was queued for the port did not leave it in time (flow control held
                    // it, or a server stopped reading); the port is closed
  Cancelled,        // stopped by the caller; nothing more was sent and the port is closed
};

// A combination the PC's own port could not be put at, so nothing was probed there.
struct SkippedCombination {
  LineSettings settings;
  serial::SerialFailure why;
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::NotFound;
  LineSettings found = kNothingFound;   // the answered combination, or kNothingFound
  LineSettings chosen = kNothingFound;  // set outcomes: the settings asked for
  // OpenFailed, PortLost, PortNotSending: why. SetNotConfirmed: why the PC's port could not
  // take the chosen settings, when that was the reason (kind None otherwise).
  serial::SerialFailure failure;
  ScanKind scan = ScanKind::Full;           // the plan the scan ran by
  std::vector<SkippedCombination> skipped;  // in the order the scan came to them
};

// "SUCCESS"-type outcomes: the receiver answered at the settings the outcome names.
constexpr bool Succeeded(OutcomeKind kind) {
  return kind == OutcomeKind::Detected || kind == OutcomeKind::SetConfirmed;
}

// The settings the receiver now answers at (found, or chosen after a confirmed set).
LineSettings SettingsInForce(const Outcome& outcome);

enum class SetStep : std::uint8_t { SendingSettings, Confirming };

// Follows a run from the thread that runs it. Each call returns quickly; a caller on another
// thread (a window) posts what it needs to its own thread.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The port is open and the scan begins.
  virtual void OnScanStarted() {}
  // A combination is about to be tried: its settings and its place in the plan's order
  // (1..kCombinationCount).
  virtual void OnCombination(const LineSettings& /*settings*/, int /*number*/) {}
  // The set has reached a step; settings are the chosen ones.
  virtual void OnSetStep(SetStep /*step*/, const LineSettings& /*settings*/) {}
};

// Lets one thread stop a run that another runs. Cancel may be called from any thread (also
// from a signal-handling thread, not from a signal handler itself).
class CancelToken {
 public:
  void Cancel();
  bool Cancelled() const { return cancelled_.load(); }
  // Sleeps up to milliseconds; true, at once, when cancelled before or meanwhile.
  bool SleepFor(int milliseconds) const;
  // Ready for the next run.
  void Reset();

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
};

}  // namespace tavrel::detector
