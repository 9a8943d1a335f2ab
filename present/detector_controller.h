// The windows' side of a run: reading the main window's choices into a request, and presenting
// the outcome (the warning, or the Results window with its panel and values). It drives the
// windows through DetectorWindows, so the whole run works without a toolkit.
#pragma once

#include <cstdint>

#include "detector/detector.h"
#include "present/detector_windows.h"
#include "present/run_one_port.h"

namespace tavrel::present {

class DetectorController : public detector::Detector {
 public:
  DetectorController(DetectorWindows& windows, detector::ReceiverPort& port);

  // Reads the choices, runs, and presents the outcome; returns when the Results window has
  // closed, or at once after the warning of a failed open.
  void Button_OKClick();

  // The choices of the main window as a request for RunOnePort, which reads the plan (the quick
  // scan tries the port's remembered settings first). Every run the windows start begins here.
  PortRunRequest ReadRequest();

  // Shows the outcome: a warning for a port that could not be opened or was lost, nothing for
  // a cancelled run, else the Results window with the outcome's panel (modal). The OK button and
  // the cursor are back before either box opens.
  void Present(const detector::Outcome& outcome);

  // Reports the combination the scan answered (or kNothingFound): sets the receiver first when
  // "Set Receiver To:" is chosen, then presents the outcome.
  void ReportResult(std::int32_t BaudIndex, std::int32_t ParityIndex, std::int32_t DataBitsIndex,
                    std::int32_t StopBitsIndex);

 private:
  void ShowValues(const detector::LineSettings& settings);
  DetectorWindows& windows_;
};

}  // namespace tavrel::present
