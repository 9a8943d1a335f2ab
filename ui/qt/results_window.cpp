/*
 * Holds the Results dialog that TForm_Main fills and opens at the end of a run. TForm_Main's
 * SetPanelVisible and SetValueText forward here to pick the outcome panel and set the four value
 * texts; ShowResults then calls ShowModal, which blocks until the user answers. Yes just closes
 * the dialog, while No closes the main window as well.
 */
#include "ui/qt/results_window.h"

#include <QKeyEvent>
#include <QPushButton>

#include "ui/qt/application.h"
#include "ui/qt/main_window.h"
#include "ui_results_window.h"

namespace tavrel::ui {

using namespace tavrel::present;

TForm_Results* Form_Results = nullptr;

TForm_Results::TForm_Results(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TForm_Results>()) {
  ui->setupUi(this);
  // Framed labels, the value panels, keep their fixed size; only the plain labels fit their text.
  AutoSizeLabels(this);
  // Only the main window keeps the application running.
  setAttribute(Qt::WA_QuitOnClose, false);
  connect(ui->Button_Yes, &QPushButton::clicked, this, &TForm_Results::Button_YesClick);
  connect(ui->Button_No, &QPushButton::clicked, this, &TForm_Results::Button_NoClick);
}

TForm_Results::~TForm_Results() = default;

void TForm_Results::SetPanelVisible(OutcomePanel panel, bool visible) {
  switch (panel) {
    case OutcomePanel::Fail:
      ui->Panel_Fail->setVisible(visible);
      break;
    case OutcomePanel::Success:
      ui->Panel_Success->setVisible(visible);
      break;
    case OutcomePanel::Fail2:
      ui->Panel_Fail2->setVisible(visible);
      break;
  }
}

void TForm_Results::SetValueText(ValuePanel panel, const QString& text) {
  switch (panel) {
    case ValuePanel::BaudRate:
      ui->Panel_BaudRate->setText(text);
      break;
    case ValuePanel::DataBits:
      ui->Panel_DataBits->setText(text);
      break;
    case ValuePanel::Parity:
      ui->Panel_Parity->setText(text);
      break;
    case ValuePanel::StopBits:
      ui->Panel_StopBits->setText(text);
      break;
  }
}

void TForm_Results::ShowModal() {
  CentreOnScreen(this);
  ui->Button_Yes->setFocus();
  // Runs a nested event loop, so the main window's OnFinished goes on only once this dialog has
  // closed.
  exec();
}

void TForm_Results::Button_YesClick() { close(); }

void TForm_Results::Button_NoClick() {
  close();
  // No run is going by now, so the main window closes at once instead of waiting for a stop.
  Form_Main->close();
}

void TForm_Results::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // No button answers Escape.
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter presses the button that has the focus, and no other.
      if (auto* button = qobject_cast<QPushButton*>(focusWidget());
          button != nullptr && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        button->click();
        event->accept();
        return;
      }
      // Enter with a modifier, or with no button focused, is swallowed so that QDialog never
      // triggers a default button.
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace tavrel::ui
