// Entry point of the Win32 window program: the common controls, the three windows (created
// hidden in the order main, Results, About, each held for the whole run), the message loop.

// windows.h first: the headers after it build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <exception>

#include "detector/receiver_port.h"
#include "serial/serial.h"
#include "ui/win32/about_window.h"
#include "ui/win32/control_ids.h"
#include "ui/win32/main_window.h"
#include "ui/win32/message_loop.h"
#include "ui/win32/resources.h"
#include "ui/win32/results_window.h"

using namespace tavrel::detector;
using namespace tavrel::serial;
using namespace tavrel::ui;

namespace {

int ScreenDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : 96;
}

HICON LoadAppIcon(HINSTANCE instance, int size) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kAppIconId), IMAGE_ICON, size,
                                       size, LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                                     ICC_PROGRESS_CLASS | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  // The manifest declares the program dpi-aware: the screen's dpi is the one it draws at.
  const int dpi = ScreenDpi();
  const Fonts fonts(dpi);
  const Shared shared{instance, dpi, &fonts, LoadAppIcon(instance, MulDiv(32, dpi, 96)),
                      LoadAppIcon(instance, GetSystemMetrics(SM_CXSMICON))};
  // The window runs one port at a time, through this one port object, for the whole program.
  LiveReceiverPort port;
  int result = 0;
  try {
    TForm_Main main(shared, port);
    TForm_Results results(shared);
    TForm_About about(shared);
    Form_Main = &main;
    Form_Results = &results;
    Form_About = &about;
    if (main.Init() && results.Init(main.Handle()) && about.Init(main.Handle())) {
      main.CentreOnScreen();
      ShowWindow(main.Handle(), SW_SHOW);
      UpdateWindow(main.Handle());
      result = RunMessageLoop();
    } else {
      ShowExceptionBox("The windows could not be created.");
    }
    // The windows go in the reverse order; a run still going is stopped and its worker joined
    // with the main window.
    Form_About = nullptr;
    Form_Results = nullptr;
    Form_Main = nullptr;
  } catch (const std::exception& e) {
    ShowExceptionBox(e.what());
  }
  // The port of the last run, still open with its I/O thread: no thread is left running into
  // the program's exit.
  SerialCloseAll();
  return result;
}
