// Renders the windows in each of their states to PNG files in the folder given as the only
// argument. The states are reached through the windows' own handlers and real runs against the
// receiver simulator on a pseudo-terminal, offered as "COM 1" in the configuration folder the
// program runs with ($XDG_CONFIG_HOME): a scan in progress, a scan stopped, a set that is not
// confirmed, a port that cannot be opened and one lost during the scan.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "detector/receiver_port.h"
#include "detector/settings_tables.h"
#include "present/outcome_words.h"
#include "serial/serial.h"
#include "sim/simulator.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui/qt/results_window.h"

namespace tavrel::ui {

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace {

QString g_folder;
int g_failures = 0;

void Fail(const QString& what) {
  std::fprintf(stderr, "%s\n", qPrintable(what));
  ++g_failures;
}

// Lets the windows lay out and paint.
void Settle(int ms = 300) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void Save(QWidget* window, const char* name) {
  const QString path = QDir(g_folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
  if (window->grab().save(path)) {
    std::printf("%s\n", qPrintable(path));
  } else {
    Fail(QStringLiteral("cannot write ") + path);
  }
}

template <typename T>
T* Find(QWidget* form, const char* name) {
  return form->findChild<T*>(QString::fromLatin1(name));
}

// Once the next modal window is up (from inside its own loop): saves it and answers it with
// its "&Yes" or OK button. Returns at once.
void SaveNextModal(const char* name) {
  auto* watcher = new QTimer(qApp);
  QObject::connect(watcher, &QTimer::timeout, [watcher, name] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    watcher->stop();
    watcher->deleteLater();
    Settle();
    Save(modal, name);
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      box->button(QMessageBox::Ok)->click();
    } else if (auto* yes = Find<QPushButton>(modal, "Button_Yes")) {
      yes->click();
    } else {
      modal->close();
    }
  });
  watcher->start(20);
}

// Runs one report of a combination; saves the Results window.
void ReportAndSave(const LineSettings& found, const char* name) {
  SaveNextModal(name);
  Form_Main->Detector().ReportResult(found.BaudIndex, found.ParityIndex, found.DataBitsIndex,
                                     found.StopBitsIndex);
}

// The status line while the full scan tries `settings`.
QString TryingStatus(const LineSettings& settings) {
  return QString::fromStdString(
      present::window_status::Trying(ScanKind::Full, settings, CombinationNumber(settings)));
}

// Clicks OK; calls midRun once when the status line shows `at` (if given); returns when the
// run has ended and its Results window or warning has been answered.
void RunWith(const QString& at, const std::function<void()>& midRun, int timeoutMs = 120000) {
  bool reached = at.isEmpty();
  auto connection =
      QObject::connect(Form_Main, &TForm_Main::statusChanged, [&reached, at](const QString& text) {
        if (text == at) reached = true;
      });
  Find<QPushButton>(Form_Main, "Button_OK")->click();
  if (!at.isEmpty()) {
    if (WaitFor([&reached] { return reached; }, timeoutMs)) {
      midRun();
    } else {
      Fail(QStringLiteral("the run never showed \"%1\"").arg(at));
    }
  }
  QObject::disconnect(connection);
  if (!WaitFor([] { return !Form_Main->Running() && QApplication::activeModalWidget() == nullptr; },
               timeoutMs)) {
    Fail(QStringLiteral("the run did not end"));
  }
}

std::unique_ptr<sim::Simulator> StartReceiver(const sim::Options& options, int com) {
  std::string error;
  auto simulator = sim::Simulator::StartOnPty(options, &error);
  if (simulator == nullptr ||
      !simulator->OfferAsCom(com, qEnvironmentVariable("XDG_CONFIG_HOME").toStdString(), &error)) {
    Fail(QStringLiteral("simulator: ") + QString::fromStdString(error));
    return nullptr;
  }
  return simulator;
}

}  // namespace

}  // namespace tavrel::ui

namespace sim = tavrel::sim;
using namespace tavrel::ui;

int main(int argc, char** argv) {
  TavrelApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariable("XDG_CONFIG_HOME").isEmpty()) {
    std::fprintf(stderr, "XDG_CONFIG_HOME must name a private configuration folder\n");
    return 2;
  }
  g_folder = QString::fromLocal8Bit(argv[1]);
  LiveReceiverPort livePort;
  CreateForms(livePort);

  // A receiver on COM 1 that never answers, so that the scan goes on until it is stopped.
  sim::Options silent;
  silent.settings = {110, sim::Parity::None, 8, 1};
  silent.faults.reply = sim::ReplyFault::Silent;
  auto simulator = StartReceiver(silent, 1);
  if (simulator == nullptr) return 1;

  CentreOnScreen(Form_Main);
  Form_Main->show();
  Settle();
  Save(Form_Main, "main-start");

  auto* setReceiver = Find<QRadioButton>(Form_Main, "RadioButton_SetReceiver");
  auto* detect = Find<QRadioButton>(Form_Main, "RadioButton_DetectSettings");
  setReceiver->click();
  Settle();
  Save(Form_Main, "main-set-receiver");
  detect->click();

  // The scan in progress, then stopped with Cancel.
  RunWith(TryingStatus({1, 1, 0, 0}), [] {
    Settle();
    Save(Form_Main, "main-scanning");
    Find<QPushButton>(Form_Main, "Button_Cancel")->click();
    WaitFor([] { return !Form_Main->Running(); }, 5000);
    Settle();
    Save(Form_Main, "main-stopped");
  });

  // The far end hangs up during the scan.
  RunWith(TryingStatus({0, 0, 0, 1}), [&simulator] {
    SaveNextModal("warning-port-lost");
    sim::Faults faults;
    faults.hangUpAfter = std::chrono::milliseconds(1);
    simulator->SetFaults(faults);
  });

  // A receiver that answers at 110 baud but keeps its settings when told to switch.
  simulator->Stop();
  sim::Options stubborn;
  stubborn.settings = {110, sim::Parity::None, 8, 1};
  stubborn.faults.ignoreConfig = true;
  simulator = StartReceiver(stubborn, 1);
  if (simulator == nullptr) return 1;
  setReceiver->click();
  SaveNextModal("results-not-confirmed");
  RunWith({}, {});
  detect->click();

  ReportAndSave(kNothingFound, "results-failed");
  ReportAndSave(LineSettings{6, 0, 0, 0}, "results-success");

  // A COM port that leads to no device.
  auto* port = Find<QComboBox>(Form_Main, "ComboBox_Port");
  int missing = 2;
  while (missing < 20 && QFileInfo::exists(QStringLiteral("/dev/ttyS%1").arg(missing - 1))) {
    ++missing;
  }
  port->setCurrentIndex(missing - 1);
  Settle();
  SaveNextModal("warning-open-failed");
  RunWith({}, {});
  port->setCurrentIndex(0);

  Form_Main->findChild<QAction*>(QStringLiteral("HelpAbout"))->trigger();
  Settle();
  Save(Form_About, "about");

  simulator->Stop();
  SerialCloseAll();
  DestroyForms();
  return g_failures == 0 ? 0 : 1;
}
