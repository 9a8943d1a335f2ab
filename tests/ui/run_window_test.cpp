// Runs of the main window that end early, against the receiver simulator on a pseudo-terminal
// offered as "COM 4": Cancel during the scan, closing the window during the scan, and the far
// end hanging up during the scan and during the set. Each is checked from both ends (what the
// window shows; what reached the simulator, and that the port was closed), and each is followed
// by a run that works.
//
// Time bounds: "stopped within 0.2 s" is measured on the tool's side, from the click to the
// moment the run let go of the port (the watching port below notes it on the run's thread);
// the run waits on a condition variable that the click wakes, so on a loaded machine this is
// milliseconds and 0.2 s leaves a wide margin. "Lost within 1 s" is measured from the hang-up to
// the warning being up, polled every 10 ms.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "present/outcome_words.h"
#include "serial/serial.h"
#include "sim/simulator.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui/qt/results_window.h"
#include "ui_test_support.h"

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;
using namespace tavrel::ui;

namespace {

constexpr int kComNumber = 4;
constexpr int kStopBoundMs = 200;
constexpr int kLostBoundMs = 1000;

std::int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The live port, noting (from the run's thread) when the run let go of the port.
LiveReceiverPort g_live;

class WatchingPort : public ForwardingReceiverPort {
 public:
  WatchingPort() : ForwardingReceiverPort(g_live) {}
  std::atomic<std::int64_t> abandonedAtUs{0};

  void Abandon(PortNumber port) override {
    ForwardingReceiverPort::Abandon(port);
    abandonedAtUs = NowUs();
  }
};

WatchingPort g_port;

// Calls action (once, a moment later, from the event loop) when the status line first shows
// text. The connection ends with the returned object.
std::unique_ptr<QObject> WhenStatus(const QString& text, std::function<void()> action) {
  auto context = std::make_unique<QObject>();
  QObject* raw = context.get();
  QObject::connect(Form_Main, &TForm_Main::statusChanged, raw,
                   [raw, text, action = std::move(action)](const QString& status) {
                     if (status != text) return;
                     QObject::disconnect(Form_Main, &TForm_Main::statusChanged, raw, nullptr);
                     QTimer::singleShot(0, raw, action);
                   });
  return context;
}

// Counts how often a window is shown.
class ShowCounter : public QObject {
 public:
  explicit ShowCounter(QWidget* window) : window_(window) { window_->installEventFilter(this); }
  ~ShowCounter() override { window_->removeEventFilter(this); }
  int shows = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }

 private:
  QWidget* window_;
};

struct Warned {
  QString caption, text, detail;
  qint64 atUs = 0;
  bool up = false;
};

// Answers the next modal window, which must be a warning, noting what it said and when.
void AnswerWarning(Warned* warned) {
  WhenModal([warned](QWidget* modal) {
    warned->atUs = NowUs();
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      qWarning("expected a warning, got %s", qPrintable(modal->objectName()));
      modal->close();
      return;
    }
    warned->caption = box->windowTitle();
    warned->text = box->text();
    warned->detail = box->informativeText();
    warned->up = true;
    box->button(QMessageBox::Ok)->click();
  });
}

}  // namespace

class RunWindowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<tavrel::sim::Simulator> simulator_;

  // A receiver at 110 baud, None, 8, 1 (the scan's first combination) on a new pty as COM 4.
  void StartReceiver(tavrel::sim::ReplyFault reply) {
    if (simulator_) simulator_->Stop();
    tavrel::sim::Options options;
    options.settings = {110, tavrel::sim::Parity::None, 8, 1};
    options.faults.reply = reply;
    if (qEnvironmentVariableIsSet("TAVREL_E2E_LOG")) {
      options.logSink = [](const std::string& line) { qInfo("%s", line.c_str()); };
    }
    std::string error;
    simulator_ = tavrel::sim::Simulator::StartOnPty(options, &error);
    QVERIFY2(simulator_ != nullptr, error.c_str());
    QVERIFY2(simulator_->OfferAsCom(kComNumber, ::ConfigFolder().toStdString(), &error),
             error.c_str());
  }

  void SetFaultsReply(tavrel::sim::ReplyFault reply) {
    tavrel::sim::Faults faults;
    faults.reply = reply;
    simulator_->SetFaults(faults);
  }

  // The far end closes its side of the pty, as when a cable is pulled.
  void HangUpNow() {
    tavrel::sim::Faults faults;
    faults.hangUpAfter = std::chrono::milliseconds(1);
    simulator_->SetFaults(faults);
  }

  // After a run that stopped or lost its port: the window is ready for the next run.
  void CheckReady() {
    QVERIFY(!Form_Main->Running());
    for (const char* name : {"RadioButton_DetectSettings", "RadioButton_SetReceiver", "Label1",
                             "ComboBox_Port", "Button_OK", "Button_Cancel"}) {
      QVERIFY2(Find<QWidget>(Form_Main, name)->isEnabled(), name);
    }
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(!Find<QProgressBar>(Form_Main, "ProgressBar_Scan")->isVisible());
    // The port is closed, at the tool's end and as the far end sees it.
    QCOMPARE(SerialTxCount(kComNumber), -1);
    if (!simulator_->HungUp()) {
      QVERIFY(
          simulator_->WaitForEvents(tavrel::sim::EventKind::PcClosed, 1, std::chrono::seconds(2)));
    }
  }

  // From the far end: once the port was closed, nothing more reached the receiver. Judged on
  // the simulator's own clock, which stamps each event with the line's time whenever its thread
  // gets to run: only the character on the wire at the close may still arrive (at 110 baud,
  // 100 ms with two stop bits).
  void CheckNothingMoreArrives() {
    // Time for the simulator to log what is still on its way.
    QTest::qWait(1000);
    const auto closes = simulator_->EventsOf(tavrel::sim::EventKind::PcClosed);
    QVERIFY(!closes.empty());
    const double closedAt = closes.back().time;
    for (const tavrel::sim::Event& e : simulator_->Events()) {
      const bool arrived = e.kind == tavrel::sim::EventKind::FrameSeen ||
                           (e.kind == tavrel::sim::EventKind::BytesGarbled && e.toReceiver);
      QVERIFY2(!arrived || e.time <= closedAt + 0.110, e.text.c_str());
    }
  }

  // OK with the receiver answering: the Results window shows SUCCESS at 110, 8, None, 1.
  void CheckNextRunWorks() {
    QStringList values;
    bool success = false;
    WhenModal([&](QWidget* modal) {
      if (modal == Form_Results) {
        success = Find<QWidget>(Form_Results, "Panel_Success")->isVisible();
        for (const char* name :
             {"Panel_BaudRate", "Panel_DataBits", "Panel_Parity", "Panel_StopBits"}) {
          values << Find<QLabel>(Form_Results, name)->text();
        }
        QTest::mouseClick(Find<QPushButton>(Form_Results, "Button_Yes"), Qt::LeftButton);
      } else {
        modal->close();
      }
    });
    QTest::mouseClick(Find<QWidget>(Form_Main, "Button_OK"), Qt::LeftButton);
    QVERIFY(WaitForRunEnd(30000));
    QTRY_VERIFY(!Form_Results->isVisible() && !values.isEmpty());
    QVERIFY(success);
    QCOMPARE(values, QStringList({"110", "8", "None", "1"}));
  }

 private slots:
  void initTestCase() {
    CentreOnScreen(Form_Main);
    Form_Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form_Main));
    Find<QComboBox>(Form_Main, "ComboBox_Port")->setCurrentIndex(kComNumber - 1);
  }

  void cleanupTestCase() {
    if (simulator_) simulator_->Stop();
  }

  void cancelStopsTheScan() {
    // A receiver that never answers, so that the scan would go on.
    StartReceiver(tavrel::sim::ReplyFault::Silent);
    ShowCounter results(Form_Results);
    std::int64_t clickedUs = 0;
    bool sawProgress = false;
    const auto trigger = WhenStatus(TryingText(2), [&] {
      sawProgress = Find<QProgressBar>(Form_Main, "ProgressBar_Scan")->isVisible() &&
                    Find<QProgressBar>(Form_Main, "ProgressBar_Scan")->value() == 2;
      // Into the combination's probes, so that some are queued and on the wire.
      QTest::qWait(250);
      clickedUs = NowUs();
      QTest::mouseClick(Find<QWidget>(Form_Main, "Button_Cancel"), Qt::LeftButton);
    });
    g_port.abandonedAtUs = 0;
    QTest::mouseClick(Find<QWidget>(Form_Main, "Button_OK"), Qt::LeftButton);
    QVERIFY(WaitForRunEnd(30000));
    QVERIFY(clickedUs != 0);
    QVERIFY(sawProgress);

    const std::int64_t stoppedAfterUs = g_port.abandonedAtUs - clickedUs;
    QVERIFY2(g_port.abandonedAtUs != 0 && stoppedAfterUs <= kStopBoundMs * 1000,
             qPrintable(QString::number(stoppedAfterUs)));
    QCOMPARE(Form_Main->StatusText(), QStringLiteral("Stopped at 2 of 54; COM 4 is closed"));
    // Cancel stopped the run and did not close the window; no Results window.
    QVERIFY(Form_Main->isVisible());
    QTest::qWait(100);
    QCOMPARE(results.shows, 0);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    CheckReady();
    CheckNothingMoreArrives();

    SetFaultsReply(tavrel::sim::ReplyFault::None);
    CheckNextRunWorks();
  }

  void enterOnCancelStopsTheScan() {
    StartReceiver(tavrel::sim::ReplyFault::Silent);
    const auto trigger = WhenStatus(TryingText(1), [] {
      // OK was clicked, and greyed out: the focus is on Cancel.
      QWidget* cancel = Find<QWidget>(Form_Main, "Button_Cancel");
      cancel->setFocus();
      QTest::keyClick(cancel, Qt::Key_Return);
    });
    QTest::mouseClick(Find<QWidget>(Form_Main, "Button_OK"), Qt::LeftButton);
    QVERIFY(WaitForRunEnd(30000));
    QCOMPARE(Form_Main->StatusText(), QStringLiteral("Stopped at 1 of 54; COM 4 is closed"));
    QVERIFY(Form_Main->isVisible());
    CheckReady();
  }

  void lostPortDuringTheScanWarns() {
    StartReceiver(tavrel::sim::ReplyFault::Silent);
    ShowCounter results(Form_Results);
    Warned warned;
    AnswerWarning(&warned);
    std::int64_t hungUpUs = 0;
    const auto trigger = WhenStatus(TryingText(2), [&] {
      QTest::qWait(250);
      hungUpUs = NowUs();
      HangUpNow();
    });
    QTest::mouseClick(Find<QWidget>(Form_Main, "Button_OK"), Qt::LeftButton);
    QVERIFY(WaitForRunEnd(30000));
    QTRY_VERIFY(warned.up);

    QVERIFY2(warned.atUs - hungUpUs <= kLostBoundMs * 1000,
             qPrintable(QString::number(warned.atUs - hungUpUs)));
    QCOMPARE(warned.caption, QStringLiteral("Warning"));
    QCOMPARE(warned.text, QString::fromUtf8(kPortLostText));
    const QString device = QString::fromStdString(simulator_->DevicePath());
    QVERIFY2(warned.detail.startsWith(device + ": "), qPrintable(warned.detail));
    QVERIFY2(warned.detail.contains(QStringLiteral("The device went away")),
             qPrintable(warned.detail));
    QCOMPARE(results.shows, 0);
    QCOMPARE(Form_Main->StatusText(),
             QStringLiteral("COM 4 was lost during the run; it is closed"));
    CheckReady();

    // The device comes back (a new pty on the same COM number): OK works again.
    StartReceiver(tavrel::sim::ReplyFault::None);
    CheckNextRunWorks();
  }

  void lostPortDuringTheSetWarns() {
    StartReceiver(tavrel::sim::ReplyFault::None);
    QTest::mouseClick(Find<QRadioButton>(Form_Main, "RadioButton_SetReceiver"), Qt::LeftButton);
    Find<QComboBox>(Form_Main, "ComboBox_BaudRate")->setCurrentIndex(6);
    ShowCounter results(Form_Results);
    Warned warned;
    AnswerWarning(&warned);
    std::int64_t hungUpUs = 0;
    const auto trigger = WhenStatus(QStringLiteral("Sending new settings"), [&] {
      hungUpUs = NowUs();
      HangUpNow();
    });
    RunRecorder recorder;
    QTest::mouseClick(Find<QWidget>(Form_Main, "Button_OK"), Qt::LeftButton);
    QVERIFY(WaitForRunEnd(30000));
    QTRY_VERIFY(warned.up);

    QVERIFY(hungUpUs != 0);
    QVERIFY2(warned.atUs - hungUpUs <= kLostBoundMs * 1000,
             qPrintable(QString::number(warned.atUs - hungUpUs)));
    QCOMPARE(warned.caption, QStringLiteral("Warning"));
    QCOMPARE(warned.text, QString::fromUtf8(kPortLostText));
    QVERIFY2(warned.detail.contains(QStringLiteral("The device went away")),
             qPrintable(warned.detail));
    QCOMPARE(results.shows, 0);
    // The set had begun: the receiver was found at the first combination.
    QCOMPARE(recorder.Trying(), QStringList{TryingText(1)});
    QVERIFY(recorder.statuses.contains(QStringLiteral("Sending new settings")));
    QCOMPARE(recorder.statuses.last(),
             QStringLiteral("COM 4 was lost during the run; it is closed"));
    CheckReady();
    QVERIFY(Find<QRadioButton>(Form_Main, "RadioButton_SetReceiver")->isChecked());
    QVERIFY(Find<QWidget>(Form_Main, "ComboBox_BaudRate")->isEnabled());

    QTest::mouseClick(Find<QRadioButton>(Form_Main, "RadioButton_DetectSettings"), Qt::LeftButton);
    StartReceiver(tavrel::sim::ReplyFault::None);
    CheckNextRunWorks();
  }

  // Last but for the run after it: closing the window ends the application's event loop.
  void closingTheWindowStopsTheScanThenQuits() {
    StartReceiver(tavrel::sim::ReplyFault::Silent);
    ShowCounter results(Form_Results);
    std::int64_t closedUs = 0;
    bool stillUpWhileStopping = false;
    const auto trigger = WhenStatus(TryingText(2), [&] {
      QTest::qWait(250);
      closedUs = NowUs();
      // What the window manager's close button asks for.
      Form_Main->windowHandle()->close();
      // The window stays until the run has stopped, then closes.
      stillUpWhileStopping = Form_Main->isVisible();
    });
    g_port.abandonedAtUs = 0;
    QVERIFY(ExecUntilQuit(
        [] { QTest::mouseClick(Find<QWidget>(Form_Main, "Button_OK"), Qt::LeftButton); }, 30000));
    QVERIFY(closedUs != 0);
    QVERIFY(stillUpWhileStopping);
    QVERIFY(!Form_Main->isVisible());
    QVERIFY(!Form_Main->Running());
    const std::int64_t stoppedAfterUs = g_port.abandonedAtUs - closedUs;
    QVERIFY2(g_port.abandonedAtUs != 0 && stoppedAfterUs <= kStopBoundMs * 1000,
             qPrintable(QString::number(stoppedAfterUs)));
    QCOMPARE(results.shows, 0);
    CheckReady();
    CheckNothingMoreArrives();

    // Shown again, as after a restart: the next run works.
    Form_Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form_Main));
    SetFaultsReply(tavrel::sim::ReplyFault::None);
    CheckNextRunWorks();
  }

  // With Options > Quick Scan, the scan starts at the settings the receiver on this port answered
  // at last time (the run just before), and the status line names the plan.
  void quickScanStartsWhereTheReceiverAnsweredLast() {
    StartReceiver(tavrel::sim::ReplyFault::None);
    CheckNextRunWorks();  // the full scan finds it, and it is remembered for COM 4
    auto* quick = Find<QAction>(Form_Main, "OptionsQuickScan");
    quick->setChecked(true);
    RunRecorder recorder;
    CheckNextRunWorks();
    quick->setChecked(false);
    QStringList trying;
    for (const QString& status : recorder.statuses) {
      if (status.contains(QStringLiteral("rying "))) trying << status;
    }
    QCOMPARE(trying,
             QStringList{QStringLiteral("Quick scan: trying 110 baud, None, 8, 1 (1 of 54)")});
  }
};

int main(int argc, char** argv) {
  RunWindowTest test;
  return RunWindowTests(test, argc, argv, &g_port);
}

#include "run_window_test.moc"
