/*
 * Holds what the window tests share. RunWindowTests builds the application, a temporary
 * configuration folder and the forms, runs one QTest object, then tears them down in reverse
 * order; ConfigFolder and LinkPort reach the folder through a global pointer that is set only
 * while that call lasts. The waiting helpers either poll from the event loop (WhenModal every 10
 * ms, WaitForRunEnd every 5 ms) or run the application's own loop under a watchdog
 * (ExecUntilQuit). RunRecorder samples the main window on its own 10 ms timer and through event
 * filters.
 */
#include "ui_test_support.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <exception>
#include <memory>

#include "detector/receiver_port.h"
#include "serial/serial.h"
#include "tests/support/temp_config_dir.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui/qt/results_window.h"

using namespace tavrel::detector;
using namespace tavrel::serial;
using namespace tavrel::ui;

namespace {
// Points at the folder that lives on RunWindowTests's stack, so ConfigFolder and LinkPort work
// only inside that call.
test_support::TempConfigDir* g_config = nullptr;
}

QString ConfigFolder() { return QString::fromStdString(g_config->path()); }

void LinkPort(int number, const QString& target) {
  try {
    test_support::LinkCom(g_config->path(), number, target.toStdString());
  } catch (const std::exception& e) {
    QFAIL(e.what());
  }
}

int RunWindowTests(QObject& test, int argc, char** argv, ReceiverPort* port) {
  TavrelApplication app(argc, argv);
  test_support::TempConfigDir config;
  g_config = &config;

  LiveReceiverPort live;
  // Without a port the forms use the local live port, which outlives them because DestroyForms
  // runs before this function returns.
  CreateForms(port != nullptr ? *port : live);
  const int failures = QTest::qExec(&test, argc, argv);
  // Forms go first, then every serial port is closed, and only then does the folder's destructor
  // run.
  DestroyForms();
  SerialCloseAll();
  g_config = nullptr;
  return failures;
}

// A timer fires inside a modal window's own exec loop too, which is how the action runs while that
// window is up; the isVisible check skips a modal not yet shown.
void WhenModal(std::function<void(QWidget* modal)> action) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    poll->stop();
    poll->deleteLater();
    action(modal);
  });
  poll->start(10);
}

bool ExecUntilQuit(const std::function<void()>& start, int timeoutMs) {
  bool timedOut = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // Exit code 1 ends exec and marks the timeout; a quit from the code under test leaves timedOut
  // false.
  QObject::connect(&watchdog, &QTimer::timeout, [&timedOut] {
    timedOut = true;
    QApplication::exit(1);
  });
  watchdog.start(timeoutMs);
  // Queued at zero delay so start runs only once exec below has its loop going.
  QTimer::singleShot(0, qApp, start);
  QApplication::exec();
  return !timedOut;
}

bool WaitForRunEnd(int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (Form_Main->Running()) {
    if (clock.elapsed() > timeoutMs) return false;
    // qWait processes events, so the run can finish and hand its outcome to the window meanwhile.
    QTest::qWait(5);
  }
  return true;
}

QStringList RunLockedControls() {
  return {"RadioButton_DetectSettings",
          "RadioButton_SetReceiver",
          "Label_BaudRate",
          "ComboBox_BaudRate",
          "Label_DataBits",
          "ComboBox_DataBits",
          "Label_Parity",
          "ComboBox_Parity",
          "Label_StopBits",
          "ComboBox_StopBits",
          "Label1",
          "ComboBox_Port",
          "Button_OK"};
}

RunRecorder::RunRecorder() {
  connect(Form_Main, &TForm_Main::statusChanged, this,
          [this](const QString& text) { statuses << text; });
  Form_Main->installEventFilter(this);
  // Only children that exist now get the filter, so widgets created later add no paints.
  for (QWidget* w : Form_Main->findChildren<QWidget*>()) w->installEventFilter(this);
  connect(&timer_, &QTimer::timeout, this, &RunRecorder::Turn);
  timer_.start(10);
}

RunRecorder::~RunRecorder() {
  for (QWidget* w : Form_Main->findChildren<QWidget*>()) w->removeEventFilter(this);
  Form_Main->removeEventFilter(this);
}

QStringList RunRecorder::Trying() const {
  QStringList trying;
  for (const QString& s : statuses) {
    if (s.startsWith(QStringLiteral("Trying "))) trying << s;
  }
  return trying;
}

bool RunRecorder::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && Form_Main->Running()) ++paintsWhileRunning;
  // Passes every event on unchanged; the filter only counts.
  return QObject::eventFilter(watched, event);
}

void RunRecorder::NoteWrong(const QString& what) {
  if (!wrongStates.contains(what)) wrongStates << what;
}

void RunRecorder::Turn() {
  // Between runs nothing is counted or checked.
  if (!Form_Main->Running()) return;
  ++turnsWhileRunning;
  for (const QString& name : RunLockedControls()) {
    if (Form_Main->findChild<QWidget*>(name)->isEnabled()) NoteWrong(name + " enabled");
  }
  if (!Find<QWidget>(Form_Main, "Button_Cancel")->isEnabled()) NoteWrong("Cancel disabled");
  const QCursor* cursor = QApplication::overrideCursor();
  if (cursor == nullptr || cursor->shape() != Qt::BusyCursor) NoteWrong("no busy cursor");
}

QString TryingText(int number) {
  static const char* const kBauds[] = {"110",  "300",  "600",   "1200", "2400",
                                       "4800", "9600", "19200", "38400"};
  static const char* const kParities[] = {"None", "Odd", "Even"};
  // Scan order: baud rate, then parity, then data bits (only 8), then stop bits.
  const int k = number - 1;
  // With k = number − 1: baud kBauds[k / 6], parity kParities[(k / 2) % 3], stop bits k % 2 + 1.
  // Number 8 gives k = 7, so "Trying 300 baud, None, 8, 2 (8 of 54)"; number 54 gives k = 53, so
  // 38400, Even, 2.
  return QStringLiteral("Trying %1 baud, %2, 8, %3 (%4 of 54)")
      .arg(QString::fromLatin1(kBauds[k / 6]), QString::fromLatin1(kParities[(k / 2) % 3]))
      .arg(k % 2 + 1)
      .arg(number);
}
