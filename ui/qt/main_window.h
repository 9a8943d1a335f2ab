// The main window: the port, the action ("Detect Settings" or "Set Receiver To:") with the four
// settings, OK and Cancel, the Options and Help menus, and a status line below them. It owns the
// detector, runs it on a worker thread (RunWorker) so that the window stays alive during a scan,
// and gives it the window operations that the report needs.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>

#include "detector/detector.h"
#include "present/detector_controller.h"
#include "present/detector_windows.h"
#include "present/run_status.h"
#include "present/run_worker.h"

namespace Ui {
class TForm_Main;
}

namespace tavrel::detector {
class ReceiverPort;
}  // namespace tavrel::detector

namespace tavrel::ui {

class TForm_Main : public QMainWindow, public present::DetectorWindows {
  Q_OBJECT

 public:
  explicit TForm_Main(detector::ReceiverPort& port, QWidget* parent = nullptr);
  ~TForm_Main() override;

  present::DetectorController& Detector() { return *detector_; }

  // True from OK until the run's outcome has been taken in (before its Results window or
  // warning opens).
  bool Running() const;
  // Options > Quick Scan: the quick scan instead of the full one (kept between starts).
  bool QuickScanChosen() const override;
  // The status line's whole text; the line itself may show it shortened to fit.
  QString StatusText() const { return statusText_; }

 signals:
  // The status line's whole text changed.
  void statusChanged(const QString& text);

 public slots:
  void RadioButton_SetReceiverClick();
  void RadioButton_DetectSettingsClick();
  // Starts a run with the window's choices; returns at once.
  void Button_OKClick();
  // During a run: stops it. Otherwise: closes the window.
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
  void ShowWarning(const char* text, const char* caption, const char* detail) override;
  void SetPanelVisible(present::OutcomePanel panel, bool visible) override;
  void SetValueText(present::ValuePanel panel, const char* text) override;
  void ShowResults() override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetSettingsEnabled(bool enabled);
  // Greys out everything the run reads (or takes it back), shows or hides the progress bar.
  void SetRunControls(bool running);

  void OnCombination(const detector::LineSettings& settings, int number);
  void OnSetStep(detector::SetStep step, const detector::LineSettings& settings);
  void OnFinished(const detector::Outcome& outcome);

  // Puts text on the status line. The idle text (which device the chosen port is) is put
  // back when the choice changes or the window comes back to the front; a run's last word
  // stays until then.
  void SetStatus(const QString& text, bool idle);
  // What the port box shows: an item's text, or what was typed into it.
  std::string PortBoxText() const;
  void ShowPortStatus();
  void FitStatus();

  std::unique_ptr<Ui::TForm_Main> ui;
  std::unique_ptr<present::DetectorController> detector_;
  // After detector_: it is stopped (and its worker joined) before the detector goes.
  std::unique_ptr<present::RunWorker> run_;
  bool busy_ = false;

  QString statusText_;
  bool statusIdle_ = true;
  present::RunStatus runStatus_;  // the run going or last run, for the status line
  bool closeAfterRun_ = false;
  QPointer<QWidget> focusBeforeRun_;
};

extern TForm_Main* Form_Main;

}  // namespace tavrel::ui
