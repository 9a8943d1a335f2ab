#include "detector/detector.h"

#include "detector/settings_tables.h"
#include "link/port_config.h"
#include "link/receiver_flag.h"

namespace {

constexpr int kProbesPerCombination = 5;
constexpr int kConfirmationTries = 10;
constexpr int kProbeReplyWaitMs = 100;
// Time for the configuration packet to leave, and for the receiver to switch, before and after
// the PC's own port changes.
constexpr int kPortConfigWaitMs = 200;

constexpr std::uint8_t kRequestLead = 0xFF;
constexpr std::uint8_t kRequestTail = 2;
// The receiver's data-bits code for the lists' first item (8 data bits) is 3.
constexpr int kDataBitsCodeBase = 3;

const char* const kOpenFailedText = "Could not open selected comm port.";
const char* const kOpenFailedCaption = "Warning";

bool InTable(int item, int count) { return item >= 0 && item < count; }

}  // namespace

DetectorController::DetectorController(DetectorWindows& windows, ReceiverPort& port)
    : windows_(windows), port_(port) {
  BindReceiverFound(&ReceiverFound);
}

DetectorController::~DetectorController() {
  // Leave a later controller's binding alone.
  if (BoundReceiverFound() == &ReceiverFound) BindReceiverFound(nullptr);
}

void DetectorController::Button_OKClick() {
  // Kept to 8 bits; an unselected port (-1) becomes 0, which no open accepts.
  SelectedPort = static_cast<std::uint8_t>(static_cast<unsigned>(windows_.SelectedPortItem()) + 1u);
  ReceiverFound = 0;

  if (!port_.OpenLink(SelectedPort, BaudRateTable[0], DataBitsTable[0], ParityCodeTable[0],
                      static_cast<std::uint8_t>(StopBitsTable[0]))) {
    windows_.ShowWarning(kOpenFailedText, kOpenFailedCaption);
    return;
  }

  windows_.SetOkEnabled(false);
  windows_.SetBusyCursor(true);

  for (std::int32_t baud = 0; baud < kBaudCount; ++baud) {
    for (std::int32_t parity = 0; parity < kParityCount; ++parity) {
      for (std::int32_t data = 0; data < kDataBitsCount; ++data) {
        for (std::int32_t stop = 0; stop < kStopBitsCount; ++stop) {
          // The first combination is set again although the open used it: the purge that
          // follows drops whatever came in since the open.
          port_.Configure(SelectedPort, BaudRateTable[baud], ParityCodeTable[parity],
                          DataBitsTable[data], StopBitsTable[stop]);
          port_.PurgeRx(SelectedPort);
          for (int probe = 0; probe < kProbesPerCombination; ++probe) {
            port_.SendProbe();
            port_.Wait(kProbeReplyWaitMs);
            port_.Poll();
            if (ReceiverFound != 0) {
              ReportResult(baud, parity, data, stop);
              return;
            }
          }
        }
      }
    }
  }
  ReportResult(kNothingFound.BaudIndex, kNothingFound.ParityIndex, kNothingFound.DataBitsIndex,
               kNothingFound.StopBitsIndex);
}

void DetectorController::ReportResult(std::int32_t BaudIndex, std::int32_t ParityIndex,
                                      std::int32_t DataBitsIndex, std::int32_t StopBitsIndex) {
  if (BaudIndex == kNothingFound.BaudIndex) {
    // Nothing answered; in "Set Receiver To:" mode nothing is sent either.
    windows_.SetPanelVisible(OutcomePanel::Fail, true);
    windows_.SetPanelVisible(OutcomePanel::Fail2, false);
    windows_.SetPanelVisible(OutcomePanel::Success, false);
  } else if (windows_.DetectSettingsChosen()) {
    windows_.SetPanelVisible(OutcomePanel::Fail, false);
    windows_.SetPanelVisible(OutcomePanel::Fail2, false);
    windows_.SetPanelVisible(OutcomePanel::Success, true);
    ShowValues(BaudIndex, ParityIndex, DataBitsIndex, StopBitsIndex);
  } else {
    // The port is still at the combination the receiver answered.
    const int baudItem = windows_.BaudRateItem();
    const int dataItem = windows_.DataBitsItem();
    const int parityItem = windows_.ParityItem();
    const int stopItem = windows_.StopBitsItem();

    // The lists always hold a selection; should one ever be empty, nothing can be asked of
    // the receiver, and indexing the tables with it would read past them.
    const bool choiceValid = InTable(baudItem, kBaudCount) && InTable(dataItem, kDataBitsCount) &&
                             InTable(parityItem, kParityCount) && InTable(stopItem, kStopBitsCount);
    if (choiceValid) {
      const PortConfigRequest request{
          kRequestLead,
          static_cast<std::uint8_t>(baudItem + 1),
          static_cast<std::uint8_t>(dataItem + kDataBitsCodeBase),
          static_cast<std::uint8_t>(parityItem),
          static_cast<std::uint8_t>(stopItem),
          kRequestTail,
          kRequestTail,
      };
      port_.SendPortConfig(request);
      port_.Wait(kPortConfigWaitMs);
      // Holds the port without discarding the configuration packet still on its way out.
      port_.TxSettle(SelectedPort);
      port_.Configure(SelectedPort, BaudRateTable[baudItem], ParityCodeTable[parityItem],
                      DataBitsTable[dataItem], StopBitsTable[stopItem]);
      port_.Wait(kPortConfigWaitMs);
    }
    ReceiverFound = 0;
    if (choiceValid) {
      port_.PurgeRx(SelectedPort);
      for (int attempt = 0; attempt < kConfirmationTries && ReceiverFound == 0; ++attempt) {
        port_.SendProbe();
        port_.Wait(kProbeReplyWaitMs);
        port_.Poll();
      }
    }

    windows_.SetPanelVisible(OutcomePanel::Fail, false);
    if (ReceiverFound == 0) {
      windows_.SetPanelVisible(OutcomePanel::Fail2, true);
      windows_.SetPanelVisible(OutcomePanel::Success, false);
    } else {
      windows_.SetPanelVisible(OutcomePanel::Success, true);
      windows_.SetPanelVisible(OutcomePanel::Fail2, false);
      ShowValues(baudItem, parityItem, dataItem, stopItem);
    }
  }

  windows_.SetOkEnabled(true);
  windows_.SetBusyCursor(false);
  windows_.ShowResults();
}

void DetectorController::ShowValues(std::int32_t baudIndex, std::int32_t parityIndex,
                                    std::int32_t dataBitsIndex, std::int32_t stopBitsIndex) {
  windows_.SetValueText(ValuePanel::BaudRate, SettingTextTable[baudIndex]);
  windows_.SetValueText(ValuePanel::DataBits, SettingTextTable[kDataBitsTextBase + dataBitsIndex]);
  windows_.SetValueText(ValuePanel::Parity, SettingTextTable[kParityTextBase + parityIndex]);
  windows_.SetValueText(ValuePanel::StopBits, SettingTextTable[kStopBitsTextBase + stopBitsIndex]);
}
