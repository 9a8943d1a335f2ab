// The main window against its form data and its behaviour: start state, geometry and fonts,
// the two modes, the port box and the status line, the warning of a failed open, Enter on a
// focused button, closing, and the exception boxes.
#include "ui/qt/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QFileInfo>
#include <QFontInfo>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>
#include <QWindow>
#include <stdexcept>

#include "present/window_options.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/results_window.h"
#include "ui_test_support.h"

using namespace tavrel::ui;

namespace {

// The eight label and box pairs that the two radio buttons switch on and off. Their order matters:
// radioButtonsSwitchExactlyTheSettings compares enabled names in kComponents order, so this list
// must stay at the front of kComponents, and fonts_data gives these names 10 pixels and every
// other component 11.
const QStringList kSettingsControls{
    QStringLiteral("Label_BaudRate"), QStringLiteral("ComboBox_BaudRate"),
    QStringLiteral("Label_DataBits"), QStringLiteral("ComboBox_DataBits"),
    QStringLiteral("Label_Parity"),   QStringLiteral("ComboBox_Parity"),
    QStringLiteral("Label_StopBits"), QStringLiteral("ComboBox_StopBits")};

// Every component with a text, for checks that must see all of them.
const QStringList kComponents =
    kSettingsControls + QStringList{QStringLiteral("RadioButton_DetectSettings"),
                                    QStringLiteral("RadioButton_SetReceiver"),
                                    QStringLiteral("Label1"),
                                    QStringLiteral("ComboBox_Port"),
                                    QStringLiteral("Button_OK"),
                                    QStringLiteral("Button_Cancel")};

// Looks a component up by object name anywhere under Form_Main. A missing name ends the whole test
// run through qFatal instead of returning null, so callers use the pointer without checking it.
QWidget* Component(const QString& name) {
  QWidget* w = Form_Main->findChild<QWidget*>(name);
  if (w == nullptr) qFatal("no component %s", qPrintable(name));
  return w;
}

// Gives the caption of a button or label and the current text of a combo box; any other widget
// gives an empty string. Button captions keep their ampersand, which is why startState expects
// "&OK" and "&Cancel".
QString ShownText(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
  return {};
}

// Counts how often a window is shown.
class ShowCounter : public QObject {
 public:
  int shows = 0;

 protected:
  // Returns false so the Show event still reaches the window; the filter only counts, and any
  // show, however brief, raises the count.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
};

// Throws from its event handler, as a faulty handler would.
class ThrowingObject : public QObject {
 protected:
  bool event(QEvent* event) override {
    // Only the user event throws; every other event goes to QObject as usual, so the object can be
    // made and destroyed normally.
    if (event->type() == QEvent::User) throw std::runtime_error("handler failed");
    return QObject::event(event);
  }
};

// Counts the user events it is given.
class CountingObject : public QObject {
 public:
  int seen = 0;

 protected:
  // Returns true to mark the user event as handled; other events pass through to QObject.
  bool event(QEvent* event) override {
    if (event->type() == QEvent::User) {
      ++seen;
      return true;
    }
    return QObject::event(event);
  }
};

}  // namespace

// The slots run in declaration order against the one shared Form_Main, so most tests put the port
// box back on index 0 and the receiver back in detect mode before they end, and the tests that end
// the event loop come last.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Showing the window once here, and waiting until it is exposed, gives the later geometry and
  // frame checks real sizes to measure.
  void initTestCase() {
    CentreOnScreen(Form_Main);
    Form_Main->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form_Main));
  }

  // Each row's tag is the object name of the component it checks; the int column allows a third
  // value because a bool could not say "not a radio button".
  void startState_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("checked");  // -1: not a radio button
    QTest::newRow("RadioButton_DetectSettings") << "Detect Settings" << true << 1;
    QTest::newRow("RadioButton_SetReceiver") << "Set Receiver To:" << true << 0;
    QTest::newRow("Label_BaudRate") << "Baud Rate" << false << -1;
    QTest::newRow("ComboBox_BaudRate") << "9600" << false << -1;
    QTest::newRow("Label_DataBits") << "Data Bits" << false << -1;
    QTest::newRow("ComboBox_DataBits") << "8" << false << -1;
    QTest::newRow("Label_Parity") << "Parity" << false << -1;
    QTest::newRow("ComboBox_Parity") << "None" << false << -1;
    QTest::newRow("Label_StopBits") << "Stop Bits" << false << -1;
    QTest::newRow("ComboBox_StopBits") << "1" << false << -1;
    QTest::newRow("Label1") << "COM Port:" << true << -1;
    QTest::newRow("ComboBox_Port") << "COM 1" << true << -1;
    QTest::newRow("Button_OK") << "&OK" << true << -1;
    QTest::newRow("Button_Cancel") << "&Cancel" << true << -1;
  }
  void startState() {
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(int, checked);
    // The data tag doubles as the object name, so the row names in startState_data must match the
    // form exactly.
    QWidget* w = Component(QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(ShownText(w), text);
    QCOMPARE(w->isEnabled(), enabled);
    QVERIFY(w->isVisible());
    // Only rows with 0 or 1 reach the cast, and those rows name radio buttons, so the cast is not
    // null here.
    if (checked >= 0) QCOMPARE(qobject_cast<QRadioButton*>(w)->isChecked(), checked == 1);
  }

  void window() {
    QCOMPARE(Form_Main->windowTitle(), QStringLiteral("Tavrel"));
    QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Tavrel"));
    QVERIFY(!Form_Main->windowIcon().isNull());
    QWidget* client = Form_Main->centralWidget();
    QCOMPARE(client->size(), QSize(342, 166));
    // Fixed size: the client area with the menu bar above it and the status bar below, no more
    // and no less.
    const int menuHeight = Form_Main->menuBar()->height();
    QVERIFY(menuHeight > 0);
    QStatusBar* status = Form_Main->statusBar();
    QCOMPARE(status->objectName(), QStringLiteral("StatusBar"));
    QVERIFY(status->isVisible());
    QVERIFY(!status->isSizeGripEnabled());
    const int statusHeight = status->height();
    QVERIFY(statusHeight > 0);
    // The window height is the sum of its three bands: with, say, a 22-pixel menu bar and a
    // 20-pixel status bar, the window must be 342 by 208.
    QCOMPARE(Form_Main->size(), QSize(342, 166 + menuHeight + statusHeight));
    QCOMPARE(Form_Main->minimumSize(), Form_Main->size());
    QCOMPARE(Form_Main->maximumSize(), Form_Main->size());
    // The client area starts right under the menu bar, and the status bar right under the client
    // area's 166 pixels.
    QCOMPARE(client->mapTo(Form_Main, QPoint(0, 0)), QPoint(0, menuHeight));
    QCOMPARE(status->geometry(), QRect(0, menuHeight + 166, 342, statusHeight));
    // The status line is in the status bar; the progress bar shows during runs only.
    QCOMPARE(Component("Label_Status")->parentWidget(), status);
    QVERIFY(!Component("ProgressBar_Scan")->isVisible());
    // Centred on the screen.
    const QPoint centre = Form_Main->screen()->availableGeometry().center();
    // (Within the frame's width: the frame is only known once the window is up.)
    const QPoint off = Form_Main->frameGeometry().center() - centre;
    // A tolerance of 4 pixels either way allows for window-manager decorations that shift the
    // frame centre.
    QVERIFY2(qAbs(off.x()) <= 4 && qAbs(off.y()) <= 4,
             qPrintable(QString::number(off.x()) + "," + QString::number(off.y())));

    // Two menus: "O&ptions" (Alt+O belongs to "&OK") with the checkable "&Quick Scan", off until
    // chosen, and "&Help" last, as usual, with one item, "&About"; no shortcut keys.
    const QList<QAction*> menus = Form_Main->menuBar()->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus[0]->text(), QStringLiteral("O&ptions"));
    QCOMPARE(menus[0]->menu()->objectName(), QStringLiteral("MenuOptions"));
    const QList<QAction*> options = menus[0]->menu()->actions();
    QCOMPARE(options.size(), 1);
    QCOMPARE(options[0]->objectName(), QStringLiteral("OptionsQuickScan"));
    QCOMPARE(options[0]->text(), QStringLiteral("&Quick Scan"));
    QVERIFY(options[0]->isCheckable());
    QVERIFY(!options[0]->isChecked());
    QVERIFY(options[0]->shortcut().isEmpty());
    QCOMPARE(menus[1]->text(), QStringLiteral("&Help"));
    QCOMPARE(menus[1]->menu()->objectName(), QStringLiteral("MenuHelp"));
    const QList<QAction*> items = menus[1]->menu()->actions();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0]->objectName(), QStringLiteral("HelpAbout"));
    QCOMPARE(items[0]->text(), QStringLiteral("&About"));
    QVERIFY(items[0]->shortcut().isEmpty());
    QCOMPARE(Form_Main->menuBar()->objectName(), QStringLiteral("MainMenu"));

    // No button is the default: Enter presses only a button that has the focus
    // (enterPressesTheFocusedButton), Escape none.
    for (QPushButton* b : Form_Main->findChildren<QPushButton*>()) {
      QVERIFY2(!b->isDefault() && !b->autoDefault(), qPrintable(b->objectName()));
    }
  }

  void geometry_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<bool>("autoSize");
    const QString client = QStringLiteral("ClientArea");
    // Rects are in the parent's coordinates; for auto-sized labels only the top-left corner is
    // compared, and the size in the row is not used.
    auto row = [](const char* name, const QString& parent, const char* kind, QRect r,
                  bool autoSize = false) {
      QTest::newRow(name) << parent << QString::fromLatin1(kind) << r << autoSize;
    };
    row("Panel3", client, "QFrame", {0, 0, 342, 2});
    row("Panel1", client, "QFrame", {5, 8, 228, 153});
    row("RadioButton_DetectSettings", "Panel1", "QRadioButton", {16, 8, 113, 17});
    row("RadioButton_SetReceiver", "Panel1", "QRadioButton", {16, 32, 113, 17});
    row("Label_BaudRate", "Panel1", "QLabel", {34, 54, 51, 13}, true);
    row("ComboBox_BaudRate", "Panel1", "QComboBox", {125, 51, 89, 21});
    row("Label_DataBits", "Panel1", "QLabel", {34, 77, 43, 13}, true);
    row("ComboBox_DataBits", "Panel1", "QComboBox", {125, 74, 89, 21});
    row("Label_Parity", "Panel1", "QLabel", {34, 100, 26, 13}, true);
    row("ComboBox_Parity", "Panel1", "QComboBox", {125, 97, 89, 21});
    row("Label_StopBits", "Panel1", "QLabel", {34, 123, 42, 13}, true);
    row("ComboBox_StopBits", "Panel1", "QComboBox", {125, 120, 89, 21});
    row("Panel2", client, "QFrame", {239, 8, 98, 65});
    row("Label1", "Panel2", "QLabel", {8, 8, 49, 13}, true);
    row("ComboBox_Port", "Panel2", "QComboBox", {8, 32, 81, 21});
    row("Button_OK", client, "QPushButton", {251, 88, 75, 25});
    row("Button_Cancel", client, "QPushButton", {251, 128, 75, 25});
  }
  void geometry() {
    QFETCH(QString, parent);
    QFETCH(QString, kind);
    QFETCH(QRect, rect);
    QFETCH(bool, autoSize);
    QWidget* w = Component(QString::fromLatin1(QTest::currentDataTag()));
    // The class name is checked through the meta-object, so a subclass of the named class also
    // passes.
    QVERIFY(w->inherits(kind.toLatin1().constData()));
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->pos(), rect.topLeft());
    // An auto-sized label must match its size hint and still lie wholly inside its parent panel,
    // so a larger font that pushed it out would fail here.
    if (autoSize) {
      // Labels take the size of their text in the font they are given.
      QCOMPARE(w->size(), w->sizeHint());
      QVERIFY(w->parentWidget()->rect().contains(w->geometry()));
    } else {
      QCOMPARE(w->size(), rect.size());
    }
    // QLabel is itself a QFrame, so the cast alone would also match the labels; the kind check
    // limits the panel style check to the three panels.
    if (auto* frame = qobject_cast<QFrame*>(w); frame != nullptr && kind == "QFrame") {
      QCOMPARE(frame->frameShape(), QFrame::Panel);
      QCOMPARE(frame->frameShadow(), QFrame::Sunken);
    }
  }

  void fonts_data() {
    QTest::addColumn<int>("pixelSize");
    for (const QString& name : kComponents) {
      // For example, "ComboBox_Parity" is a settings control and expects 10 pixels, while
      // "Button_OK" expects 11.
      QTest::newRow(name.toLatin1().constData()) << (kSettingsControls.contains(name) ? 10 : 11);
    }
  }
  void fonts() {
    QFETCH(int, pixelSize);
    const QFont font = Component(QString::fromLatin1(QTest::currentDataTag()))->font();
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(font.family(), QStringLiteral("Liberation Sans"));
    QVERIFY(!font.bold());
    // The stand-in for the original sans-serif is there, not a fallback.
    QCOMPARE(QFontInfo(font).family(), QStringLiteral("Liberation Sans"));
  }

  void comboBoxes_data() {
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("editable");
    QStringList ports;
    // Builds "COM 1" to "COM 20", the full item list the port box must hold, in that order.
    for (int i = 1; i <= 20; ++i) ports << QStringLiteral("COM %1").arg(i);
    QTest::newRow("ComboBox_BaudRate")
        << QStringList{"110", "300", "600", "1200", "2400", "4800", "9600", "19200", "38400"}
        << false;
    QTest::newRow("ComboBox_DataBits") << QStringList{"8"} << false;
    QTest::newRow("ComboBox_Parity") << QStringList{"None", "Odd", "Even"} << false;
    QTest::newRow("ComboBox_StopBits") << QStringList{"1", "2"} << false;
    QTest::newRow("ComboBox_Port") << ports << true;
  }
  void comboBoxes() {
    QFETCH(QStringList, items);
    QFETCH(bool, editable);
    auto* box = qobject_cast<QComboBox*>(Component(QString::fromLatin1(QTest::currentDataTag())));
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    QCOMPARE(shown, items);
    QCOMPARE(box->isEditable(), editable);
    // The list's rows are 13 pixels high.
    box->showPopup();
    QTRY_VERIFY(box->view()->isVisible());
    QCOMPARE(box->view()->visualRect(box->model()->index(0, 0)).height(), 13);
    // Closing the popup keeps it from taking input or focus in the tests that follow.
    box->hidePopup();
  }

  // Walks the focus chain, which Qt keeps as a circle, from the first radio button until it comes
  // back to it.
  void tabOrder() {
    const QStringList expected{"RadioButton_DetectSettings",
                               "RadioButton_SetReceiver",
                               "ComboBox_BaudRate",
                               "ComboBox_DataBits",
                               "ComboBox_Parity",
                               "ComboBox_StopBits",
                               "ComboBox_Port",
                               "Button_OK",
                               "Button_Cancel"};
    QStringList chain;
    QWidget* first = Component(expected.first());
    QWidget* w = first;
    do {
      // Only listed names are kept, each once, so labels, panels and the port box's own line edit
      // are skipped and only the order of the listed controls is compared.
      if (expected.contains(w->objectName()) && !chain.contains(w->objectName())) {
        chain << w->objectName();
      }
      w = w->nextInFocusChain();
    } while (w != first);
    QCOMPARE(chain, expected);
  }

  void initialFocus() {
    // The window must be active before its focus widget means anything.
    QVERIFY(QTest::qWaitForWindowActive(Form_Main));
    QCOMPARE(Form_Main->focusWidget(), Component("RadioButton_DetectSettings"));
  }

  void hintsAreNeverShown_data() {
    QTest::addColumn<QString>("hint");
    QTest::newRow("ComboBox_BaudRate") << "Baud Rate";
    QTest::newRow("ComboBox_DataBits") << "Numer of data bits";
    QTest::newRow("ComboBox_Parity") << "Parity";
    QTest::newRow("ComboBox_StopBits") << "Number of stop bits";
  }
  // Set mode is chosen first so the settings box is enabled; a disabled box would show no tool tip
  // anyway and the check would prove nothing.
  void hintsAreNeverShown() {
    QFETCH(QString, hint);
    QWidget* box = Component(QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(box->toolTip(), hint);
    Component("RadioButton_SetReceiver")->setFocus();
    QTest::mouseClick(Component("RadioButton_SetReceiver"), Qt::LeftButton);
    QVERIFY(box->isEnabled());

    // The same request that shows a tool tip on a widget without the setting shows nothing.
    QWidget* control = Component("Button_OK");
    // The button gives a control case: the same synthetic help event must show a tip there, so the
    // later "nothing shown" on the box cannot come from tool tips simply not working.
    control->setToolTip(QStringLiteral("control"));
    QHelpEvent onControl(QEvent::ToolTip, QPoint(5, 5), control->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(control, &onControl);
    QTRY_VERIFY(QToolTip::isVisible());
    // The control's tip is hidden and cleared, and its absence confirmed, so a leftover tip cannot
    // be mistaken for one shown by the box.
    QToolTip::hideText();
    control->setToolTip({});
    QTRY_VERIFY(!QToolTip::isVisible());

    QHelpEvent onBox(QEvent::ToolTip, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(box, &onBox);
    // Tool tips can appear after a short delay, so the check waits 50 ms before asserting that
    // none appeared.
    QTest::qWait(50);
    QVERIFY(!QToolTip::isVisible());

    // Puts the window back in detect mode for the tests that follow.
    QTest::mouseClick(Component("RadioButton_DetectSettings"), Qt::LeftButton);
  }

  void radioButtonsSwitchExactlyTheSettings() {
    auto* detect = qobject_cast<QRadioButton*>(Component("RadioButton_DetectSettings"));
    auto* set = qobject_cast<QRadioButton*>(Component("RadioButton_SetReceiver"));
    // Walks kComponents in its own order, so the expected lists are written settings controls
    // first, then the ones that are always enabled.
    auto enabledNames = [] {
      QStringList names;
      for (const QString& name : kComponents) {
        if (Component(name)->isEnabled()) names << name;
      }
      return names;
    };
    const QStringList always{"RadioButton_DetectSettings",
                             "RadioButton_SetReceiver",
                             "Label1",
                             "ComboBox_Port",
                             "Button_OK",
                             "Button_Cancel"};
    QCOMPARE(enabledNames(), always);

    // Set mode: the eight settings controls come on, nothing else changes.
    QTest::mouseClick(set, Qt::LeftButton);
    QVERIFY(set->isChecked());
    QVERIFY(!detect->isChecked());
    QCOMPARE(enabledNames(), kSettingsControls + always);

    // Item indices chosen in set mode: from comboBoxes_data these are "600" baud, "8" data bits,
    // "Even" parity and "2" stop bits.
    const QList<QPair<const char*, int>> choice{{"ComboBox_BaudRate", 2},
                                                {"ComboBox_DataBits", 0},
                                                {"ComboBox_Parity", 2},
                                                {"ComboBox_StopBits", 1}};
    for (const auto& [name, item] : choice) {
      qobject_cast<QComboBox*>(Component(name))->setCurrentIndex(item);
    }

    // Selecting the selected button again changes nothing.
    QTest::mouseClick(set, Qt::LeftButton);
    QVERIFY(set->isChecked());
    QCOMPARE(enabledNames(), kSettingsControls + always);

    // Back to detect mode: greyed out again, the choices stay.
    QTest::mouseClick(detect, Qt::LeftButton);
    QVERIFY(detect->isChecked());
    QVERIFY(!set->isChecked());
    QCOMPARE(enabledNames(), always);
    QTest::mouseClick(detect, Qt::LeftButton);
    QCOMPARE(enabledNames(), always);
    for (const auto& [name, item] : choice) {
      QCOMPARE(qobject_cast<QComboBox*>(Component(name))->currentIndex(), item);
    }
    // The accessors report the boxes' indices even while detect mode has them greyed out, so the
    // receiver settings survive a switch of mode.
    QCOMPARE(Form_Main->BaudRateItem(), 2);
    QCOMPARE(Form_Main->ParityItem(), 2);
    QCOMPARE(Form_Main->StopBitsItem(), 1);
    QCOMPARE(Form_Main->DataBitsItem(), 0);
    QVERIFY(Form_Main->DetectSettingsChosen());

    // Also by keyboard, and the settings boxes take no typed text.
    set->setFocus();
    QTest::keyClick(set, Qt::Key_Space);
    QVERIFY(set->isChecked());
    QCOMPARE(enabledNames(), kSettingsControls + always);
    auto* parity = qobject_cast<QComboBox*>(Component("ComboBox_Parity"));
    parity->setFocus();
    // The parity box is not editable, so typing only searches its items; no item starts with x, y
    // or z, so "Even" stays selected.
    QTest::keyClicks(parity, QStringLiteral("xyz"));
    QCOMPARE(parity->currentText(), QStringLiteral("Even"));

    // Puts everything back to the start values that startState expects: detect mode, "9600" at
    // index 6, "None" at index 0 and "1" at index 0.
    QTest::mouseClick(detect, Qt::LeftButton);
    qobject_cast<QComboBox*>(Component("ComboBox_BaudRate"))->setCurrentIndex(6);
    parity->setCurrentIndex(0);
    qobject_cast<QComboBox*>(Component("ComboBox_StopBits"))->setCurrentIndex(0);
  }

  // The port column is the number expected in Detector().SelectedPort; SelectedPortItem must then
  // be one less, so 0 means no item (-1) and 3 means item 2, "COM 3".
  void failedOpenWarns_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("detail");  // parts of the warning's detail text
    QTest::addColumn<QString>("status");      // the status line afterwards
    const QStringList noPort{"Port number 0 names no port", "Choose a COM port"};
    // Typed text is named as typed; no port is ever called "COM 0".
    QTest::newRow("no such item")
        << "COM 99" << 0 << noPort
        << QStringLiteral("Could not open \u201cCOM 99\u201d: not a COM port of the list");
    QTest::newRow("empty") << "" << 0 << noPort << QStringLiteral("No COM port chosen");
    QTest::newRow("lower case")
        << "com 2" << 0 << noPort
        << QStringLiteral("Could not open \u201ccom 2\u201d: not a COM port of the list");
    // A real item, whose link leads nowhere: the open fails on the port's own number, and the
    // detail names the device, the OS's words, and how to map a COM port.
    QTest::newRow("item without device")
        << "COM 3" << 3
        << QStringList{"/no-such-device: No such file or directory.\n", "ln -s", "/com3"}
        << QStringLiteral("Could not open COM 3");
  }
  void failedOpenWarns() {
    QFETCH(QString, typed);
    QFETCH(int, port);
    QFETCH(QStringList, detail);
    QFETCH(QString, status);
    // Points COM 3 at a path that does not exist, so choosing that item reaches the open and the
    // open fails.
    LinkPort(3, ConfigFolder() + QStringLiteral("/no-such-device"));
    auto* box = qobject_cast<QComboBox*>(Component("ComboBox_Port"));
    // Selecting all and deleting clears the line edit first, so it holds exactly the typed text,
    // or nothing in the empty row.
    box->lineEdit()->selectAll();
    QTest::keyClick(box->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(box->lineEdit(), typed);
    QCOMPARE(box->currentText(), typed);
    QCOMPARE(Form_Main->SelectedPortItem(), port - 1);

    // The counter proves the Results window is never shown, not even briefly during the failed
    // run.
    ShowCounter results;
    Form_Results->installEventFilter(&results);
    QString caption, text, informative;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    // Starts true so the later check only passes if the handler really ran and saw no override
    // cursor while the warning was up.
    bool cursorDuringBox = true;
    bool answered = false;
    // Everything is read inside the handler because the message box is gone once Ok is clicked.
    WhenModal([&](QWidget* modal) {
      auto* warning = qobject_cast<QMessageBox*>(modal);
      QVERIFY(warning != nullptr);
      caption = warning->windowTitle();
      text = warning->text();
      informative = warning->informativeText();
      icon = warning->icon();
      buttons = warning->standardButtons();
      cursorDuringBox = QApplication::overrideCursor() != nullptr;
      warning->button(QMessageBox::Ok)->click();
      answered = true;
    });
    // The run starts from OK; the test waits first for the warning to be answered, then up to 5000
    // ms for the run to finish.
    QTest::mouseClick(Component("Button_OK"), Qt::LeftButton);
    QTRY_VERIFY(answered);
    QVERIFY(WaitForRunEnd(5000));
    Form_Results->removeEventFilter(&results);

    QCOMPARE(caption, QStringLiteral("Warning"));
    QCOMPARE(text, QStringLiteral("Could not open selected comm port."));
    for (const QString& part : detail) {
      QVERIFY2(informative.contains(part), qPrintable(informative));
    }
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!cursorDuringBox);
    QCOMPARE(Form_Main->Detector().SelectedPort, port);
    QCOMPARE(Form_Main->Detector().ReceiverFound, 0);
    // No run: OK stays enabled, the cursor is the default one, no Results window.
    QVERIFY(Component("Button_OK")->isEnabled());
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(results.shows, 0);
    QVERIFY(!Form_Results->isVisible());
    QCOMPARE(box->currentText(), typed);
    QCOMPARE(Form_Main->StatusText(), status);
    // Every control is back.
    for (const char* name : {"RadioButton_DetectSettings", "RadioButton_SetReceiver", "Label1",
                             "ComboBox_Port", "Button_OK", "Button_Cancel"}) {
      QVERIFY2(Component(name)->isEnabled(), name);
    }

    // Puts the port box back on "COM 1", which escapeDoesNothing checks later.
    box->setCurrentIndex(0);
    QCOMPARE(box->currentText(), QStringLiteral("COM 1"));
  }

  // Idle, the status line says what the chosen port is on this machine.
  void statusLineNamesThePortsDevice_data() {
    QTest::addColumn<QString>("typed");
    // With a link, COM 5 leads to the given target; without one, the status line names the OS
    // device one below the COM number, so COM 20 gives /dev/ttyS19.
    QTest::addColumn<QString>("target");  // where COM 5 leads; empty: no link
    QTest::addColumn<QString>("expected");
    const QString existing = QApplication::applicationFilePath();
    const QString missing = QStringLiteral("/nonexistent/ttyUSB7");
    QTest::newRow("link to a device") << "COM 5" << existing
                                      << QStringLiteral("COM 5 → %1 (link %2)")
                                             .arg(existing, ConfigFolder() + "/tavrel/ports/com5");
    QTest::newRow("link to nothing") << "COM 5" << missing
                                     << QStringLiteral("COM 5 → %1 (link %2; no such device)")
                                            .arg(missing, ConfigFolder() + "/tavrel/ports/com5");
    // Without a link, the OS's own device for the number.
    QTest::newRow("no link") << "COM 20" << QString()
                             << QStringLiteral("COM 20 → /dev/ttyS19%1")
                                    .arg(QFileInfo::exists("/dev/ttyS19")
                                             ? QString()
                                             : QStringLiteral(" (no such device)"));
    // Typed text that matches no item names no device at all.
    QTest::newRow("typed name") << "COM 99" << QString() << "No COM port chosen";
  }
  void statusLineNamesThePortsDevice() {
    QFETCH(QString, typed);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    // Rows without a target make no link; the no-link row uses COM 20, which no test links.
    if (!target.isEmpty()) LinkPort(5, target);
    auto* box = qobject_cast<QComboBox*>(Component("ComboBox_Port"));
    box->setCurrentIndex(1);  // a change, whatever the row
    // The selection is replaced by the typed keys, so the box ends up holding just the row's text.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), typed);
    QCOMPARE(Form_Main->StatusText(), expected);
    auto* label = qobject_cast<QLabel*>(Component("Label_Status"));
    // Shown whole where it fits; else shortened in the middle, whole in the tool tip.
    if (label->text() != expected) {
      QVERIFY2(label->text().contains(QChar(0x2026)), qPrintable(label->text()));
      QCOMPARE(label->toolTip(), expected);
    }
    // Shortened or not, the shown text must fit inside the label's width.
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    // However long the text, the window keeps its width.
    QCOMPARE(Form_Main->width(), 342);
    box->setCurrentIndex(0);
  }

  // A link made while the window was away is seen when it comes back to the front.
  void statusLineFollowsTheLinkWhenTheWindowComesBack() {
    auto* box = qobject_cast<QComboBox*>(Component("ComboBox_Port"));
    // Index 5 is "COM 6", which has no link yet, so it still names /dev/ttyS5.
    box->setCurrentIndex(5);
    QVERIFY(Form_Main->StatusText().startsWith(QStringLiteral("COM 6 → /dev/ttyS5")));
    const QString target = QApplication::applicationFilePath();
    // The link is made while the main window is active; only the round trip through the About
    // window shows that it is seen again when the window comes back.
    LinkPort(6, target);
    Form_About->show();
    Form_About->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form_About));
    Form_Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form_Main));
    Form_About->hide();
    // The status line is only checked after the window is active again, so it must have been read
    // anew on reactivation.
    QVERIFY2(Form_Main->StatusText().startsWith(QStringLiteral("COM 6 → %1 (link ").arg(target)),
             qPrintable(Form_Main->StatusText()));
    box->setCurrentIndex(0);
  }

  // Enter presses the focused button, as on Windows, and nothing else: OK starts a run (here
  // on a port without a device, so it ends in the warning at once); on a radio button or in
  // the port box it does nothing. (Enter on Cancel: enterOnCancelEndsTheApplication.)
  // Options > Quick Scan is kept between starts: in tavrel.ini beside the ports folder, where
  // the window reads it when it is made.
  void quickScanChoiceIsKeptBetweenStarts() {
    auto* quick = Find<QAction>(Form_Main, "OptionsQuickScan");
    const QString ini = ConfigFolder() + QStringLiteral("/tavrel/tavrel.ini");
    // Each setChecked must write the file at once; true first, then false, so the option is off
    // again when the loop ends.
    for (const bool chosen : {true, false}) {
      quick->setChecked(chosen);
      QCOMPARE(Form_Main->QuickScanChosen(), chosen);
      // A new QSettings is made on each pass so it reads the file as it is now.
      const QSettings kept(ini, QSettings::IniFormat);
      QVERIFY2(QFileInfo::exists(ini), qPrintable(ini));
      QCOMPARE(kept.value(QStringLiteral("scan/quick")).toBool(), chosen);
      // The Win32 windows read the same file with present/'s reader.
      QCOMPARE(tavrel::present::window_options::ReadQuickScan(ini.toStdString()), chosen);
    }
    // And what that writer writes, QSettings reads.
    for (const bool chosen : {true, false}) {
      // The other direction: the present/ writer writes the file, and QSettings must read the same
      // value from it.
      QVERIFY(tavrel::present::window_options::WriteQuickScan(ini.toStdString(), chosen));
      const QSettings kept(ini, QSettings::IniFormat);
      QCOMPARE(kept.value(QStringLiteral("scan/quick")).toBool(), chosen);
    }
  }

  void enterPressesTheFocusedButton() {
    // COM 3 leads to a missing device, so an OK press fails at once with the warning and leaves no
    // run behind.
    LinkPort(3, ConfigFolder() + QStringLiteral("/no-such-device"));
    auto* box = qobject_cast<QComboBox*>(Component("ComboBox_Port"));
    box->setCurrentIndex(2);
    Form_Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form_Main));

    for (const char* name : {"RadioButton_DetectSettings", "ComboBox_Port"}) {
      Component(name)->setFocus();
      for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Keypad Enter is sent with the keypad modifier, as a real keypad key would be; neither
        // key may start a run or bring up a box from a radio button or the port box.
        QTest::keyClick(QApplication::focusWidget(), key,
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QVERIFY2(!Form_Main->Running(), name);
        // A 20 ms wait lets any warning that the key might have caused appear before the check.
        QTest::qWait(20);
        QVERIFY2(QApplication::activeModalWidget() == nullptr, name);
      }
    }

    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      QString text;
      WhenModal([&text](QWidget* modal) {
        auto* warning = qobject_cast<QMessageBox*>(modal);
        QVERIFY(warning != nullptr);
        text = warning->text();
        warning->button(QMessageBox::Ok)->click();
      });
      Component("Button_OK")->setFocus();
      // On OK, both Return and keypad Enter start a run that ends in the warning for COM 3.
      QTest::keyClick(Component("Button_OK"), key,
                      key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      QTRY_COMPARE(text, QStringLiteral("Could not open selected comm port."));
      QVERIFY(WaitForRunEnd(5000));
      QCOMPARE(Form_Main->Detector().SelectedPort, 3);
      // The focus is back on OK for the next Enter.
      QTRY_COMPARE(Form_Main->focusWidget(), Component("Button_OK"));
    }
    // With a modifier, Enter is not a press.
    QTest::keyClick(Component("Button_OK"), Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(!Form_Main->Running());
    box->setCurrentIndex(0);
  }

  void escapeDoesNothing() {
    Form_Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Form_Main));
    // Escape is tried on a radio button, the port box and OK; the window must still be shown after
    // each.
    for (const char* name : {"RadioButton_DetectSettings", "ComboBox_Port", "Button_OK"}) {
      Component(name)->setFocus();
      QTest::keyClick(Component(name), Qt::Key_Escape);
      QTest::qWait(20);
      QVERIFY2(Form_Main->isVisible(), name);
    }
    // Escape in the editable port box must not change or clear its text.
    QCOMPARE(Component("ComboBox_Port")->property("currentText").toString(),
             QStringLiteral("COM 1"));
    QVERIFY(qobject_cast<QRadioButton*>(Component("RadioButton_DetectSettings"))->isChecked());
  }

  void exceptionInHandlerIsShownAndTheLoopGoesOn() {
    ThrowingObject faulty;
    CountingObject healthy;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      caption = box->windowTitle();
      text = box->text();
      icon = box->icon();
      box->button(QMessageBox::Ok)->click();
    });
    // The faulty object's event is posted first, so the healthy one's count reaching 1 shows the
    // loop kept dispatching after the throw and after the error box was answered.
    QApplication::postEvent(&faulty, new QEvent(QEvent::User));
    QApplication::postEvent(&healthy, new QEvent(QEvent::User));
    QTRY_COMPARE(healthy.seen, 1);
    QCOMPARE(caption, QStringLiteral("Tavrel"));
    // The box's text is the exception's what() string, under the application's name.
    QCOMPARE(text, QStringLiteral("handler failed"));
    QCOMPARE(icon, QMessageBox::Critical);
  }

  void startUpExceptionIsShownAndEndsWithZero() {
    QString caption, text;
    WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      QVERIFY(box != nullptr);
      caption = box->windowTitle();
      text = box->text();
      box->button(QMessageBox::Ok)->click();
    });
    bool after = false;
    // The throw comes before the assignment, so after stays false; GuardedRun must catch the
    // exception, show it and still return 0.
    const int result = GuardedRun([&after] {
      throw std::runtime_error("cannot start");
      after = true;
    });
    QCOMPARE(result, 0);
    QVERIFY(!after);
    QCOMPARE(caption, QStringLiteral("Tavrel"));
    QCOMPARE(text, QStringLiteral("cannot start"));
  }

  // Last: these end the application's event loop.
  void cancelEndsTheApplication() {
    // ExecUntilQuit runs the event loop with the given steps and is checked to succeed once the
    // application quits; Cancel must end it and hide the window.
    QVERIFY(ExecUntilQuit([] {
      Form_Main->show();
      QTest::mouseClick(Component("Button_Cancel"), Qt::LeftButton);
    }));
    QVERIFY(!Form_Main->isVisible());
  }

  void enterOnCancelEndsTheApplication() {
    QVERIFY(ExecUntilQuit([] {
      Form_Main->show();
      Form_Main->activateWindow();
      Component("Button_Cancel")->setFocus();
      // Return on the focused Cancel button ends the application just as a click does.
      QTest::keyClick(Component("Button_Cancel"), Qt::Key_Return);
    }));
    QVERIFY(!Form_Main->isVisible());
  }

  void titleBarCloseEndsTheApplicationEvenWithAboutOpen() {
    QVERIFY(ExecUntilQuit([] {
      Form_Main->show();
      // The About window is opened from its menu item and must not keep the application running
      // once the main window is closed.
      Form_Main->findChild<QAction*>(QStringLiteral("HelpAbout"))->trigger();
      QVERIFY(Form_About->isVisible());
      // What the window manager's close button asks for.
      Form_Main->windowHandle()->close();
    }));
    QVERIFY(!Form_Main->isVisible());
    // The About window is hidden again so it is not left shown after the last test.
    Form_About->hide();
  }
};

int main(int argc, char** argv) {
  MainWindowTest test;
  // Hands the test object and command line to RunWindowTests and returns what it returns.
  return RunWindowTests(test, argc, argv);
}

#include "main_window_test.moc"
