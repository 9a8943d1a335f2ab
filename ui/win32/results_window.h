// The Results window on Win32: one of three outcome panels, the four value panels of a success,
// and "Do Another?" with "&Yes" and "&No". Shown modally at the end of every run and reused from
// run to run; closing it is "&Yes".
#pragma once

#include <string>

#include "present/detector_windows.h"
#include "ui/win32/form_window.h"

namespace tavrel::ui {

class TForm_Results final : public FormWindow {
 public:
  explicit TForm_Results(const Shared& shared);
  // Creates the hidden window, owned by owner; false on failure.
  bool Init(HWND owner);

  void SetPanelVisible(present::OutcomePanel panel, bool visible);
  void SetValueText(present::ValuePanel panel, const std::wstring& text);

  // Shows the window modally, focus on "&Yes": every other window of the program takes no input
  // until it has closed. Returns when it has closed.
  void ShowModal();

  void Button_YesClick();
  void Button_NoClick();

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

extern TForm_Results* Form_Results;

}  // namespace tavrel::ui
