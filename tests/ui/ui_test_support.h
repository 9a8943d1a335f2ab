// What the window tests share: a main() that sets the application up as the program does,
// answering modal windows from inside their own loop, and running the application's event
// loop until it ends.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QObject;
class ReceiverPort;

// Creates the application object, a private configuration folder (so no test touches the
// user's port links; "COM n" without a link there would fall back to a real /dev/ttyS device),
// the three windows, then runs the test object. port is the main window's receiver port.
int RunWindowTests(QObject& test, int argc, char** argv, ReceiverPort* port = nullptr);

// The private configuration folder of the run: XDG_CONFIG_HOME.
QString ConfigFolder();

// Makes "COM n" lead to target (which need not exist).
void LinkPort(int number, const QString& target);

// Calls action once, from inside the next modal window's own loop, as soon as that window is
// up. Returns at once; the action runs later.
void WhenModal(std::function<void(QWidget* modal)> action);

// Runs the application's own event loop (QApplication::exec) with start queued first; true
// when the loop ended because the application quit, false when it still ran after timeoutMs.
bool ExecUntilQuit(const std::function<void()>& start, int timeoutMs = 10000);

template <typename T>
T* Find(QWidget* form, const char* name) {
  return form->findChild<T*>(QString::fromLatin1(name));
}
