// The program's message loop and the modal loop of the Results window share one way of
// dispatching: a message for one of the three windows goes through IsDialogMessage, which gives
// them Tab, the arrow keys and the access keys as in a dialog box.
#pragma once

#include <windows.h>

namespace tavrel::ui {

// Dispatches one message taken from the queue.
void DispatchFormMessage(MSG& msg);

// Runs until WM_QUIT; returns its exit code.
int RunMessageLoop();

// Runs until done() is true after a message, or until WM_QUIT, which it posts again for the
// loop outside. Returns false on WM_QUIT.
template <typename Done>
bool RunModalLoop(Done done) {
  MSG msg;
  while (!done()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    DispatchFormMessage(msg);
  }
  return true;
}

}  // namespace tavrel::ui
