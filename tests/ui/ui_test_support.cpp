#include "ui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "About.h"
#include "Application.h"
#include "Main.h"
#include "Results.h"
#include "detector/receiver_port.h"
#include "serial/serial.h"

namespace {
QTemporaryDir* g_config = nullptr;
}

QString ConfigFolder() { return g_config->path(); }

void LinkPort(int number, const QString& target) {
  const QString folder = ConfigFolder() + QStringLiteral("/tavrel/ports");
  QDir().mkpath(folder);
  const QString link = folder + QStringLiteral("/com%1").arg(number);
  QFile::remove(link);
  QVERIFY2(QFile::link(target, link), qPrintable(link));
}

int RunWindowTests(QObject& test, int argc, char** argv, ReceiverPort* port) {
  TavrelApplication app(argc, argv);
  QTemporaryDir config;
  if (!config.isValid()) return 1;
  g_config = &config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

  CreateForms(port != nullptr ? *port : LiveReceiverPort());
  const int failures = QTest::qExec(&test, argc, argv);
  SerialCloseAll();
  DestroyForms();
  g_config = nullptr;
  return failures;
}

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
  QObject::connect(&watchdog, &QTimer::timeout, [&timedOut] {
    timedOut = true;
    QApplication::exit(1);
  });
  watchdog.start(timeoutMs);
  QTimer::singleShot(0, qApp, start);
  QApplication::exec();
  return !timedOut;
}
