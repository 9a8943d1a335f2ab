// A top-level window built from its form data (forms.h): registers the window class, creates the
// window hidden with its client area and every component, scaled from 96 dpi to the screen's,
// with the fonts of their roles. Panels hold their components as child windows and pass the
// components' notifications on to the window, so each window handles all of its own.
#pragma once

#include <windows.h>

#include <string>

#include "ui/win32/forms.h"

namespace tavrel::ui {

// The fonts of the four roles, made once for the screen's dpi.
class Fonts {
 public:
  explicit Fonts(int dpi);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  HFONT Of(FontRole role) const;
  // The window's height in "Arial", for text the window font has no glyph for.
  HFONT Fallback() const { return fallback_; }

 private:
  HFONT window_, settings_, outcome_, title_, fallback_;
};

// What every window shares: the program's instance, the screen's dpi, the fonts and the icon.
struct Shared {
  HINSTANCE instance;
  int dpi;
  const Fonts* fonts;
  HICON bigIcon;
  HICON smallIcon;
};

class FormWindow {
 public:
  virtual ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  HWND Handle() const { return hwnd_; }
  HWND Component(int id) const;
  // Pixels at 96 dpi to pixels on this screen.
  int Scale(int pixels) const;
  // Moves the window to the middle of the work area of its monitor.
  void CentreOnScreen() const;
  void SetText(int id, const std::wstring& text) const;
  // Resizes the window so that its client area is this many pixels high (on this screen).
  void SetClientHeight(int pixels) const;

 protected:
  FormWindow(const Shared& shared, const Form& form) : shared_(shared), form_(form) {}
  // Registers className and creates the hidden window and its components; false on failure.
  // extraBottom: room below the client area of the form (96 dpi), for a status bar.
  bool Create(const wchar_t* className, DWORD style, DWORD exStyle, HWND owner, HMENU menu,
              int extraBottom = 0);
  // The window's own messages; the default passes them to DefWindowProc.
  virtual LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Colours of static components: outcome and title labels, value panels.
  LRESULT OnStaticColour(HDC dc, HWND control);
  const Shared& shared_;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND CreateComponent(const Control& control);
  const Control* FindRow(int id) const;

  const Form& form_;
  HWND hwnd_ = nullptr;
};

inline constexpr wchar_t kApplicationTitle[] = L"Tavrel";

// The standard exception box: the message, a stop icon, the application title as caption.
void ShowExceptionBox(const char* message);

// UTF-8 (the words of present/) to the windows' UTF-16.
std::wstring Wide(const std::string& utf8);
// The windows' UTF-16 to UTF-8, for what the user typed.
std::string Narrow(const std::wstring& utf16);

}  // namespace tavrel::ui
