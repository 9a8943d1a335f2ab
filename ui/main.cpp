// Entry point: the application object, the three windows, the event loop.
#include "Main.h"

#include "About.h"
#include "Application.h"
#include "Results.h"
#include "detector/receiver_port.h"
#include "serial/serial.h"

int main(int argc, char** argv) {
  TavrelApplication app(argc, argv);
  const int result = GuardedRun([&app] {
    CreateForms(LiveReceiverPort());
    CentreOnScreen(Form_Main);
    Form_Main->show();
    app.exec();
  });
  // The port of the last run is still open with its I/O thread; end both before the process
  // goes, so that no thread is left running into the program's exit.
  SerialCloseAll();
  DestroyForms();
  return result;
}
