// The Results window: one of three outcome panels, the four value panels of a success, and the
// question "Do Another?". Shown modally at the end of every run and reused from run to run.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

#include "present/detector_windows.h"

namespace Ui {
class TForm_Results;
}

namespace tavrel::ui {

class TForm_Results : public QDialog {
  Q_OBJECT

 public:
  explicit TForm_Results(QWidget* parent = nullptr);
  ~TForm_Results() override;

  void SetPanelVisible(present::OutcomePanel panel, bool visible);
  void SetValueText(present::ValuePanel panel, const QString& text);

  // Shows the window modally, focus on "&Yes"; returns when it has closed.
  void ShowModal();

 public slots:
  void Button_YesClick();
  void Button_NoClick();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::unique_ptr<Ui::TForm_Results> ui;
};

extern TForm_Results* Form_Results;

}  // namespace tavrel::ui
