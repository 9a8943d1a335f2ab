/*
 * Shows the outcome of a run in a window that is created hidden and owned by the given window.
 * ShowModal disables the other two windows and runs a nested message loop until this window is
 * hidden again. "Yes" and the title bar's close button hide it. "No" hides it and then posts
 * WM_CLOSE to the main window.
 */
#include "ui/win32/results_window.h"

#include "ui/win32/about_window.h"
#include "ui/win32/control_ids.h"
#include "ui/win32/main_window.h"
#include "ui/win32/message_loop.h"

namespace tavrel::ui {

using namespace tavrel::present;

TForm_Results* Form_Results = nullptr;

TForm_Results::TForm_Results(const Shared& shared) : FormWindow(shared, kResultsForm) {}

bool TForm_Results::Init(HWND owner) {
  return Create(kResultsClass, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, owner,
                nullptr);
}

void TForm_Results::SetPanelVisible(OutcomePanel panel, bool visible) {
  // Any panel other than Success or Fail2 maps to the fail panel.
  int id = Results_Panel_Fail;
  if (panel == OutcomePanel::Success) id = Results_Panel_Success;
  if (panel == OutcomePanel::Fail2) id = Results_Panel_Fail2;
  ShowWindow(Component(id), visible ? SW_SHOWNA : SW_HIDE);
}

void TForm_Results::SetValueText(ValuePanel panel, const std::wstring& text) {
  // Baud rate is the fallback: any value panel other than DataBits, Parity or StopBits writes to
  // it.
  int id = Results_Panel_BaudRate;
  if (panel == ValuePanel::DataBits) id = Results_Panel_DataBits;
  if (panel == ValuePanel::Parity) id = Results_Panel_Parity;
  if (panel == ValuePanel::StopBits) id = Results_Panel_StopBits;
  SetText(id, text);
}

void TForm_Results::ShowModal() {
  // The other windows take no input while this one is up.
  const HWND others[] = {Form_Main != nullptr ? Form_Main->Handle() : nullptr,
                         Form_About != nullptr ? Form_About->Handle() : nullptr};
  for (HWND w : others) {
    if (w != nullptr) EnableWindow(w, FALSE);
  }
  CentreOnScreen();
  ShowWindow(Handle(), SW_SHOW);
  SetForegroundWindow(Handle());
  SetFocus(Component(Results_Button_Yes));
  // The loop ends once this window is hidden, or on WM_QUIT, which it posts again.
  RunModalLoop([this] { return !IsWindowVisible(Handle()); });
  for (HWND w : others) {
    if (w != nullptr && IsWindow(w)) EnableWindow(w, TRUE);
  }
  // The main window gets the foreground back only while it still exists and is shown.
  if (Form_Main != nullptr && IsWindow(Form_Main->Handle()) &&
      IsWindowVisible(Form_Main->Handle())) {
    SetForegroundWindow(Form_Main->Handle());
  }
}

void TForm_Results::Button_YesClick() { ShowWindow(Handle(), SW_HIDE); }

void TForm_Results::Button_NoClick() {
  ShowWindow(Handle(), SW_HIDE);
  // The modal showing ends first; the main window's close then ends the program.
  if (Form_Main != nullptr) PostMessageW(Form_Main->Handle(), WM_CLOSE, 0, 0);
}

LRESULT TForm_Results::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      // Only the two buttons answer; Enter and Escape (IDOK, IDCANCEL) do nothing here.
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == Results_Button_Yes) Button_YesClick();
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == Results_Button_No) Button_NoClick();
      return 0;
    case WM_CLOSE:
      // The title bar's close button is "&Yes".
      Button_YesClick();
      return 0;
    default:
      return FormWindow::OnMessage(message, wParam, lParam);
  }
}

}  // namespace tavrel::ui
