// The warning of a failed open says why: a port that leads to no device, a device that another
// program holds (and one that this program holds on another COM number), and a device that the
// user may not open. Each warning keeps its text and caption and adds the device, the OS's own
// words and the hint that helps.
//
// Root opens any device whatever its mode, so a run as root prepares the refused device first,
// the way such devices are on Linux (owned by root, group dialout, mode 0660), and then drops
// to the unprivileged user nobody (in no group but nogroup) for good, before the application
// starts. Run as any other user, the test's own device gets mode 0000, which its owner cannot
// open either.
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "present/outcome_words.h"
#include "serial/serial.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui/qt/results_window.h"
#include "ui_test_support.h"

using namespace tavrel::present;
using namespace tavrel::serial;
using namespace tavrel::ui;

namespace {

// The refused device, prepared before the application starts.
std::string g_refusedDevice;
bool g_droppedRoot = false;

// A pseudo-terminal's slave; the master stays open (and unused) for the rest of the run.
std::string NewPty() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
  return ptsname(master);
}

bool Fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
  return false;
}

bool PrepareRefusedDevice() {
  g_refusedDevice = NewPty();
  if (g_refusedDevice.empty()) return Fail("no pseudo-terminal");
  if (geteuid() != 0) {
    return chmod(g_refusedDevice.c_str(), 0) == 0 || Fail("chmod");
  }
  const group* dialout = getgrnam("dialout");
  const gid_t group = dialout != nullptr ? dialout->gr_gid : 20;
  if (chown(g_refusedDevice.c_str(), 0, group) != 0) return Fail("chown");
  if (chmod(g_refusedDevice.c_str(), 0660) != 0) return Fail("chmod");
  // nobody and nogroup (65534), with no supplementary groups; for good (real and saved ids).
  if (setgroups(0, nullptr) != 0) return Fail("setgroups");
  if (setresgid(65534, 65534, 65534) != 0) return Fail("setresgid");
  if (setresuid(65534, 65534, 65534) != 0) return Fail("setresuid");
  if (geteuid() == 0 || setresuid(0, 0, 0) == 0) {
    std::fprintf(stderr, "root could not be dropped\n");
    return false;
  }
  g_droppedRoot = true;
  return true;
}

enum class Setup { NoDevice, HeldByProgram, HeldOnOtherCom, Refused };

}  // namespace

Q_DECLARE_METATYPE(Setup)

class OpenFailureTest : public QObject {
  Q_OBJECT

  int holder_ = -1;  // the other program's open of a device

 private slots:
  void initTestCase() {
    CentreOnScreen(Form_Main);
    Form_Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form_Main));
  }

  void cleanup() {
    if (holder_ >= 0) close(holder_);
    holder_ = -1;
    SerialClose(6);
  }

  void warningSaysWhy_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("osWords");  // after "<device>: "
    QTest::addColumn<QStringList>("hint");
    QTest::newRow("no device") << Setup::NoDevice << "No such file or directory"
                               << QStringList{"Plug the device in", "ln -s /dev/ttyUSB0",
                                              "tavrel/ports/com3"};
    const QStringList busy{"Another program", "is using it"};
    QTest::newRow("held by another program")
        << Setup::HeldByProgram << "The device is in use by another program" << busy;
    // The library marks its devices exclusive (TIOCEXCL), which holds for every user but root,
    // so the OS refuses the second open itself.
    QTest::newRow("held on another COM number")
        << Setup::HeldOnOtherCom << "Device or resource busy" << busy;
    // As nobody, the device root:dialout 0660 is refused, and joining its group would help.
    // As its owner with mode 0000, no group would help.
    QTest::newRow("no permission")
        << Setup::Refused << "Permission denied"
        << (g_droppedRoot ? QStringList{"not in the group that owns the device", "ls -l",
                                        "sudo usermod -aG dialout $USER"}
                          : QStringList{"neither your user nor its group"});
  }
  void warningSaysWhy() {
    QFETCH(Setup, setup);
    QFETCH(QString, osWords);
    QFETCH(QStringList, hint);

    std::string device;
    switch (setup) {
      case Setup::NoDevice:
        device = ::ConfigFolder().toStdString() + "/no-such-device";
        break;
      case Setup::HeldByProgram:
        device = NewPty();
        // What a terminal program does with the device: open it and lock it.
        holder_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(holder_ >= 0);
        QCOMPARE(flock(holder_, LOCK_EX | LOCK_NB), 0);
        break;
      case Setup::HeldOnOtherCom:
        device = NewPty();
        LinkPort(6, QString::fromStdString(device));
        QVERIFY(SerialOpen(6, kPortBuffered, 4096, 9600, 0, 8, 1));
        break;
      case Setup::Refused:
        device = g_refusedDevice;
        break;
    }
    QVERIFY(!device.empty());
    LinkPort(5, QString::fromStdString(device));
    Find<QComboBox>(Form_Main, "ComboBox_Port")->setCurrentIndex(4);

    QString caption, text, detail;
    bool answered = false;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      caption = box->windowTitle();
      text = box->text();
      detail = box->informativeText();
      box->button(QMessageBox::Ok)->click();
      answered = true;
    });
    QTest::mouseClick(Find<QWidget>(Form_Main, "Button_OK"), Qt::LeftButton);
    QVERIFY(WaitForRunEnd(5000));
    QTRY_VERIFY(answered);

    QCOMPARE(caption, QStringLiteral("Warning"));
    QCOMPARE(text, QString::fromUtf8(kOpenFailedText));
    const QString why = QString::fromStdString(device) + ": " + osWords + ".\n";
    QVERIFY2(detail.startsWith(why), qPrintable(detail));
    for (const QString& part : hint) QVERIFY2(detail.contains(part), qPrintable(detail));
    QCOMPARE(Form_Main->StatusText(), QStringLiteral("Could not open COM 5"));
    QVERIFY(Find<QWidget>(Form_Main, "Button_OK")->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(!Form_Results->isVisible());
  }
};

int main(int argc, char** argv) {
  if (!PrepareRefusedDevice()) return 1;
  OpenFailureTest test;
  return RunWindowTests(test, argc, argv);
}

#include "open_failure_test.moc"
