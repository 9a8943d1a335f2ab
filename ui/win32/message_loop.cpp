/*
 * Each queued message is matched to one of the three forms by its top-level window. A match goes
 * through IsDialogMessageW for that form; any other message is translated and dispatched.
 * RunMessageLoop repeats this until WM_QUIT.
 */
#include "ui/win32/message_loop.h"

#include "ui/win32/about_window.h"
#include "ui/win32/main_window.h"
#include "ui/win32/results_window.h"

namespace tavrel::ui {

void DispatchFormMessage(MSG& msg) {
  const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  for (const FormWindow* form :
       {static_cast<const FormWindow*>(Form_Main), static_cast<const FormWindow*>(Form_Results),
        static_cast<const FormWindow*>(Form_About)}) {
    // A form pointer that is still null is skipped. The root comparison lets messages for a form's
    // child controls reach that form's dialog handling.
    if (form != nullptr && root != nullptr && root == form->Handle()) {
      // Handles the dialog keys; translates and dispatches everything else.
      IsDialogMessageW(root, &msg);
      return;
    }
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

int RunMessageLoop() {
  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0 && got != -1) DispatchFormMessage(msg);
  // A GetMessageW error (-1) also ends the loop, with exit code 1 rather than a WM_QUIT code.
  return got == 0 ? static_cast<int>(msg.wParam) : 1;
}

}  // namespace tavrel::ui
