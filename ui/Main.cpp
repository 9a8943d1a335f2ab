/*
 * Implements the main window, which also serves as the DetectorWindows the detector reads its
 * choices from and reports through. The constructor builds the widgets, picks default items, and
 * only then connects the handlers and creates the detector. OK goes to the detector; the result
 * calls go to Form_Results and Help About to Form_About. Those windows are created by CreateForms
 * after this one, so they must exist before any handler or result call runs.
 */
#include "Main.h"

#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QRadioButton>
#include <initializer_list>

#include "About.h"
#include "Application.h"
#include "Results.h"
#include "ui_Main.h"

// Set by CreateForms and reset to null by DestroyForms.
TForm_Main* Form_Main = nullptr;

TForm_Main::TForm_Main(ReceiverPort& port, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TForm_Main>()) {
  // Must come first: layout() and every ui-> widget below exist only after setupUi.
  ui->setupUi(this);
  // The client area has a fixed size; the window is that plus the menu bar, and never resizes.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  SuppressHints(this);
  AutoSizeLabels(this);

  for (QComboBox* box : {ui->ComboBox_BaudRate, ui->ComboBox_DataBits, ui->ComboBox_Parity,
                         ui->ComboBox_StopBits, ui->ComboBox_Port}) {
    SetListRowHeight(box, 13);
  }

  // Defaults are chosen by item position, so they follow the order of the items that setupUi puts
  // in each box.
  ui->ComboBox_BaudRate->setCurrentIndex(6);
  ui->ComboBox_DataBits->setCurrentIndex(0);
  ui->ComboBox_Parity->setCurrentIndex(0);
  ui->ComboBox_StopBits->setCurrentIndex(0);
  ui->ComboBox_Port->setCurrentIndex(0);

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

  ui->RadioButton_DetectSettings->setFocus();
  // Created last, once every widget it may query through this window is built and connected.
  detector_ = std::make_unique<DetectorController>(*this, port);
}

TForm_Main::~TForm_Main() {
  // A window destroyed while busy still holds one override cursor, which is restored here so the
  // application is not left with a wait cursor.
  if (busy_) QApplication::restoreOverrideCursor();
}

void TForm_Main::SetSettingsEnabled(bool enabled) {
  // The port box and its label are not in this list, so the port stays editable in both modes.
  const std::initializer_list<QWidget*> settings{
      ui->Label_BaudRate, ui->ComboBox_BaudRate, ui->Label_DataBits, ui->ComboBox_DataBits,
      ui->Label_Parity,   ui->ComboBox_Parity,   ui->Label_StopBits, ui->ComboBox_StopBits};
  for (QWidget* w : settings) w->setEnabled(enabled);
}

// Called only when this radio button becomes checked, so each switch between the two buttons runs
// exactly one handler.
void TForm_Main::RadioButton_SetReceiverClick() { SetSettingsEnabled(true); }

void TForm_Main::RadioButton_DetectSettingsClick() { SetSettingsEnabled(false); }

void TForm_Main::Button_OKClick() { detector_->Button_OKClick(); }

void TForm_Main::Button_CancelClick() { close(); }

void TForm_Main::HelpAboutClick() {
  // Centred only when not already shown, so an open About window the user has moved stays where it
  // is.
  if (!Form_About->isVisible()) CentreOnScreen(Form_About);
  Form_About->show();
  Form_About->raise();
  Form_About->activateWindow();
}

// Returns -1 when the typed text matches no item exactly and case-sensitively. For example, if an
// item is "COM1", typing "com1" gives -1.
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
  // Calls that repeat the current state are ignored, so each override cursor that is set is
  // restored exactly once.
  if (busy == busy_) return;
  busy_ = busy;
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
  } else {
    QApplication::restoreOverrideCursor();
  }
}

void TForm_Main::ShowWarning(const char* text, const char* caption) {
  // Both texts are read as UTF-8, and the box is modal over this window until Ok.
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(caption), QString::fromUtf8(text),
                  QMessageBox::Ok, this);
  box.exec();
}

void TForm_Main::SetPanelVisible(OutcomePanel panel, bool visible) {
  // Needs Form_Results to exist, which CreateForms ensures.
  Form_Results->SetPanelVisible(panel, visible);
}

void TForm_Main::SetValueText(ValuePanel panel, const char* text) {
  Form_Results->SetValueText(panel, QString::fromUtf8(text));
}

void TForm_Main::ShowResults() { Form_Results->ShowModal(); }
