/*
 * Sets up the application object with its title and icon and turns a std::exception that escapes
 * an event handler or the startup body into a critical message box. It also creates and destroys
 * the three global forms in a fixed order and offers window helpers for centring, blocking tool
 * tips and sizing labels.
 */
#include "Application.h"

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <exception>

#include "About.h"
#include "Main.h"
#include "Results.h"

TavrelApplication::TavrelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
  setWindowIcon(QIcon(QStringLiteral(":/icons/tavrel-256.png")));
}

// A std::exception thrown while an event is delivered is shown to the user, and the event is
// reported as not handled, so the event loop keeps running.
bool TavrelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowExceptionBox(QString::fromLocal8Bit(e.what()));
    return false;
  }
}

void ShowExceptionBox(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), message,
                  QMessageBox::Ok);
  box.exec();
}

// Returns 0 whether or not body threw; the exception is shown and not rethrown.
int GuardedRun(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ShowExceptionBox(QString::fromLocal8Bit(e.what()));
  }
  return 0;
}

void CreateForms(ReceiverPort& port) {
  // Q_ASSERT checks only in debug builds; a second call without DestroyForms would lose the
  // earlier windows.
  Q_ASSERT(Form_Main == nullptr && Form_Results == nullptr && Form_About == nullptr);
  Form_Main = new TForm_Main(port);
  Form_Results = new TForm_Results;
  Form_About = new TForm_About;
}

// Deletes in the reverse order of creation and nulls each pointer, so CreateForms may run again
// and a later call finds no dangling pointer.
void DestroyForms() {
  delete Form_About;
  Form_About = nullptr;
  delete Form_Results;
  Form_Results = nullptr;
  delete Form_Main;
  Form_Main = nullptr;
}

void CentreOnScreen(QWidget* window) {
  const QScreen* screen = window->screen();
  // A window not yet placed on a screen falls back to the primary one; with no screen at all the
  // window is left where it is.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame geometry includes the title bar, so the whole window, not just its client area, is
  // centred within the space the screen leaves free.
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}

namespace {

// Eats the tool-tip requests of the widgets it watches.
class HintBlocker : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning true consumes the event, so no tool tip appears.
    if (event->type() == QEvent::ToolTip) return true;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void SuppressHints(QWidget* form) {
  // One blocker, parented to the form and deleted with it, serves every child it is installed on.
  auto* blocker = new HintBlocker(form);
  for (QWidget* w : form->findChildren<QWidget*>()) {
    const QVariant show = w->property("showHint");
    // Only a child whose showHint property exists and is false loses its hints; a child without
    // the property keeps them.
    if (show.isValid() && !show.toBool()) w->installEventFilter(blocker);
  }
}

void AutoSizeLabels(QWidget* form) {
  for (QLabel* label : form->findChildren<QLabel*>()) {
    // Framed labels are the value panels, whose size is fixed.
    if (label->frameShape() == QFrame::NoFrame) label->adjustSize();
  }
}
