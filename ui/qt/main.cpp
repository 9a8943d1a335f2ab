// Entry point: the application object, the three windows, the event loop.
#include "detector/receiver_port.h"
#include "serial/serial.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui/qt/results_window.h"

using namespace tavrel::detector;
using namespace tavrel::serial;
using namespace tavrel::ui;

int main(int argc, char** argv) {
  TavrelApplication app(argc, argv);
  // The window runs one port at a time, through this one port object, for the whole program.
  LiveReceiverPort port;
  const int result = GuardedRun([&app, &port] {
    CreateForms(port);
    CentreOnScreen(Form_Main);
    Form_Main->show();
    app.exec();
  });
  // The windows first: a run still going (the loop can end under one only by a quit from
  // outside) is stopped and its worker joined. Then the port of the last run, still open with
  // its I/O thread: no thread is left running into the program's exit.
  DestroyForms();
  SerialCloseAll();
  return result;
}
