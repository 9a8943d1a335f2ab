// The windows on a real X server (Xvfb, see CMakeLists.txt): the titles as the window system
// has them, read back from the server with xprop, and Enter typed as X key events (xdotool,
// through the XTEST extension) on the focused OK and Cancel.
#include <QComboBox>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <optional>

#include "detector/detector.h"
#include "detector/settings_tables.h"
#include "present/outcome_words.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui/qt/results_window.h"
#include "ui_test_support.h"

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::ui;

namespace {

// Runs a tool to its end; its standard output, or nothing when it could not run or failed.
std::optional<QString> Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

struct Titles {
  QString netWmName;  // _NET_WM_NAME, what window managers show
  QString wmName;     // WM_NAME, the older property
};

// The window's titles as the X server holds them.
Titles TitlesOf(QWidget* window) {
  const QString out =
      Run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window->winId()),
                                    QStringLiteral("_NET_WM_NAME"), QStringLiteral("WM_NAME")})
          .value_or(QString());
  Titles titles;
  static const QRegularExpression line(QStringLiteral(R"re(^(\w+)\([^)]*\) = "(.*)"$)re"),
                                       QRegularExpression::MultilineOption);
  for (auto it = line.globalMatch(out); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    if (m.captured(1) == QLatin1String("_NET_WM_NAME")) titles.netWmName = m.captured(2);
    if (m.captured(1) == QLatin1String("WM_NAME")) titles.wmName = m.captured(2);
  }
  return titles;
}

// Types a key as the keyboard would: to the window that has the X input focus.
bool TypeKey(const char* key) {
  return Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)})
      .has_value();
}

// Gives window the X input focus, as a window manager does with a window that comes up (there
// is none on this server), and waits until Qt has it active.
bool Focus(QWidget* window) {
  return Run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                         QString::number(window->winId())})
             .has_value() &&
         QTest::qWaitForWindowActive(window);
}

}  // namespace

class X11WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    for (const char* tool : {"xprop", "xdotool"}) {
      QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(),
               qPrintable(QStringLiteral("%1 is missing (Debian packages x11-utils, xdotool; "
                                         "scripts/deps.sh test installs them)")
                              .arg(tool)));
    }
    CentreOnScreen(Form_Main);
    Form_Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form_Main));
    // A port that leads to no device: OK ends in the warning at once.
    LinkPort(3, ConfigFolder() + QStringLiteral("/no-such-device"));
    Find<QComboBox>(Form_Main, "ComboBox_Port")->setCurrentIndex(2);
  }

  void mainAndAboutTitles() {
    Titles titles = TitlesOf(Form_Main);
    QCOMPARE(titles.netWmName, QStringLiteral("Tavrel"));
    QCOMPARE(titles.wmName, QStringLiteral("Tavrel"));

    Form_Main->findChild<QAction*>(QStringLiteral("HelpAbout"))->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(Form_About));
    titles = TitlesOf(Form_About);
    QCOMPARE(titles.netWmName, QStringLiteral("About Tavrel"));
    QCOMPARE(titles.wmName, QStringLiteral("About Tavrel"));
    Form_About->hide();
  }

  void resultsTitle() {
    Titles titles;
    WhenModal([&titles](QWidget* modal) {
      if (modal == Form_Results) titles = TitlesOf(Form_Results);
      QTest::mouseClick(Find<QPushButton>(Form_Results, "Button_Yes"), Qt::LeftButton);
    });
    Form_Main->Detector().ReportResult(kNothingFound.BaudIndex, kNothingFound.ParityIndex,
                                       kNothingFound.DataBitsIndex, kNothingFound.StopBitsIndex);
    QCOMPARE(titles.netWmName, QStringLiteral("Results"));
    QCOMPARE(titles.wmName, QStringLiteral("Results"));
  }

  // Enter on the focused OK starts the run; its warning comes up (title read from the server)
  // and Enter presses the warning's own OK.
  void enterOnFocusedOkAndTheWarningsTitle() {
    QVERIFY(Focus(Form_Main));
    Find<QWidget>(Form_Main, "Button_OK")->setFocus();
    Titles titles;
    QString text;
    bool typed = false;
    bool closedByKey = true;
    WhenModal([&](QWidget* modal) {
      text = qobject_cast<QMessageBox*>(modal) ? qobject_cast<QMessageBox*>(modal)->text() : "";
      titles = TitlesOf(modal);
      typed = Focus(modal) && TypeKey("Return");
      // Should the key not close it, the test must not wait for ever.
      QTimer::singleShot(3000, modal, [modal, &closedByKey] {
        closedByKey = false;
        modal->close();
      });
    });
    QVERIFY(TypeKey("Return"));
    QTRY_COMPARE(text, QString::fromUtf8(kOpenFailedText));
    QVERIFY(typed);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(closedByKey);
    QVERIFY(WaitForRunEnd(5000));
    QCOMPARE(titles.netWmName, QStringLiteral("Warning"));
    QCOMPARE(titles.wmName, QStringLiteral("Warning"));
    QCOMPARE(Form_Main->StatusText(), QStringLiteral("Could not open COM 3"));
  }

  // Alt+O, typed as the keyboard types it, presses "&OK" and starts the run (here ending at once
  // in the warning of a port with no device); it does not open the Options menu, whose access
  // key is P.
  void altOPressesOk() {
    QVERIFY(Focus(Form_Main));
    Find<QWidget>(Form_Main, "RadioButton_DetectSettings")->setFocus();
    QString text;
    bool menuOpen = true;
    WhenModal([&](QWidget* modal) {
      menuOpen = QApplication::activePopupWidget() != nullptr;
      if (auto* box = qobject_cast<QMessageBox*>(modal)) text = box->text();
      modal->close();
    });
    QVERIFY(TypeKey("alt+o"));
    QTRY_COMPARE(text, QString::fromUtf8(kOpenFailedText));
    QVERIFY2(!menuOpen, "Alt+O opened a menu");
    QVERIFY(WaitForRunEnd(5000));
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

    // Alt+P opens Options.
    QVERIFY(Focus(Form_Main));
    QVERIFY(TypeKey("alt+p"));
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    QCOMPARE(QApplication::activePopupWidget()->objectName(), QStringLiteral("MenuOptions"));
    QVERIFY(TypeKey("Escape"));
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    QVERIFY(!Form_Main->Running());
  }

  // Last: Enter on the focused Cancel closes the main window, which ends the application.
  void enterOnFocusedCancelEndsTheApplication() {
    bool typed = false;
    QVERIFY(ExecUntilQuit([&typed] {
      if (!Focus(Form_Main)) return;
      Find<QWidget>(Form_Main, "Button_Cancel")->setFocus();
      typed = TypeKey("Return");
    }));
    QVERIFY(typed);
    QVERIFY(!Form_Main->isVisible());
  }
};

int main(int argc, char** argv) {
  X11WindowTest test;
  return RunWindowTests(test, argc, argv);
}

#include "x11_window_test.moc"
