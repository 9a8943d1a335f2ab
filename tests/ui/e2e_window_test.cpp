// The real windows against the receiver simulator on a pseudo-terminal, offered as "COM 4":
// OK, the whole scan on its worker thread while the window stays alive, the Results window with
// the simulator's setting, "&Yes"; then a second run that sets the receiver to other settings
// and confirms them. Checked from both ends: what the windows show, and what the simulator saw
// on the wire.
#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "sim/simulator.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui/qt/results_window.h"
#include "ui_test_support.h"

using namespace tavrel::ui;

namespace {

// The receiver's setting at start. The wire has its real timing, and below 2400 baud a set is
// not confirmed reliably: the probes of the slowest combinations are still queued for sending
// when the configuration packet follows them, and the PC switches its port 220 ms after
// queueing the packet, before all of it has left. 2400 baud (combination 25) is the first rate
// where the packet is safely out by then.
constexpr int kReceiverBaud = 2400;
constexpr int kReceiverCombination = 25;
constexpr int kComNumber = 4;
constexpr int kRunTimeoutMs = 90000;

struct Shown {
  QStringList visiblePanels;
  QStringList values;
  bool okEnabled = false;
  bool busyCursor = true;
  bool controlsBack = true;        // the action and the port could be chosen again
  bool runningAfterClick = false;  // OK returned while the run went on
  qint64 elapsedMs = 0;
};

// Clicks OK and, once the Results window is up, notes what it shows and answers "&Yes".
// Returns when the run and its Results window are over. During the run, midRun (if given) is
// called once, at the first status that names a combination from `midRunAt` on.
Shown RunOnce(const std::function<void()>& midRun = {}, int midRunAt = 0) {
  Shown shown;
  bool answered = false;
  QElapsedTimer clock;
  WhenModal([&shown, &clock, &answered](QWidget* modal) {
    shown.elapsedMs = clock.elapsed();
    if (modal == Form_Results) {
      for (const char* name : {"Panel_Fail", "Panel_Success", "Panel_Fail2"}) {
        if (Find<QWidget>(Form_Results, name)->isVisible()) shown.visiblePanels << name;
      }
      for (const char* name :
           {"Panel_BaudRate", "Panel_DataBits", "Panel_Parity", "Panel_StopBits"}) {
        shown.values << Find<QLabel>(Form_Results, name)->text();
      }
    }
    shown.okEnabled = Find<QWidget>(Form_Main, "Button_OK")->isEnabled();
    shown.busyCursor = QApplication::overrideCursor() != nullptr;
    for (const QString& name : RunLockedControls()) {
      // The settings are grey in "Detect Settings" mode anyway.
      if (name.contains(QStringLiteral("Bits")) || name.contains(QStringLiteral("Baud")) ||
          name.contains(QStringLiteral("Parity"))) {
        continue;
      }
      if (!Form_Main->findChild<QWidget*>(name)->isEnabled()) shown.controlsBack = false;
    }
    QTest::mouseClick(Find<QPushButton>(modal, modal == Form_Results ? "Button_Yes" : ""),
                      Qt::LeftButton);
    answered = true;
  });
  bool midRunDone = !midRun;
  QMetaObject::Connection watch;
  if (midRun) {
    watch = QObject::connect(Form_Main, &TForm_Main::statusChanged, [&](const QString& text) {
      if (midRunDone) return;
      for (int n = midRunAt; n <= 54; ++n) {
        if (text == TryingText(n)) {
          midRunDone = true;
          // Not from inside the window's own signal: as a user would, a moment later.
          QTimer::singleShot(0, midRun);
          return;
        }
      }
    });
  }
  clock.start();
  QTest::mouseClick(Find<QWidget>(Form_Main, "Button_OK"), Qt::LeftButton);
  shown.runningAfterClick = Form_Main->Running();
  if (!QTest::qWaitFor([&answered] { return answered && !Form_Main->Running(); }, kRunTimeoutMs)) {
    qWarning("no Results window within %d ms", kRunTimeoutMs);
  }
  QObject::disconnect(watch);
  return shown;
}

}  // namespace

class WindowsEndToEndTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<tavrel::sim::Simulator> simulator_;

 private slots:
  void initTestCase() {
    tavrel::sim::Options options;
    options.settings = {kReceiverBaud, tavrel::sim::Parity::None, 8, 1};
    if (qEnvironmentVariableIsSet("TAVREL_E2E_LOG")) {
      options.logSink = [](const std::string& line) { qInfo("%s", line.c_str()); };
    }
    std::string error;
    simulator_ = tavrel::sim::Simulator::StartOnPty(options, &error);
    QVERIFY2(simulator_ != nullptr, error.c_str());
    QVERIFY2(simulator_->OfferAsCom(kComNumber, ConfigFolder().toStdString(), &error),
             error.c_str());

    CentreOnScreen(Form_Main);
    Form_Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form_Main));
    Find<QComboBox>(Form_Main, "ComboBox_Port")->setCurrentIndex(kComNumber - 1);
  }

  void cleanupTestCase() {
    if (simulator_) simulator_->Stop();
  }

  void detectThenSetTheReceiver() {
    // The idle status line says what COM 4 is here: the simulator's pty, by the link.
    QVERIFY2(Form_Main->StatusText().startsWith(
                 QStringLiteral("COM %1 → %2 (link ")
                     .arg(kComNumber)
                     .arg(QString::fromStdString(simulator_->DevicePath()))),
             qPrintable(Form_Main->StatusText()));

    // First run: "Detect Settings" finds the simulator's setting. Meanwhile the window lives:
    // it moves and answers the menu.
    auto recorder = std::make_unique<RunRecorder>();
    const QPoint before = Form_Main->pos();
    bool aboutShownMidRun = false;
    bool movedMidRun = false;
    const Shown first = RunOnce(
        [&] {
          Form_Main->move(before + QPoint(17, 9));
          movedMidRun = QTest::qWaitFor([&] { return Form_Main->pos() == before + QPoint(17, 9); });
          // The Help menu by keyboard, then its only item.
          Form_Main->activateWindow();
          QTest::keyClick(Form_Main, Qt::Key_H, Qt::AltModifier);
          auto* help = Find<QMenu>(Form_Main, "MenuHelp");
          if (QTest::qWaitFor([help] { return help->isVisible(); })) {
            QTest::keyClick(help, Qt::Key_A);
          }
          aboutShownMidRun =
              QTest::qWaitFor([] { return Form_About->isVisible(); }) && Form_Main->Running();
          Form_About->hide();
        },
        3);
    QVERIFY(first.runningAfterClick);
    QVERIFY(movedMidRun);
    QVERIFY(aboutShownMidRun);
    Form_Main->move(before);

    QCOMPARE(first.visiblePanels, QStringList{"Panel_Success"});
    QCOMPARE(first.values, QStringList({QString::number(kReceiverBaud), "8", "None", "1"}));
    QVERIFY(first.okEnabled);
    QVERIFY(!first.busyCursor);
    // As OK, the controls the run greyed out are back before the Results window opens.
    QVERIFY(first.controlsBack);
    // Every combination before the receiver's got its five probes and waits.
    QVERIFY2(first.elapsedMs >= (kReceiverCombination - 1) * 500,
             qPrintable(QString::number(first.elapsedMs)));

    // The event loop turned all along: the timer fired (at least every few hundred ms), the
    // window repainted, and the status line went through the combinations in scan order.
    QVERIFY2(recorder->turnsWhileRunning >= first.elapsedMs / 300,
             qPrintable(QString::number(recorder->turnsWhileRunning)));
    QVERIFY(recorder->paintsWhileRunning > 0);
    QStringList expected;
    for (int n = 1; n <= kReceiverCombination; ++n) expected << TryingText(n);
    // A confirmation slowed by a busy machine may send the scan back to a combination it tried
    // before; the status line then shows it again. Each is first shown in scan order, and the
    // line ends at the receiver's.
    const QStringList trying = recorder->Trying();
    QStringList firstShown;
    for (const QString& text : trying)
      if (!firstShown.contains(text)) firstShown << text;
    QCOMPARE(firstShown, expected);
    QVERIFY(!trying.isEmpty());
    QCOMPARE(trying.last(), expected.last());
    QCOMPARE(recorder->statuses.first(), QStringLiteral("Opening COM %1 ...").arg(kComNumber));
    // Throughout the run: controls greyed out, Cancel available, the busy cursor.
    QCOMPARE(recorder->wrongStates, QStringList{});
    QVERIFY(!Find<QProgressBar>(Form_Main, "ProgressBar_Scan")->isVisible());

    // "&Yes": back to the main window as it was, ready for another run.
    QVERIFY(!Form_Results->isVisible());
    QVERIFY(Form_Main->isVisible());
    QVERIFY(Find<QWidget>(Form_Main, "Button_OK")->isEnabled());
    for (const char* name : {"RadioButton_DetectSettings", "RadioButton_SetReceiver", "Label1",
                             "ComboBox_Port", "Button_Cancel"}) {
      QVERIFY2(Find<QWidget>(Form_Main, name)->isEnabled(), name);
    }
    // Detect mode: the settings are grey again by their own state, not by the run's.
    QVERIFY(!Find<QWidget>(Form_Main, "ComboBox_BaudRate")->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(Find<QComboBox>(Form_Main, "ComboBox_Port")->currentText(),
             QStringLiteral("COM %1").arg(kComNumber));
    QCOMPARE(Form_Main->Detector().SelectedPort, kComNumber);
    QVERIFY(Form_Main->StatusText().startsWith(QStringLiteral("COM %1 → ").arg(kComNumber)));

    // From the far end: probes arrived and were answered at the receiver's own setting.
    const auto replies = simulator_->EventsOf(tavrel::sim::EventKind::ReplySent);
    QVERIFY(!replies.empty());
    for (const tavrel::sim::Event& reply : replies) QCOMPARE(reply.pc.baudRate, kReceiverBaud);
    QCOMPARE(simulator_->CountEvents(tavrel::sim::EventKind::SettingsSwitched), std::size_t{0});

    // Second run: "Set Receiver To:" 9600, 8, None, 1.
    simulator_->ClearEvents();
    recorder = std::make_unique<RunRecorder>();
    QTest::mouseClick(Find<QRadioButton>(Form_Main, "RadioButton_SetReceiver"), Qt::LeftButton);
    Find<QComboBox>(Form_Main, "ComboBox_BaudRate")->setCurrentIndex(6);
    const Shown second = RunOnce();
    QCOMPARE(second.visiblePanels, QStringList{"Panel_Success"});
    QCOMPARE(second.values, QStringList({"9600", "8", "None", "1"}));
    QVERIFY(second.okEnabled);
    QVERIFY(!second.busyCursor);
    // The scan again from the first combination, then the set and its confirmation.
    QVERIFY2(second.elapsedMs >= (kReceiverCombination - 1) * 500 + 500,
             qPrintable(QString::number(second.elapsedMs)));
    QCOMPARE(recorder->Trying(), expected);
    const int sending = recorder->statuses.indexOf(QStringLiteral("Sending new settings"));
    const int confirming =
        recorder->statuses.indexOf(QStringLiteral("Confirming at 9600 baud, None, 8, 1"));
    QVERIFY2(sending > recorder->statuses.indexOf(expected.last()),
             qPrintable(recorder->statuses.join('|')));
    QVERIFY2(confirming > sending, qPrintable(recorder->statuses.join('|')));
    QCOMPARE(recorder->wrongStates, QStringList{});

    const tavrel::sim::LineSettings now = simulator_->Settings();
    QCOMPARE(now.baudRate, 9600);
    QCOMPARE(now.parity, tavrel::sim::Parity::None);
    QCOMPARE(now.dataBits, 8);
    QCOMPARE(now.stopBits, 1);
    QCOMPARE(simulator_->CountEvents(tavrel::sim::EventKind::SettingsSwitched), std::size_t{1});
    const auto confirmations = simulator_->EventsOf(tavrel::sim::EventKind::ReplySent);
    QVERIFY(!confirmations.empty());
    QCOMPARE(confirmations.back().pc.baudRate, 9600);
    // Set mode after the run: the settings are back on, with the choice that was made.
    QVERIFY(Find<QRadioButton>(Form_Main, "RadioButton_SetReceiver")->isChecked());
    QVERIFY(Find<QWidget>(Form_Main, "ComboBox_BaudRate")->isEnabled());
    QCOMPARE(Find<QComboBox>(Form_Main, "ComboBox_BaudRate")->currentText(),
             QStringLiteral("9600"));
  }
};

int main(int argc, char** argv) {
  WindowsEndToEndTest test;
  return RunWindowTests(test, argc, argv);
}

#include "e2e_window_test.moc"
