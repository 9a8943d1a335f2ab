// The detection scan and the result report. The main window owns one controller and forwards
// its OK click to Button_OKClick; everything runs on the user interface thread.
#pragma once

#include <cstdint>

#include "detector/detector_windows.h"
#include "detector/receiver_port.h"

class DetectorController {
 public:
  // Binds ReceiverFound as the flag that the probe-reply handler sets.
  DetectorController(DetectorWindows& windows, ReceiverPort& port);
  ~DetectorController();
  DetectorController(const DetectorController&) = delete;
  DetectorController& operator=(const DetectorController&) = delete;

  // Opens the chosen port, scans the 54 combinations and reports; returns when the Results
  // window has closed, or at once after the warning of a failed open.
  void Button_OKClick();

  // Decides the outcome, sets the receiver when asked, fills and shows the Results window.
  void ReportResult(std::int32_t BaudIndex, std::int32_t ParityIndex, std::int32_t DataBitsIndex,
                    std::int32_t StopBitsIndex);

  std::uint8_t SelectedPort = 0;   // port number of the current run; 0 for none
  std::uint8_t ReceiverFound = 0;  // set to 1 by the probe-reply handler

 private:
  // Writes the texts of one combination into the Results window's value panels.
  void ShowValues(std::int32_t baudIndex, std::int32_t parityIndex, std::int32_t dataBitsIndex,
                  std::int32_t stopBitsIndex);

  DetectorWindows& windows_;
  ReceiverPort& port_;
};
