// The About window: the icon, the name, the version and the maker. Not modal; closing it only
// hides it, and "&About" shows the same window again.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class TForm_About;
}

namespace tavrel::ui {

class TForm_About : public QWidget {
  Q_OBJECT

 public:
  explicit TForm_About(QWidget* parent = nullptr);
  ~TForm_About() override;

 private:
  std::unique_ptr<Ui::TForm_About> ui;
};

extern TForm_About* Form_About;

}  // namespace tavrel::ui
