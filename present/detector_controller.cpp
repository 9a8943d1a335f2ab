/*
 * Connects the detector window to the scan. It reads the user's choices into a run request, runs
 * one port through RunOnePort with the windows made busy once the scan starts, and turns each
 * outcome into window state. ReportResult takes a result given as table indices and, unless only
 * detection was chosen, sets the receiver to the chosen settings before presenting it. Present
 * picks the outcome panel, shows the values and restores the OK button and the cursor.
 */
#include "present/detector_controller.h"

#include "present/failure_text.h"
#include "present/outcome_words.h"

namespace tavrel::present {

using namespace tavrel::detector;

namespace {

// Puts the windows into their busy state once the port is open, as the scan begins.
class BusyWindows final : public PortRunObserver {
 public:
  explicit BusyWindows(DetectorWindows& windows) : windows_(windows) {}
  // Runs only when the scan starts, so a port that fails to open leaves OK enabled and the cursor
  // as it was.
  void OnScanStarted() override {
    windows_.SetOkEnabled(false);
    windows_.SetBusyCursor(true);
  }

 private:
  DetectorWindows& windows_;
};

}  // namespace

DetectorController::DetectorController(DetectorWindows& windows, ReceiverPort& port)
    : Detector(port), windows_(windows) {}

PortRunRequest DetectorController::ReadRequest() {
  PortRunRequest request;
  // Kept to 8 bits; an unselected port (-1) becomes 0, which no open accepts.
  request.port = static_cast<std::uint8_t>(static_cast<unsigned>(windows_.SelectedPortItem()) + 1u);
  // No port, no remembered settings: nothing is read or kept for a run that cannot open.
  if (request.port != 0) request.memoryKey = MemoryKeyOfCom(request.port);
  request.detectOnly = windows_.DetectSettingsChosen();
  // The four lists follow table order, so their item indices index the settings tables directly.
  request.chosen = {windows_.BaudRateItem(), windows_.ParityItem(), windows_.DataBitsItem(),
                    windows_.StopBitsItem()};
  request.scan = windows_.QuickScanChosen() ? ScanKind::Quick : ScanKind::Full;
  return request;
}

void DetectorController::Button_OKClick() {
  BusyWindows busy(windows_);
  Present(RunOnePort(*this, ReadRequest(), &busy, nullptr).outcome);
}

void DetectorController::ReportResult(std::int32_t BaudIndex, std::int32_t ParityIndex,
                                      std::int32_t DataBitsIndex, std::int32_t StopBitsIndex) {
  const LineSettings found{BaudIndex, ParityIndex, DataBitsIndex, StopBitsIndex};
  Outcome outcome;
  outcome.found = found;
  // Comparing BaudIndex alone is enough, because a baud index equal to kBaudCount is what marks
  // nothing found.
  if (BaudIndex == kNothingFound.BaudIndex) {
    outcome.kind = OutcomeKind::NotFound;
  } else if (windows_.DetectSettingsChosen()) {
    outcome.kind = OutcomeKind::Detected;
  } else {
    // The request is read again for the user's chosen settings, and SetReceiver's outcome replaces
    // the one built above, including its found field.
    outcome = SetReceiver(found, ReadRequest().chosen, nullptr, nullptr);
  }
  Present(outcome);
}

void DetectorController::Present(const Outcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::OpenFailed:
      // Nothing had started: the OK button and the cursor are as they were.
      windows_.ShowWarning(kOpenFailedText, kWarningCaption,
                           DescribeFailure(outcome.failure).c_str());
      return;
    // Both failures end a scan that had already begun, so OK and the cursor are restored before
    // the warning shows.
    case OutcomeKind::PortLost:
    case OutcomeKind::PortNotSending:
      windows_.SetOkEnabled(true);
      windows_.SetBusyCursor(false);
      windows_.ShowWarning(
          outcome.kind == OutcomeKind::PortLost ? kPortLostText : kPortNotSendingText,
          kWarningCaption, DescribeFailure(outcome.failure).c_str());
      return;
    // A cancelled run shows no panel and no results; it only restores the window.
    case OutcomeKind::Cancelled:
      windows_.SetOkEnabled(true);
      windows_.SetBusyCursor(false);
      return;
    case OutcomeKind::NotFound:
      windows_.SetPanelVisible(OutcomePanel::Fail, true);
      windows_.SetPanelVisible(OutcomePanel::Fail2, false);
      windows_.SetPanelVisible(OutcomePanel::Success, false);
      break;
    case OutcomeKind::Detected:
      windows_.SetPanelVisible(OutcomePanel::Fail, false);
      windows_.SetPanelVisible(OutcomePanel::Fail2, false);
      windows_.SetPanelVisible(OutcomePanel::Success, true);
      ShowValues(outcome.found);
      break;
    case OutcomeKind::SetNotConfirmed:
      windows_.SetPanelVisible(OutcomePanel::Fail, false);
      windows_.SetPanelVisible(OutcomePanel::Fail2, true);
      windows_.SetPanelVisible(OutcomePanel::Success, false);
      break;
    case OutcomeKind::SetConfirmed:
      windows_.SetPanelVisible(OutcomePanel::Fail, false);
      windows_.SetPanelVisible(OutcomePanel::Success, true);
      windows_.SetPanelVisible(OutcomePanel::Fail2, false);
      // Shows the settings the user chose, not the ones the scan found.
      ShowValues(outcome.chosen);
      break;
  }
  // Only the four result outcomes reach this point; the other cases return above.
  windows_.SetOkEnabled(true);
  windows_.SetBusyCursor(false);
  windows_.ShowResults();
}

void DetectorController::ShowValues(const LineSettings& s) {
  // Baud texts start at slot 0, so BaudIndex is used as it stands, while the other three settings
  // add their base.
  windows_.SetValueText(ValuePanel::BaudRate, SettingTextTable[s.BaudIndex]);
  windows_.SetValueText(ValuePanel::DataBits,
                        SettingTextTable[kDataBitsTextBase + s.DataBitsIndex]);
  windows_.SetValueText(ValuePanel::Parity, SettingTextTable[kParityTextBase + s.ParityIndex]);
  windows_.SetValueText(ValuePanel::StopBits,
                        SettingTextTable[kStopBitsTextBase + s.StopBitsIndex]);
}

}  // namespace tavrel::present
