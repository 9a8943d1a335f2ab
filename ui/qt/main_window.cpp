#include "ui/qt/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStatusBar>
#include <initializer_list>

#include "present/outcome_words.h"
#include "present/window_options.h"
#include "ui/qt/about_window.h"
#include "ui/qt/application.h"
#include "ui/qt/results_window.h"
#include "ui_main_window.h"

namespace tavrel::ui {

using namespace tavrel::detector;
using namespace tavrel::present;

TForm_Main* Form_Main = nullptr;

namespace {

QString Words(const std::string& text) { return QString::fromStdString(text); }

// The window's own choices, kept between starts in the file both front ends use.
QSettings WindowSettings() {
  return QSettings(QString::fromStdString(present::window_options::FilePath()),
                   QSettings::IniFormat);
}

const QString kQuickScanKey = QString::fromLatin1(present::window_options::kQuickScanKey);

}  // namespace

TForm_Main::TForm_Main(ReceiverPort& port, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TForm_Main>()) {
  ui->setupUi(this);
  // The status line takes what room is left beside the progress bar, and never widens the
  // window: a long text is shortened (FitStatus).
  ui->StatusBar->addWidget(ui->Label_Status, 1);
  ui->StatusBar->addPermanentWidget(ui->ProgressBar_Scan);
  ui->Label_Status->installEventFilter(this);
  // The client area has a fixed size; the window is that plus the menu bar above and the
  // status bar below, and never resizes.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  SuppressHints(this);
  AutoSizeLabels(this);

  for (QComboBox* box : {ui->ComboBox_BaudRate, ui->ComboBox_DataBits, ui->ComboBox_Parity,
                         ui->ComboBox_StopBits, ui->ComboBox_Port}) {
    SetListRowHeight(box, 13);
  }

  ui->ComboBox_BaudRate->setCurrentIndex(6);
  ui->ComboBox_DataBits->setCurrentIndex(0);
  ui->ComboBox_Parity->setCurrentIndex(0);
  ui->ComboBox_StopBits->setCurrentIndex(0);
  ui->ComboBox_Port->setCurrentIndex(0);

  detector_ = std::make_unique<DetectorController>(*this, port);
  // The worker's reports come back as queued calls on this window, which drops them should the
  // window be gone.
  run_ = std::make_unique<RunWorker>(
      *detector_,
      [this](std::function<void()> task) {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
      },
      RunWorker::Reports{
          [this] { SetStatus(Words(runStatus_.ScanStarted()), false); },
          [this](const LineSettings& settings, int number) { OnCombination(settings, number); },
          [this](SetStep step, const LineSettings& settings) { OnSetStep(step, settings); },
          [this](const Outcome& outcome) { OnFinished(outcome); }});

  // Connected only now, so that loading the form ran no handler.
  connect(ui->RadioButton_SetReceiver, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked) RadioButton_SetReceiverClick();
  });
  connect(ui->RadioButton_DetectSettings, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked) RadioButton_DetectSettingsClick();
  });
  connect(ui->Button_OK, &QPushButton::clicked, this, &TForm_Main::Button_OKClick);
  connect(ui->Button_Cancel, &QPushButton::clicked, this, &TForm_Main::Button_CancelClick);
  connect(ui->HelpAbout, &QAction::triggered, this, &TForm_Main::HelpAboutClick);
  ui->OptionsQuickScan->setChecked(WindowSettings().value(kQuickScanKey, false).toBool());
  connect(ui->OptionsQuickScan, &QAction::toggled, this,
          [](bool checked) { WindowSettings().setValue(kQuickScanKey, checked); });
  connect(ui->ComboBox_Port, &QComboBox::currentTextChanged, this, [this] {
    if (!Running()) ShowPortStatus();
  });

  ui->RadioButton_DetectSettings->setFocus();
  ShowPortStatus();
}

TForm_Main::~TForm_Main() {
  // The worker must not outlive the windows it reports to.
  run_.reset();
  if (busy_) QApplication::restoreOverrideCursor();
}

bool TForm_Main::Running() const { return run_->Running(); }

bool TForm_Main::QuickScanChosen() const { return ui->OptionsQuickScan->isChecked(); }

void TForm_Main::SetSettingsEnabled(bool enabled) {
  const std::initializer_list<QWidget*> settings{
      ui->Label_BaudRate, ui->ComboBox_BaudRate, ui->Label_DataBits, ui->ComboBox_DataBits,
      ui->Label_Parity,   ui->ComboBox_Parity,   ui->Label_StopBits, ui->ComboBox_StopBits};
  for (QWidget* w : settings) w->setEnabled(enabled);
}

void TForm_Main::SetRunControls(bool running) {
  if (running) {
    focusBeforeRun_ = focusWidget();
  }
  // The panels carry the action, the settings and the port: greying a panel greys all it
  // holds, and bringing it back restores each control's own state (the settings stay grey in
  // "Detect Settings" mode).
  ui->Panel1->setEnabled(!running);
  ui->Panel2->setEnabled(!running);
  ui->Button_OK->setEnabled(!running);
  ui->ProgressBar_Scan->setVisible(running);
  if (running) {
    ui->ProgressBar_Scan->setRange(0, kCombinationCount);
    ui->ProgressBar_Scan->setValue(0);
  } else if (focusBeforeRun_ != nullptr && focusBeforeRun_->isEnabled()) {
    focusBeforeRun_->setFocus();
  }
}

void TForm_Main::RadioButton_SetReceiverClick() { SetSettingsEnabled(true); }

void TForm_Main::RadioButton_DetectSettingsClick() { SetSettingsEnabled(false); }

void TForm_Main::Button_OKClick() {
  if (Running()) return;
  // The request is read here, once: the controls it reads stay greyed out until the run ends.
  const PortRunRequest request = detector_->ReadRequest();
  const std::string opening = runStatus_.Begin(request, PortBoxText());
  SetRunControls(true);
  SetBusyCursor(true);
  SetStatus(Words(opening), false);
  run_->Start(request);
}

void TForm_Main::Button_CancelClick() {
  if (Running()) {
    run_->Cancel();
    SetStatus(Words(present::window_status::Stopping()), false);
    return;
  }
  close();
}

void TForm_Main::HelpAboutClick() {
  if (!Form_About->isVisible()) CentreOnScreen(Form_About);
  Form_About->show();
  Form_About->raise();
  Form_About->activateWindow();
}

void TForm_Main::OnCombination(const LineSettings& settings, int number) {
  ui->ProgressBar_Scan->setValue(number);
  SetStatus(Words(runStatus_.Combination(settings, number)), false);
}

void TForm_Main::OnSetStep(SetStep step, const LineSettings& settings) {
  // A set has steps but no count: the bar only says that it goes on.
  ui->ProgressBar_Scan->setRange(0, 0);
  SetStatus(Words(runStatus_.SetStepReached(step, settings)), false);
}

void TForm_Main::OnFinished(const Outcome& outcome) {
  SetRunControls(false);
  // OK and the cursor come back for every outcome; the report does the same before its boxes.
  SetOkEnabled(true);
  SetBusyCursor(false);

  SetStatus(Words(runStatus_.Finished(outcome)), false);

  if (closeAfterRun_) {
    // The window was closed during the run: now that it has stopped, close for real.
    closeAfterRun_ = false;
    close();
    return;
  }
  detector_->Present(outcome);
  // The Results window has closed: back to saying what the chosen port is. A stop, a lost
  // port and a failed open keep their word on the line until the choice changes.
  if (!KeepsFinishedWord(outcome)) ShowPortStatus();
}

void TForm_Main::SetStatus(const QString& text, bool idle) {
  statusIdle_ = idle;
  if (text == statusText_) return;
  statusText_ = text;
  FitStatus();
  emit statusChanged(text);
}

void TForm_Main::ShowPortStatus() { SetStatus(Words(PortStatus(SelectedPortItem())), true); }

void TForm_Main::FitStatus() {
  QLabel* label = ui->Label_Status;
  const QString shown = label->fontMetrics().elidedText(statusText_, Qt::ElideMiddle,
                                                        std::max(label->contentsRect().width(), 1));
  label->setText(shown);
  label->setToolTip(shown == statusText_ ? QString() : statusText_);
}

std::string TForm_Main::PortBoxText() const {
  // Greyed out during a run, so it still holds what the run was started with.
  return ui->ComboBox_Port->currentText().toStdString();
}

int TForm_Main::SelectedPortItem() {
  // The port box takes typed text; an item is selected only while the box shows its text.
  return ui->ComboBox_Port->findText(ui->ComboBox_Port->currentText(),
                                     Qt::MatchExactly | Qt::MatchCaseSensitive);
}

bool TForm_Main::DetectSettingsChosen() { return ui->RadioButton_DetectSettings->isChecked(); }

int TForm_Main::BaudRateItem() { return ui->ComboBox_BaudRate->currentIndex(); }

int TForm_Main::DataBitsItem() { return ui->ComboBox_DataBits->currentIndex(); }

int TForm_Main::ParityItem() { return ui->ComboBox_Parity->currentIndex(); }

int TForm_Main::StopBitsItem() { return ui->ComboBox_StopBits->currentIndex(); }

void TForm_Main::SetOkEnabled(bool enabled) { ui->Button_OK->setEnabled(enabled); }

void TForm_Main::SetBusyCursor(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    // The arrow with the hour-glass: busy, but the window still takes Cancel and the menu.
    QApplication::setOverrideCursor(Qt::BusyCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void TForm_Main::ShowWarning(const char* text, const char* caption, const char* detail) {
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(caption), QString::fromUtf8(text),
                  QMessageBox::Ok, this);
  // Why, shown at once below the text: the device, the OS's words and what to do about it.
  if (detail != nullptr && *detail != '\0') {
    box.setInformativeText(QString::fromUtf8(detail));
    // Wide enough that a device path or a command stays on one line.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      label->setMinimumWidth(340);
    }
  }
  box.exec();
}

void TForm_Main::SetPanelVisible(OutcomePanel panel, bool visible) {
  Form_Results->SetPanelVisible(panel, visible);
}

void TForm_Main::SetValueText(ValuePanel panel, const char* text) {
  Form_Results->SetValueText(panel, QString::fromUtf8(text));
}

void TForm_Main::ShowResults() { Form_Results->ShowModal(); }

bool TForm_Main::event(QEvent* event) {
  // Shown, or back at the window: the user may have plugged a device in or made a link since.
  if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::Show) && statusIdle_ &&
      !Running()) {
    ShowPortStatus();
  }
  return QMainWindow::event(event);
}

bool TForm_Main::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->Label_Status && event->type() == QEvent::Resize) FitStatus();
  return QMainWindow::eventFilter(watched, event);
}

void TForm_Main::closeEvent(QCloseEvent* event) {
  if (Running()) {
    // Stop first: the run ends within moments, its port closed, and then the window closes
    // (OnFinished). Until then the window stays, so the application does not quit under it.
    closeAfterRun_ = true;
    run_->Cancel();
    SetStatus(Words(present::window_status::Stopping()), false);
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TForm_Main::keyPressEvent(QKeyEvent* event) {
  // Enter presses the button that has the focus, as on Windows; no button is the default, so
  // Enter elsewhere does nothing. (A push button passes on the Enter it does not take.)
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget());
        button != nullptr && button->isEnabled()) {
      button->click();
      event->accept();
      return;
    }
  }
  QMainWindow::keyPressEvent(event);
}

}  // namespace tavrel::ui
