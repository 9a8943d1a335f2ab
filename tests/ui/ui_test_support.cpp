#include "ui_test_support.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <exception>
#include <memory>

#include "About.h"
#include "Application.h"
#include "Main.h"
#include "Results.h"
#include "detector/receiver_port.h"
#include "serial/serial.h"
#include "tests/support/temp_config_dir.h"

namespace {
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
