/*
 * Creates the About window from its form data as a hidden captioned popup under its owner, and
 * hides it on close instead of destroying it.
 */
#include "ui/win32/about_window.h"

#include "ui/win32/control_ids.h"

namespace tavrel::ui {

TForm_About* Form_About = nullptr;

TForm_About::TForm_About(const Shared& shared) : FormWindow(shared, kAboutForm) {}

bool TForm_About::Init(HWND owner) {
  // No menu and no extra bottom room, so the client area is exactly the form's.
  return Create(kAboutClass, WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, owner,
                nullptr);
}

LRESULT TForm_About::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // Closing hides it: "&About" shows the same window again.
    ShowWindow(Handle(), SW_HIDE);
    return 0;
  }
  return FormWindow::OnMessage(message, wParam, lParam);
}

}  // namespace tavrel::ui
