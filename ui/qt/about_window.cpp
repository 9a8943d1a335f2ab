#include "ui/qt/about_window.h"

#include "ui/qt/application.h"
#include "ui_about_window.h"

namespace tavrel::ui {

TForm_About* Form_About = nullptr;

TForm_About::TForm_About(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TForm_About>()) {
  ui->setupUi(this);
  // A dialog-style window of its own, with a title bar and a close button; it does not keep
  // the application running.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setAttribute(Qt::WA_QuitOnClose, false);
  AutoSizeLabels(this);
}

TForm_About::~TForm_About() = default;

}  // namespace tavrel::ui
