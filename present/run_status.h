// The status line of a run, as both front ends keep it: which port the run is on, which scan it
// runs, the last combination begun and whether it has gone on to set the receiver, and what the
// line says at each report. The windows only put the text where their toolkit shows it.
#pragma once

#include <string>

#include "detector/run.h"
#include "present/run_one_port.h"

namespace tavrel::present {

class RunStatus {
 public:
  // A run of request begins: "Opening COM 3 ...". typed: what the port box shows, named when it
  // is no port of the list.
  std::string Begin(const PortRunRequest& request, const std::string& typed);
  // The port is open and the scan begins: "Scanning COM 3 ...".
  std::string ScanStarted() const;
  // A combination is about to be tried: "Trying 9600 baud, None, 8, 1 (37 of 54)".
  std::string Combination(const detector::LineSettings& settings, int number);
  // The set has reached a step: "Confirming at ...".
  std::string SetStepReached(detector::SetStep step, const detector::LineSettings& chosen);
  // What the run ended in.
  std::string Finished(const detector::Outcome& outcome) const;

  int Port() const { return port_; }
  detector::ScanKind Scan() const { return scan_; }
  int LastCombination() const { return lastCombination_; }
  bool InSet() const { return inSet_; }

 private:
  int port_ = 0;
  std::string typed_;
  detector::ScanKind scan_ = detector::ScanKind::Full;
  int lastCombination_ = 0;
  bool inSet_ = false;
};

// The idle status line: which device the chosen port is ("COM 3 → /dev/ttyUSB0 (link ...)"),
// or that no port is chosen. selectedItem: the port list's item, -1 for none.
std::string PortStatus(int selectedItem);

// Whether the run's last word stays on the status line once its boxes have closed: a stop, a
// lost port, a failed open, skipped combinations or a failure note. Otherwise the line goes back
// to saying which device the chosen port is.
bool KeepsFinishedWord(const detector::Outcome& outcome);

}  // namespace tavrel::present
