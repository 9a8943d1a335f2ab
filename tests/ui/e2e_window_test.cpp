// The real windows against the receiver simulator on a pseudo-terminal, offered as "COM 4":
// OK, the whole scan, the Results window with the simulator's setting, "&Yes"; then a second
// run that sets the receiver to other settings and confirms them. Checked from both ends: what
// the windows show, and what the simulator saw on the wire.
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <string>

#include "About.h"
#include "Application.h"
#include "Main.h"
#include "Results.h"
#include "detector/receiver_port.h"
#include "sim/simulator.h"
#include "ui_test_support.h"

namespace {

// The receiver's setting at start. The wire has its real timing, and below 2400 baud a set is
// not confirmed reliably: the probes of the slowest combinations are still queued for sending
// when the configuration packet follows them, and the PC switches its port 220 ms after
// queueing the packet, before all of it has left. 2400 baud (combination 25) is the first rate
// where the packet is safely out by then.
constexpr int kReceiverBaud = 2400;
constexpr int kReceiverCombination = 25;
constexpr int kComNumber = 4;

// The live port, noting at each wait of the run what the windows showed meanwhile.
class WatchingPort : public ForwardingReceiverPort {
 public:
  WatchingPort() : ForwardingReceiverPort(LiveReceiverPort()) {}
  int waits = 0;
  int waitsBusy = 0;        // with the busy cursor
  int waitsOkDisabled = 0;  // with OK greyed out

  bool Wait(int milliseconds, const CancelToken* cancel) override {
    ++waits;
    const QCursor* cursor = QApplication::overrideCursor();
    if (cursor != nullptr && cursor->shape() == Qt::WaitCursor) ++waitsBusy;
    if (!Find<QWidget>(Form_Main, "Button_OK")->isEnabled()) ++waitsOkDisabled;
    return ForwardingReceiverPort::Wait(milliseconds, cancel);
  }

  void Reset() { waits = waitsBusy = waitsOkDisabled = 0; }
};

WatchingPort g_port;

struct Shown {
  QStringList visiblePanels;
  QStringList values;
  bool okEnabled = false;
  bool busyCursor = true;
  qint64 elapsedMs = 0;
};

// Clicks OK and answers the Results window with "&Yes" once it is up.
Shown RunOnce() {
  Shown shown;
  QElapsedTimer clock;
  WhenModal([&shown, &clock](QWidget* modal) {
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
    QTest::mouseClick(Find<QPushButton>(modal, modal == Form_Results ? "Button_Yes" : ""),
                      Qt::LeftButton);
  });
  g_port.Reset();
  clock.start();
  QTest::mouseClick(Find<QWidget>(Form_Main, "Button_OK"), Qt::LeftButton);
  return shown;
}

}  // namespace

class WindowsEndToEndTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<sim::Simulator> simulator_;

 private slots:
  void initTestCase() {
    sim::Options options;
    options.settings = {kReceiverBaud, sim::Parity::None, 8, 1};
    if (qEnvironmentVariableIsSet("TAVREL_E2E_LOG")) {
      options.logSink = [](const std::string& line) { qInfo("%s", line.c_str()); };
    }
    std::string error;
    simulator_ = sim::Simulator::StartOnPty(options, &error);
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
    // First run: "Detect Settings" finds the simulator's setting.
    const Shown first = RunOnce();
    QCOMPARE(first.visiblePanels, QStringList{"Panel_Success"});
    QCOMPARE(first.values, QStringList({QString::number(kReceiverBaud), "8", "None", "1"}));
    QVERIFY(first.okEnabled);
    QVERIFY(!first.busyCursor);
    // Every combination before the receiver's got its five probes and waits.
    QVERIFY2(first.elapsedMs >= (kReceiverCombination - 1) * 500,
             qPrintable(QString::number(first.elapsedMs)));
    // Throughout the scan: hour-glass, OK greyed out.
    QVERIFY(g_port.waits >= (kReceiverCombination - 1) * 5);
    QCOMPARE(g_port.waitsBusy, g_port.waits);
    QCOMPARE(g_port.waitsOkDisabled, g_port.waits);

    // "&Yes": back to the main window as it was, ready for another run.
    QVERIFY(!Form_Results->isVisible());
    QVERIFY(Form_Main->isVisible());
    QVERIFY(Find<QWidget>(Form_Main, "Button_OK")->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(Find<QComboBox>(Form_Main, "ComboBox_Port")->currentText(),
             QStringLiteral("COM %1").arg(kComNumber));
    QCOMPARE(Form_Main->Detector().SelectedPort, kComNumber);

    // From the far end: probes arrived and were answered at the receiver's own setting.
    const auto replies = simulator_->EventsOf(sim::EventKind::ReplySent);
    QVERIFY(!replies.empty());
    for (const sim::Event& reply : replies) QCOMPARE(reply.pc.baudRate, kReceiverBaud);
    QCOMPARE(simulator_->CountEvents(sim::EventKind::SettingsSwitched), std::size_t{0});

    // Second run: "Set Receiver To:" 9600, 8, None, 1.
    simulator_->ClearEvents();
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

    const sim::LineSettings now = simulator_->Settings();
    QCOMPARE(now.baudRate, 9600);
    QCOMPARE(now.parity, sim::Parity::None);
    QCOMPARE(now.dataBits, 8);
    QCOMPARE(now.stopBits, 1);
    QCOMPARE(simulator_->CountEvents(sim::EventKind::SettingsSwitched), std::size_t{1});
    const auto confirmations = simulator_->EventsOf(sim::EventKind::ReplySent);
    QVERIFY(!confirmations.empty());
    QCOMPARE(confirmations.back().pc.baudRate, 9600);
    QVERIFY(Find<QRadioButton>(Form_Main, "RadioButton_SetReceiver")->isChecked());
    QCOMPARE(Find<QComboBox>(Form_Main, "ComboBox_BaudRate")->currentText(),
             QStringLiteral("9600"));
  }
};

int main(int argc, char** argv) {
  WindowsEndToEndTest test;
  return RunWindowTests(test, argc, argv, &g_port);
}

#include "e2e_window_test.moc"
