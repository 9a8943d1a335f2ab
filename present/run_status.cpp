/*
 * RunStatus keeps what a run's status words need between calls. Begin stores the port, the typed
 * text and the scan kind and resets the progress fields; Combination and SetStepReached record
 * progress as the run reports it; Finished words the end from all of them. Begin therefore has to
 * come first for each run, or Finished uses the previous run's values. PortStatus words the chosen
 * list item while no run is going.
 */
#include "present/run_status.h"

#include "present/outcome_words.h"
#include "present/port_status.h"

namespace tavrel::present {

using namespace tavrel::detector;
using namespace tavrel::serial;

std::string RunStatus::Begin(const PortRunRequest& request, const std::string& typed) {
  port_ = request.port;
  typed_ = typed;
  scan_ = request.scan;
  // Reset so that a new run does not report the previous run's stop point or set phase.
  lastCombination_ = 0;
  inSet_ = false;
  return window_status::Opening(port_, typed_);
}

std::string RunStatus::ScanStarted() const { return window_status::Scanning(port_); }

std::string RunStatus::Combination(const LineSettings& settings, int number) {
  lastCombination_ = number;
  return window_status::Trying(scan_, settings, number);
}

std::string RunStatus::SetStepReached(SetStep step, const LineSettings& chosen) {
  inSet_ = true;
  return window_status::SetStep(step, chosen);
}

std::string RunStatus::Finished(const Outcome& outcome) const {
  return window_status::Finished(outcome, port_, typed_, lastCombination_, inSet_);
}

// False only for Detected, SetConfirmed, NotFound or SetNotConfirmed with nothing skipped and no
// failure recorded.
bool KeepsFinishedWord(const Outcome& outcome) {
  return outcome.kind == OutcomeKind::Cancelled || outcome.kind == OutcomeKind::PortLost ||
         outcome.kind == OutcomeKind::PortNotSending || outcome.kind == OutcomeKind::OpenFailed ||
         !outcome.skipped.empty() || outcome.failure.kind != SerialFailureKind::None;
}

std::string PortStatus(int selectedItem) {
  if (selectedItem < 0) return window_status::NoPortChosen();
  // List items count from 0 and COM numbers from 1: item 2 is COM 3.
  return window_status::ChosenPort(selectedItem + 1);
}

}  // namespace tavrel::present
