#include "ui/qt/application.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVariant>
#include <QWidget>
#include <exception>

#include "ui/qt/about_window.h"
#include "ui/qt/main_window.h"
#include "ui/qt/results_window.h"

namespace tavrel::ui {

using namespace tavrel::detector;

TavrelApplication::TavrelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // The application's name, not a display name: the window system would add a display name to
  // every title ("Warning — Tavrel"); applicationDisplayName() still answers with the name.
  setApplicationName(QString::fromLatin1(kApplicationTitle));
  setWindowIcon(QIcon(QStringLiteral(":/icons/tavrel-256.png")));
  // Lets the desktop match the windows with the installed tavrel.desktop entry and its icon.
  setDesktopFileName(QStringLiteral("tavrel"));
}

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

int GuardedRun(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ShowExceptionBox(QString::fromLocal8Bit(e.what()));
  }
  return 0;
}

void CreateForms(ReceiverPort& port) {
  Q_ASSERT(Form_Main == nullptr && Form_Results == nullptr && Form_About == nullptr);
  Form_Main = new TForm_Main(port);
  Form_Results = new TForm_Results;
  Form_About = new TForm_About;
}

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
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // A fixed-size window takes its final size from its layout, which may not have run yet.
  if (QLayout* layout = window->layout()) layout->activate();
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
    if (event->type() == QEvent::ToolTip) return true;
    return QObject::eventFilter(watched, event);
  }
};

// Gives every row the same height.
class FixedRowDelegate : public QStyledItemDelegate {
 public:
  FixedRowDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

}  // namespace

void SetListRowHeight(QComboBox* box, int height) {
  box->setItemDelegate(new FixedRowDelegate(height, box));
}

void SuppressHints(QWidget* form) {
  auto* blocker = new HintBlocker(form);
  for (QWidget* w : form->findChildren<QWidget*>()) {
    const QVariant show = w->property("showHint");
    if (show.isValid() && !show.toBool()) w->installEventFilter(blocker);
  }
}

void AutoSizeLabels(QWidget* form) {
  for (QLabel* label : form->findChildren<QLabel*>()) {
    // Framed labels are the value panels, whose size is fixed.
    if (label->frameShape() == QFrame::NoFrame) label->adjustSize();
  }
}

}  // namespace tavrel::ui
