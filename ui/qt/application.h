// The application object and what the entry point, the screenshot tool and the tests share:
// creating the three windows, the exception boxes, and small helpers the windows use.
#pragma once

#include <QApplication>
#include <functional>

class QComboBox;
class QWidget;

namespace tavrel::detector {
class ReceiverPort;
}  // namespace tavrel::detector

namespace tavrel::ui {

inline constexpr char kApplicationTitle[] = "Tavrel";

// Sets the name and the icon. An exception that escapes an event handler is shown in the
// standard exception box, and the event loop goes on.
class TavrelApplication : public QApplication {
  Q_OBJECT

 public:
  TavrelApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// The standard exception box: the message, a stop icon, the application title as caption and
// an OK button. Returns when the user has closed it.
void ShowExceptionBox(const QString& message);

// Runs body; a std::exception that escapes it is shown in the standard exception box. Returns
// 0 in both cases, as the program does.
int GuardedRun(const std::function<void()>& body);

// Creates Form_Main, Form_Results and Form_About, in that order, all hidden. The detector of
// the main window works through port. Only once per process, until DestroyForms.
void CreateForms(detector::ReceiverPort& port);
// Destroys the three windows in the reverse order and clears the globals.
void DestroyForms();

// Moves a top-level window to the middle of the screen it is on.
void CentreOnScreen(QWidget* window);

// Widgets of the form whose "showHint" property is false keep their hint text but never show
// it as a tool tip.
void SuppressHints(QWidget* form);

// The drop-down list of box shows its items in rows of this height.
void SetListRowHeight(QComboBox* box, int height);

// Labels size themselves to their text, keeping their top left corner.
void AutoSizeLabels(QWidget* form);

}  // namespace tavrel::ui
