// The About window: its form data, shown without blocking from "&About", never a second one,
// brought to the front, and hidden (not destroyed) by its close button.
#include "ui/qt/about_window.h"

#include <QAction>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QWindow>

#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui/qt/results_window.h"
#include "ui_test_support.h"

using namespace tavrel::ui;

namespace {

// Fires the Help menu's About action by its object name, as the menu does.
void ChooseAbout() { Find<QAction>(Form_Main, "HelpAbout")->trigger(); }

// Counts top-level About windows, hidden ones included, so a duplicate would show.
int AboutWindows() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) count += qobject_cast<TForm_About*>(w) ? 1 : 0;
  return count;
}

// The four labels' text in a fixed order, for comparing the window's content before and after it
// is reopened.
QStringList Texts() {
  QStringList texts;
  for (const char* name : {"Label1", "Label4", "Label2", "Label3"}) {
    texts << Find<QLabel>(Form_About, name)->text();
  }
  return texts;
}

}  // namespace

class AboutWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // The main window is shown and active first, so later slots can move focus between it and the
  // About window, which starts hidden.
  void initTestCase() {
    CentreOnScreen(Form_Main);
    Form_Main->show();
    QVERIFY(QTest::qWaitForWindowActive(Form_Main));
    QVERIFY(!Form_About->isVisible());
  }

  void window() {
    QCOMPARE(Form_About->windowTitle(), QStringLiteral("About Tavrel"));
    QVERIFY(!Form_About->windowIcon().isNull());
    // Fixed at 329 by 123; equal minimum and maximum sizes mean it cannot be resized.
    QCOMPARE(Form_About->size(), QSize(329, 123));
    QCOMPARE(Form_About->minimumSize(), Form_About->maximumSize());
    QVERIFY(Form_About->isWindow());
    QVERIFY(Form_About->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    QCOMPARE(Form_About->windowModality(), Qt::NonModal);
    // The only component that could sit in the tab order takes no focus: nothing does.
    for (QWidget* w : Form_About->findChildren<QWidget*>()) {
      QVERIFY2(w->focusPolicy() == Qt::NoFocus, qPrintable(w->objectName()));
    }
  }

  void components_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QString>("text");  // empty: the maker's own, only not empty
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    // Each row's tag is a label's object name: components looks the label up by the data tag, so
    // the two must match.
    QTest::newRow("Label1") << "Panel1" << QPoint(13, 8) << "Tavrel" << 16 << true;
    QTest::newRow("Label2") << "Panel1" << QPoint(16, 56) << "" << 11 << false;
    QTest::newRow("Label3") << "Panel1" << QPoint(16, 72) << "" << 11 << false;
    QTest::newRow("Label4") << "Panel1" << QPoint(16, 40) << "Version 1.00" << 11 << false;
  }
  void components() {
    QFETCH(QString, parent);
    QFETCH(QPoint, pos);
    QFETCH(QString, text);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    auto* label = Find<QLabel>(Form_About, QTest::currentDataTag());
    QVERIFY(label != nullptr);
    QCOMPARE(label->parentWidget()->objectName(), parent);
    QCOMPARE(label->pos(), pos);
    if (text.isEmpty()) {
      QVERIFY(!label->text().trimmed().isEmpty());
    } else {
      QCOMPARE(label->text(), text);
    }
    // A size equal to its hint means the label fits its text; the containment check means the
    // panel does not clip it.
    QCOMPARE(label->size(), label->sizeHint());
    QVERIFY(label->parentWidget()->rect().contains(label->geometry()));
    QCOMPARE(label->font().pixelSize(), pixelSize);
    QCOMPARE(label->font().bold(), bold);
    // QFontInfo reports the font actually resolved, so a substituted family fails here even if the
    // request matched.
    QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("Liberation Sans"));
  }

  void nameIsMaroonAndTheImageIsTheIcon() {
    QCOMPARE(Find<QLabel>(Form_About, "Label1")->palette().color(QPalette::WindowText),
             QColor(0x80, 0x00, 0x00));
    // Label3 must hold exactly one whole four-digit number starting with 20.
    QCOMPARE(Find<QLabel>(Form_About, "Label3")->text().count(QRegularExpression("\\b20\\d\\d\\b")),
             1);

    auto* image = Find<QLabel>(Form_About, "Image1");
    QCOMPARE(image->geometry(), QRect(16, 16, 32, 32));
    // Both sides go to ARGB32 so pixels are compared, not storage formats.
    QCOMPARE(
        image->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
        QImage(QStringLiteral(":/icons/tavrel-32.png")).convertToFormat(QImage::Format_ARGB32));

    auto* panel = Find<QFrame>(Form_About, "Panel1");
    QCOMPARE(panel->geometry(), QRect(80, 16, 241, 97));
    QCOMPARE(panel->frameShape(), QFrame::Panel);
    QCOMPARE(panel->frameShadow(), QFrame::Raised);
  }

  void aboutTwiceIsOneWindowBroughtToTheFront() {
    // A QPointer turns null if the window is deleted, so the later comparison proves the same
    // object survived.
    QPointer<TForm_About> first = Form_About;
    ChooseAbout();
    QVERIFY(Form_About->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(Form_About));
    const QPoint centre = Form_About->screen()->availableGeometry().center();
    const QPoint off = Form_About->frameGeometry().center() - centre;
    // Centred on the screen's available area, within 4 pixels each way.
    QVERIFY(qAbs(off.x()) <= 4 && qAbs(off.y()) <= 4);

    // The main window goes to the front; "&About" again brings the same window back.
    Form_Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form_Main));
    // Recorded while the main window is in front; choosing About again must not move it.
    const QRect where = Form_About->geometry();
    ChooseAbout();
    QVERIFY(QTest::qWaitForWindowActive(Form_About));
    QCOMPARE(QApplication::activeWindow(), static_cast<QWidget*>(Form_About));
    QCOMPARE(AboutWindows(), 1);
    QCOMPARE(Form_About, first.data());
    // Brought back where it was, not moved.
    QCOMPARE(Form_About->geometry(), where);
  }

  // Relies on the previous slot leaving the About window open: QtTest runs the slots in
  // declaration order.
  void mainWindowWorksWhileAboutIsOpen() {
    QVERIFY(Form_About->isVisible());
    // A real click through the main window's native window: not blocked by the About window.
    auto* set = Find<QRadioButton>(Form_Main, "RadioButton_SetReceiver");
    // Clicked through the native window, as a real click arrives, 5 pixels in from the button's
    // left at half its height.
    QTest::mouseClick(Form_Main->windowHandle(), Qt::LeftButton, {},
                      set->mapTo(Form_Main, QPoint(5, set->height() / 2)));
    QTRY_VERIFY(set->isChecked());
    QVERIFY(Find<QWidget>(Form_Main, "ComboBox_BaudRate")->isEnabled());
    QTest::mouseClick(Find<QRadioButton>(Form_Main, "RadioButton_DetectSettings"), Qt::LeftButton);
    QVERIFY(Form_About->isVisible());
  }

  void escapeKeepsItAndCloseOnlyHides() {
    QVERIFY(Form_About->isVisible());
    const QStringList before = Texts();
    Form_About->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form_About));
    QTest::keyClick(Form_About, Qt::Key_Escape);
    // Gives the event loop time to act on the key, so a close it triggered would show.
    QTest::qWait(20);
    QVERIFY(Form_About->isVisible());

    QPointer<TForm_About> same = Form_About;
    // Closing the native window acts like the title bar's close button: the window must hide but
    // stay alive, and the main window stays.
    Form_About->windowHandle()->close();
    QTRY_VERIFY(!Form_About->isVisible());
    QVERIFY(!same.isNull());
    QVERIFY(Form_Main->isVisible());

    ChooseAbout();
    QVERIFY(Form_About->isVisible());
    QCOMPARE(Form_About, same.data());
    QCOMPARE(AboutWindows(), 1);
    QCOMPARE(Texts(), before);
    // Hidden again, as the test case found it.
    Form_About->hide();
  }
};

int main(int argc, char** argv) {
  AboutWindowTest test;
  return RunWindowTests(test, argc, argv);
}

#include "about_window_test.moc"
