// The main window on Win32: the port, the action ("Detect Settings" or "Set Receiver To:") with
// the four settings, OK and Cancel, the Options and Help menus, and a status bar with the
// combination being tried and a progress bar. It owns the detector and runs it on a worker
// thread (RunWorker) whose reports it receives as posted messages, so the window stays alive
// during a scan; it gives the report the window operations it needs (DetectorWindows).
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "present/detector_controller.h"
#include "present/detector_windows.h"
#include "present/run_status.h"
#include "present/run_worker.h"
#include "ui/win32/form_window.h"

namespace tavrel::detector {
class ReceiverPort;
}  // namespace tavrel::detector

namespace tavrel::ui {

class TForm_Main final : public FormWindow, public present::DetectorWindows {
 public:
  TForm_Main(const Shared& shared, detector::ReceiverPort& port);
  ~TForm_Main() override;

  // Creates the hidden window; false on failure.
  bool Init();

  // True from OK until the run's outcome has been taken in.
  bool Running() const { return run_->Running(); }

  void RadioButton_SetReceiverClick();
  void RadioButton_DetectSettingsClick();
  // Starts a run with the window's choices; returns at once.
  void Button_OKClick();
  // During a run: stops it. Otherwise: closes the window.
  void Button_CancelClick();
  void HelpAboutClick();

  // DetectorWindows.
  int SelectedPortItem() override;
  bool DetectSettingsChosen() override;
  int BaudRateItem() override;
  int DataBitsItem() override;
  int ParityItem() override;
  int StopBitsItem() override;
  bool QuickScanChosen() const override;
  void SetOkEnabled(bool enabled) override;
  void SetBusyCursor(bool busy) override;
  void ShowWarning(const char* text, const char* caption, const char* detail) override;
  void SetPanelVisible(present::OutcomePanel panel, bool visible) override;
  void SetValueText(present::ValuePanel panel, const char* text) override;
  void ShowResults() override;

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void OnCommand(int id, int code);
  void OnClose();

  void SetSettingsEnabled(bool enabled);
  // Greys out everything the run reads (or gives it back), shows or hides the progress bar.
  void SetRunControls(bool running);
  void LayOutStatusBar();

  void OnCombination(const detector::LineSettings& settings, int number);
  void OnSetStep(detector::SetStep step, const detector::LineSettings& settings);
  void OnFinished(const detector::Outcome& outcome);

  // Puts text on the status bar; the idle text (which device the chosen port is) comes back
  // when the choice changes or the window comes back to the front.
  void SetStatus(const std::string& text, bool idle);
  void ShowPortStatus();
  // What the port box shows, typed or chosen.
  std::string PortBoxText() const;
  // Posts a task from the worker to this window's thread.
  void PostTask(std::function<void()> task);

  std::unique_ptr<present::DetectorController> detector_;
  // After detector_: it is stopped (and its worker joined) before the detector goes.
  std::unique_ptr<present::RunWorker> run_;
  present::RunStatus runStatus_;
  std::string statusText_;
  bool statusIdle_ = true;
  bool busy_ = false;
  bool closeAfterRun_ = false;
  HWND focusBeforeRun_ = nullptr;
  HWND statusBar_ = nullptr;
  HWND progress_ = nullptr;
  HMENU menu_ = nullptr;
};

extern TForm_Main* Form_Main;

// The message that carries a task posted by the worker (lParam: a heap std::function).
inline constexpr UINT kRunTaskMessage = WM_APP + 1;

}  // namespace tavrel::ui
