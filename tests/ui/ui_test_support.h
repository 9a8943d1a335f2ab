// What the window tests share: a main() that sets the application up as the program does,
// answering modal windows from inside their own loop, and running the application's event
// loop until it ends.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

class QObject;
namespace tavrel::detector {
class ReceiverPort;
}  // namespace tavrel::detector

// Creates the application object, a private configuration folder (so no test touches the
// user's port links; "COM n" without a link there would fall back to a real /dev/ttyS device),
// the three windows, then runs the test object. port is the main window's receiver port.
int RunWindowTests(QObject& test, int argc, char** argv,
                   tavrel::detector::ReceiverPort* port = nullptr);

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

// Processes events until the main window's run has ended (its outcome taken in); false when it
// still runs after timeoutMs.
bool WaitForRunEnd(int timeoutMs);

// The controls of the main window that a run greys out: the action, the settings, the port and
// OK. (Cancel stays.)
QStringList RunLockedControls();

// Follows runs of the main window from the test's side, from construction on: every text of
// the status line, the turns of the event loop while a run goes (a 10 ms timer), the paints of
// the main window meanwhile, and at each such turn whether the controls and the cursor were
// as a run needs them.
class RunRecorder : public QObject {
 public:
  RunRecorder();
  ~RunRecorder() override;

  QStringList statuses;       // in order; each differs from the one before
  int turnsWhileRunning = 0;  // timer ticks seen while a run went
  int paintsWhileRunning = 0;
  QStringList wrongStates;  // what was wrong, once per kind

  // The "Trying ..." texts among statuses, in order.
  QStringList Trying() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Turn();
  void NoteWrong(const QString& what);
  QTimer timer_;
};

// "Trying 110 baud, None, 8, 1 (1 of 54)": the status text for combination number (1..54) of
// the scan order, worked out here from the lists' order, independently of the code under test.
QString TryingText(int number);
