// The About window on Win32: the icon, the name, the version and the maker. Not modal; closing
// it only hides it, and "&About" shows the same window again.
#pragma once

#include "ui/win32/form_window.h"

namespace tavrel::ui {

class TForm_About final : public FormWindow {
 public:
  explicit TForm_About(const Shared& shared);
  // Creates the hidden window, owned by owner; false on failure.
  bool Init(HWND owner);

 private:
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
};

extern TForm_About* Form_About;

}  // namespace tavrel::ui
