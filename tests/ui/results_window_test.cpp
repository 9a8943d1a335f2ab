// The Results window against its form data, and the reports that fill it: exactly one outcome
// panel over any sequence of outcomes, value texts kept while hidden, and the ways to answer.
#include "ui/qt/results_window.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QComboBox>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <optional>

#include "detector/receiver_port.h"
#include "detector/settings_tables.h"
#include "serial/serial.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui_test_support.h"

using namespace tavrel::detector;
using namespace tavrel::serial;
using namespace tavrel::ui;

namespace {

// The main window's port: the test opens it as a finished scan would have left it.
LiveReceiverPort g_port;

// The three outcome panels of the Results window; after each report the test expects exactly one
// of them to be visible.
const char* const kOutcomePanels[] = {"Panel_Fail", "Panel_Success", "Panel_Fail2"};
// The value labels in the order baud rate, data bits, parity, stop bits; ValueTexts reads them in
// this order, so every expected value list in the tests uses it too.
const char* const kValuePanels[] = {"Panel_BaudRate", "Panel_DataBits", "Panel_Parity",
                                    "Panel_StopBits"};

// Looks up a Results child by object name, and stops the whole run with qFatal when the name is
// absent, so no test goes on with a null widget.
QWidget* Part(const char* name) {
  QWidget* w = Find<QWidget>(Form_Results, name);
  if (w == nullptr) qFatal("no component %s", name);
  return w;
}

QStringList ValueTexts() {
  QStringList texts;
  for (const char* name : kValuePanels) texts << qobject_cast<QLabel*>(Part(name))->text();
  return texts;
}

// What the window showed while it was up.
struct Seen {
  QStringList visiblePanels;
  QStringList values;
  QString focus;
  // Each default is the failing value, so a report whose Results window never came up fails the
  // checks on modal, okEnabled, busyCursor and closedByAnswer.
  bool modal = false;
  bool okEnabled = false;
  bool busyCursor = true;
  bool closedByAnswer = false;
};

// Enter and Space go to whatever widget has focus, which the tests expect to be Button_Yes;
// TitleBarClose asks the window system to close the window, as the title bar's close button does.
enum class Answer { YesClick, YesByEnter, YesBySpace, TitleBarClose };

// Runs one report in the given mode and answers the window.
Seen Report(bool detectMode, const LineSettings& found, Answer answer) {
  // Clicking the radio button sets the mode first, so the report runs in it and
  // DetectSettingsChosen can be compared with it afterwards.
  auto* radio = Find<QRadioButton>(
      Form_Main, detectMode ? "RadioButton_DetectSettings" : "RadioButton_SetReceiver");
  QTest::mouseClick(radio, Qt::LeftButton);
  Seen seen;
  // The callback records only when the modal widget is the Results window; other modal widgets are
  // ignored.
  WhenModal([&seen, answer](QWidget* modal) {
    if (modal != Form_Results) return;
    for (const char* name : kOutcomePanels) {
      // Every visible outcome panel is collected, so two showing at once appears as a list of two
      // and fails the comparison with one name.
      if (Part(name)->isVisible()) seen.visiblePanels << QString::fromLatin1(name);
    }
    seen.values = ValueTexts();
    // An empty string stands for no focus widget at all.
    seen.focus = Form_Results->focusWidget() ? Form_Results->focusWidget()->objectName() : "";
    seen.modal = Form_Results->isModal();
    // Read from the main window while Results is still up, so the test sees the main OK button's
    // state during the modal answer.
    seen.okEnabled = Find<QWidget>(Form_Main, "Button_OK")->isEnabled();
    seen.busyCursor = QApplication::overrideCursor() != nullptr;
    switch (answer) {
      case Answer::YesClick:
        QTest::mouseClick(Part("Button_Yes"), Qt::LeftButton);
        break;
      case Answer::YesByEnter:
        QTest::keyClick(Form_Results->focusWidget(), Qt::Key_Return);
        break;
      case Answer::YesBySpace:
        QTest::keyClick(Form_Results->focusWidget(), Qt::Key_Space);
        break;
      case Answer::TitleBarClose:
        Form_Results->windowHandle()->close();
        break;
    }
    // Recorded before the done(0) fallback below, so an answer that failed to close the window
    // still shows up as false.
    seen.closedByAnswer = !Form_Results->isVisible();
    // An answer that did not close the window must not leave the test waiting for ever.
    if (!seen.closedByAnswer) Form_Results->done(0);
  });
  // The arguments go in the order baud, parity, data bits, stop bits, which is not the field order
  // of LineSettings.
  Form_Main->Detector().ReportResult(found.BaudIndex, found.ParityIndex, found.DataBitsIndex,
                                     found.StopBitsIndex);
  return seen;
}

}  // namespace

// QtTest runs the private slots in the order they are declared, so the sequence test sees the
// state left by the earlier ones, and the test that ends the application comes last.
class ResultsWindowTest : public QObject {
  Q_OBJECT

  // A line with nothing at its far end: a pseudo-terminal whose master side the test holds and
  // never answers on. A set is reported over it, and really goes unconfirmed.
  int silentMaster_ = -1;
  static constexpr int kSilentCom = 7;

 private slots:
  void initTestCase() {
    CentreOnScreen(Form_Main);
    Form_Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form_Main));

    // The master side is opened here and kept until cleanupTestCase; nothing is ever written to
    // it, so nothing answers on the line.
    silentMaster_ = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(silentMaster_ >= 0);
    QVERIFY(grantpt(silentMaster_) == 0 && unlockpt(silentMaster_) == 0);
    // COM 7 is linked to the slave side, whose path ptsname gives.
    LinkPort(kSilentCom, QString::fromLocal8Bit(ptsname(silentMaster_)));
    // The port a scan would have left open, as the report finds it after a run.
    QVERIFY(g_port.OpenLink(kSilentCom, 9600, 8, 0, 1));
    Form_Main->Detector().SelectedPort = kSilentCom;
  }

  void cleanupTestCase() {
    // The serial port is closed before the master it talks through.
    SerialClose(kSilentCom);
    if (silentMaster_ >= 0) close(silentMaster_);
  }

  void createdHiddenWithAllPanelsInTheForm() {
    QVERIFY(!Form_Results->isVisible());
    // The form leaves all three outcome panels visible; the reports choose among them.
    for (const char* name : kOutcomePanels) QVERIFY2(!Part(name)->isHidden(), name);
    // Before any report runs, all four value texts are empty.
    QCOMPARE(ValueTexts(), QStringList({"", "", "", ""}));
  }

  void window() {
    QCOMPARE(Form_Results->windowTitle(), QStringLiteral("Results"));
    QVERIFY(!Form_Results->windowIcon().isNull());
    // Size, minimum and maximum are all 201 by 190, so the window cannot be resized.
    QCOMPARE(Form_Results->size(), QSize(201, 190));
    QCOMPARE(Form_Results->minimumSize(), QSize(201, 190));
    QCOMPARE(Form_Results->maximumSize(), QSize(201, 190));
    // No button is a default, so Enter acts only on the focused button and never on a default
    // button.
    for (QPushButton* b : Form_Results->findChildren<QPushButton*>()) {
      QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
    }
  }

  // The row name is the component's object name; components() uses it as the lookup name through
  // currentDataTag.
  void components_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("black");
    const QString window = QStringLiteral("TForm_Results");
    auto row = [](const char* name, const QString& parent, const char* kind, QRect r,
                  const char* text, int px, bool black = false) {
      QTest::newRow(name) << parent << QString::fromLatin1(kind) << r << QString::fromUtf8(text)
                          << px << black;
    };
    // Labels size themselves to their text: their rectangles give the top left corner only.
    row("Label4", window, "QLabel", {8, 138, 60, 13}, "Do Another?", 11);
    row("Panel_Fail", window, "QFrame", {8, 8, 185, 121}, "", 11);
    row("Label1", "Panel_Fail", "QLabel", {8, 8, 65, 24}, "FAILED", 19, true);
    row("Label2", "Panel_Fail", "QLabel", {8, 40, 120, 13}, "Unable to detect receiver", 11);
    row("Label3", "Panel_Fail", "QLabel", {8, 56, 87, 13}, "serial port settings.", 11);
    row("Button_Yes", window, "QPushButton", {19, 160, 75, 25}, "&Yes", 11);
    row("Button_No", window, "QPushButton", {107, 160, 75, 25}, "&No", 11);
    row("Panel_Success", window, "QFrame", {8, 8, 186, 121}, "", 11);
    row("Label5", "Panel_Success", "QLabel", {8, 8, 88, 24}, "SUCCESS", 19, true);
    row("Label_BaudRate", "Panel_Success", "QLabel", {18, 38, 51, 13}, "Baud Rate", 10);
    row("Label_DataBits", "Panel_Success", "QLabel", {18, 59, 43, 13}, "Data Bits", 10);
    row("Label_Parity", "Panel_Success", "QLabel", {18, 79, 26, 13}, "Parity", 10);
    row("Label_StopBits", "Panel_Success", "QLabel", {18, 100, 42, 13}, "Stop Bits", 10);
    // The "value" kind stands for a QLabel with a fixed size and centred text, checked in the
    // value branch of components().
    row("Panel_BaudRate", "Panel_Success", "value", {88, 36, 65, 17}, "", 11);
    row("Panel_DataBits", "Panel_Success", "value", {88, 57, 65, 17}, "", 11);
    row("Panel_Parity", "Panel_Success", "value", {88, 77, 65, 17}, "", 11);
    row("Panel_StopBits", "Panel_Success", "value", {88, 98, 65, 17}, "", 11);
    row("Panel_Fail2", window, "QFrame", {8, 8, 185, 121}, "", 11);
    row("Label6", "Panel_Fail2", "QLabel", {8, 8, 65, 24}, "FAILED", 19, true);
    row("Label7", "Panel_Fail2", "QLabel", {8, 40, 146, 13}, "Could not confirm new receiver", 11);
    row("Label8", "Panel_Fail2", "QLabel", {8, 56, 87, 13}, "serial port settings.", 11);
  }
  void components() {
    QFETCH(QString, parent);
    QFETCH(QString, kind);
    QFETCH(QRect, rect);
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QFETCH(bool, black);
    QWidget* w = Part(QTest::currentDataTag());
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->pos(), rect.topLeft());
    // A plain label is checked for its top-left corner and text, for a size equal to its sizeHint,
    // and for lying wholly inside its parent.
    if (kind == "QLabel") {
      auto* label = qobject_cast<QLabel*>(w);
      QVERIFY(label != nullptr);
      QCOMPARE(label->text(), text);
      QCOMPARE(w->size(), w->sizeHint());
      QVERIFY(w->parentWidget()->rect().contains(w->geometry()));
    } else if (kind == "value") {
      // A value panel: lowered bevel, the window background colour, its text centred.
      auto* label = qobject_cast<QLabel*>(w);
      QVERIFY(label != nullptr);
      QCOMPARE(w->size(), rect.size());
      QCOMPARE(label->alignment(), Qt::AlignCenter);
      // The pixel three rows down at mid-width must be the Base colour, inside the bevel; column 0
      // must be darker than the last column, as a sunken bevel shades its left edge.
      const QImage image = w->grab().toImage();
      const QColor base = w->palette().color(QPalette::Base);
      QCOMPARE(image.pixelColor(image.width() / 2, 3), base);
      QVERIFY(image.pixelColor(0, image.height() / 2).lightness() <
              image.pixelColor(image.width() - 1, image.height() / 2).lightness());
    } else {
      // Matched by class name, so a subclass of the named kind passes too.
      QVERIFY(w->inherits(kind.toLatin1().constData()));
      QCOMPARE(w->size(), rect.size());
      if (auto* frame = qobject_cast<QFrame*>(w)) {
        QCOMPARE(frame->frameShape(), QFrame::Panel);
        QCOMPARE(frame->frameShadow(), QFrame::Sunken);
      }
      if (auto* button = qobject_cast<QPushButton*>(w)) QCOMPARE(button->text(), text);
    }
    QCOMPARE(w->font().pixelSize(), pixelSize);
    // QFontInfo reports the font actually resolved, so a machine without Liberation Sans fails
    // here even though the font is requested.
    QCOMPARE(QFontInfo(w->font()).family(), QStringLiteral("Liberation Sans"));
    if (black) QCOMPARE(w->palette().color(QPalette::WindowText), QColor(Qt::black));
  }

  void tabOrder() {
    QCOMPARE(Part("Button_Yes")->nextInFocusChain(), Part("Button_No"));
    // The value panels take no focus, which leaves Button_Yes and Button_No as the only stops in
    // the tab chain.
    for (const char* name : kValuePanels) QCOMPARE(Part(name)->focusPolicy(), Qt::NoFocus);
  }

  // A sequence of outcomes, each leaving exactly one panel: success after failure and back.
  void outcomesOverASequence() {
    struct Step {
      const char* what;
      bool detectMode;
      LineSettings found;
      // Only a step that has chosen sets the combo boxes; the other steps keep whatever the
      // previous step left in them.
      std::optional<QList<int>> chosen;  // baud, data, parity, stop items for a set
      const char* panel;
      QStringList values;
      Answer answer;
    };
    const QStringList none{"", "", "", ""};
    const QStringList found9600{"9600", "8", "None", "1"};
    const QStringList found38400{"38400", "8", "Even", "2"};
    // An unconfirmed set still shows found9600 as its values, because values change only on a
    // success panel and stay hidden with it otherwise.
    const Step steps[] = {
        {"failed first", true, kNothingFound, {}, "Panel_Fail", none, Answer::YesClick},
        {"detected", true, {6, 0, 0, 0}, {}, "Panel_Success", found9600, Answer::YesByEnter},
        // The failure keeps the last values, hidden with their panel.
        {"failed after success",
         true,
         kNothingFound,
         {},
         "Panel_Fail",
         found9600,
         Answer::TitleBarClose},
        // Set mode with no receiver on the line: nothing confirms the new settings.
        {"not confirmed",
         false,
         {0, 0, 0, 0},
         QList<int>{5, 0, 2, 1},
         "Panel_Fail2",
         found9600,
         Answer::YesBySpace},
        {"set, nothing found", false, kNothingFound, {}, "Panel_Fail", found9600, Answer::YesClick},
        {"detected after set",
         true,
         {8, 2, 0, 1},
         {},
         "Panel_Success",
         found38400,
         Answer::YesClick},
        {"not confirmed after success",
         false,
         {3, 1, 0, 0},
         {},
         "Panel_Fail2",
         found38400,
         Answer::YesClick},
    };
    // Same order as the chosen items: baud, data bits, parity, stop bits.
    const QStringList boxes{"ComboBox_BaudRate", "ComboBox_DataBits", "ComboBox_Parity",
                            "ComboBox_StopBits"};
    for (const Step& step : steps) {
      if (step.chosen) {
        for (int i = 0; i < 4; ++i) {
          Find<QComboBox>(Form_Main, boxes[i].toLatin1().constData())
              ->setCurrentIndex((*step.chosen)[i]);
        }
      }
      // Taken after chosen is applied, so it holds what the user picked; the report must not
      // change any combo box.
      const QList<int> choiceBefore = [&] {
        QList<int> items;
        for (const QString& b : boxes) {
          items << Find<QComboBox>(Form_Main, b.toLatin1().constData())->currentIndex();
        }
        return items;
      }();

      const Seen seen = Report(step.detectMode, step.found, step.answer);
      QVERIFY2(seen.modal, step.what);
      QVERIFY2(seen.closedByAnswer, step.what);
      QCOMPARE(seen.visiblePanels, QStringList{QString::fromLatin1(step.panel)});
      QCOMPARE(seen.values, step.values);
      QCOMPARE(seen.focus, QStringLiteral("Button_Yes"));
      QVERIFY2(seen.okEnabled && !seen.busyCursor, step.what);

      // Answered as "&Yes": back to the main window as it was.
      QVERIFY2(!Form_Results->isVisible(), step.what);
      QVERIFY(Form_Main->isVisible());
      QVERIFY(Find<QWidget>(Form_Main, "Button_OK")->isEnabled());
      QVERIFY(QApplication::overrideCursor() == nullptr);
      QCOMPARE(Form_Main->DetectSettingsChosen(), step.detectMode);
      for (int i = 0; i < 4; ++i) {
        QCOMPARE(Find<QComboBox>(Form_Main, boxes[i].toLatin1().constData())->currentIndex(),
                 choiceBefore[i]);
      }
    }
    // Puts the main window back in detect mode for the tests that follow.
    QTest::mouseClick(Find<QRadioButton>(Form_Main, "RadioButton_DetectSettings"), Qt::LeftButton);
  }

  void escapeAndClicksElsewhereDoNothing() {
    // About is shown without being modal, so the clicks below can test that it stays up but inert
    // while Results is modal.
    Form_About->show();
    bool stillUp = false;
    bool mainUp = false;
    bool aboutUp = false;
    WhenModal([&](QWidget*) {
      QTest::keyClick(Form_Results, Qt::Key_Escape);
      QTest::keyClick(Part("Button_Yes"), Qt::Key_Escape);
      // Clicks on the main window and on the About window go nowhere while Results is up.
      QWidget* cancel = Find<QWidget>(Form_Main, "Button_Cancel");
      // The click goes to the main window's handle at the point where Cancel sits, so it passes
      // through the window system, where modality applies, rather than straight to the button.
      QTest::mouseClick(Form_Main->windowHandle(), Qt::LeftButton, {},
                        cancel->mapTo(Form_Main, cancel->rect().center()));
      QTest::mouseClick(Form_About->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
      // Gives any effect of the key presses and clicks time to happen before the windows are
      // checked.
      QTest::qWait(50);
      stillUp = Form_Results->isVisible();
      mainUp = Form_Main->isVisible();
      aboutUp = Form_About->isVisible();
      // Yes closes the window, so ReportResult can return.
      QTest::mouseClick(Part("Button_Yes"), Qt::LeftButton);
    });
    Form_Main->Detector().ReportResult(kNothingFound.BaudIndex, kNothingFound.ParityIndex,
                                       kNothingFound.DataBitsIndex, kNothingFound.StopBitsIndex);
    QVERIFY(stillUp);
    QVERIFY(mainUp);
    QVERIFY(aboutUp);
    Form_About->hide();
  }

  // Last: "&No" ends the application, the Results window closing first.
  void noClosesResultsThenTheMainWindow() {
    QStringList hidden;
    struct HideRecorder : QObject {
      QStringList* order;
      bool eventFilter(QObject* watched, QEvent* event) override {
        // Records the name of each hidden window in order; returning false lets the Hide event go
        // on as usual.
        if (event->type() == QEvent::Hide) *order << watched->objectName();
        return false;
      }
    } recorder;
    recorder.order = &hidden;
    Form_Main->installEventFilter(&recorder);
    Form_Results->installEventFilter(&recorder);
    QVERIFY(ExecUntilQuit([] {
      // The No click is set up before the report of a detection, and ExecUntilQuit waits for the
      // application to quit.
      WhenModal([](QWidget*) { QTest::mouseClick(Part("Button_No"), Qt::LeftButton); });
      Form_Main->Detector().ReportResult(6, 0, 0, 0);
    }));
    Form_Main->removeEventFilter(&recorder);
    Form_Results->removeEventFilter(&recorder);
    // Results must be hidden before the main window.
    QCOMPARE(hidden, QStringList({"TForm_Results", "TForm_Main"}));
  }
};

int main(int argc, char** argv) {
  ResultsWindowTest test;
  // The port is handed to RunWindowTests, so the main window works with the one the test opened in
  // initTestCase.
  return RunWindowTests(test, argc, argv, &g_port);
}

#include "results_window_test.moc"
