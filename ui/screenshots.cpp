// Renders the windows in each of their states to PNG files in the folder given as the only
// argument. The states are reached through the windows' own handlers and the detector's own
// report, without a device: a report with no port open ends as "not confirmed".
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "About.h"
#include "Application.h"
#include "Main.h"
#include "Results.h"
#include "detector/receiver_port.h"
#include "detector/settings_tables.h"
#include "serial/serial.h"

namespace {

QString g_folder;
int g_failures = 0;

void Settle() {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 300) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

void Save(QWidget* window, const char* name) {
  const QString path = QDir(g_folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
  if (window->grab().save(path)) {
    std::printf("%s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    ++g_failures;
  }
}

// Runs one report; once the Results window is up, saves it and answers "&Yes".
void ReportAndSave(const LineSettings& found, const char* name) {
  auto* watcher = new QTimer;
  QObject::connect(watcher, &QTimer::timeout, [watcher, name] {
    if (QApplication::activeModalWidget() != Form_Results || !Form_Results->isVisible()) return;
    watcher->stop();
    Settle();
    Save(Form_Results, name);
    Form_Results->findChild<QWidget*>(QStringLiteral("Button_Yes"))
        ->metaObject()
        ->invokeMethod(Form_Results->findChild<QWidget*>(QStringLiteral("Button_Yes")), "click");
  });
  watcher->start(20);
  Form_Main->Detector().ReportResult(found.BaudIndex, found.ParityIndex, found.DataBitsIndex,
                                     found.StopBitsIndex);
  delete watcher;
}

}  // namespace

int main(int argc, char** argv) {
  TavrelApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  g_folder = QString::fromLocal8Bit(argv[1]);
  CreateForms(LiveReceiverPort());

  CentreOnScreen(Form_Main);
  Form_Main->show();
  Settle();
  Save(Form_Main, "main-start");

  auto* setReceiver =
      Form_Main->findChild<QRadioButton*>(QStringLiteral("RadioButton_SetReceiver"));
  auto* detect = Form_Main->findChild<QRadioButton*>(QStringLiteral("RadioButton_DetectSettings"));
  setReceiver->click();
  Settle();
  Save(Form_Main, "main-set-receiver");

  detect->click();
  ReportAndSave(kNothingFound, "results-failed");
  ReportAndSave(LineSettings{6, 0, 0, 0}, "results-success");
  setReceiver->click();
  ReportAndSave(LineSettings{6, 0, 0, 0}, "results-not-confirmed");
  detect->click();

  Form_Main->findChild<QAction*>(QStringLiteral("HelpAbout"))->trigger();
  Settle();
  Save(Form_About, "about");

  SerialCloseAll();
  DestroyForms();
  return g_failures == 0 ? 0 : 1;
}
