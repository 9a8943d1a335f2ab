// The main window: the port, the action ("Detect Settings" or "Set Receiver To:") with the four
// settings, OK and Cancel, and the Help menu. It owns the detector and gives it the window
// operations that the scan and the report need.
#pragma once

#include <QMainWindow>
#include <memory>

#include "detector/detector.h"
#include "detector/detector_windows.h"

namespace Ui {
class TForm_Main;
}

class ReceiverPort;

class TForm_Main : public QMainWindow, public DetectorWindows {
  Q_OBJECT

 public:
  explicit TForm_Main(ReceiverPort& port, QWidget* parent = nullptr);
  ~TForm_Main() override;

  DetectorController& Detector() { return *detector_; }

 public slots:
  void RadioButton_SetReceiverClick();
  void RadioButton_DetectSettingsClick();
  void Button_OKClick();
  void Button_CancelClick();
  void HelpAboutClick();

 public:
  // DetectorWindows.
  int SelectedPortItem() override;
  bool DetectSettingsChosen() override;
  int BaudRateItem() override;
  int DataBitsItem() override;
  int ParityItem() override;
  int StopBitsItem() override;
  void SetOkEnabled(bool enabled) override;
  void SetBusyCursor(bool busy) override;
  void ShowWarning(const char* text, const char* caption) override;
  void SetPanelVisible(OutcomePanel panel, bool visible) override;
  void SetValueText(ValuePanel panel, const char* text) override;
  void ShowResults() override;

 private:
  void SetSettingsEnabled(bool enabled);

  std::unique_ptr<Ui::TForm_Main> ui;
  std::unique_ptr<DetectorController> detector_;
  bool busy_ = false;
};

extern TForm_Main* Form_Main;
