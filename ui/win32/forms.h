// The form data of the three Win32 windows: for each window its caption and client area, and
// one table of its components (name, id, kind, parent, position and size at 96 dpi, text or
// items, font, initial state), in the order they are created, which is also their tab order
// within each parent. Nothing else in the program places a component or names its text.
#pragma once

#include <span>

namespace tavrel::ui {

enum class Kind {
  Panel,         // a lowered bevel (a static with a sunken edge) that holds components
  RaisedPanel,   // a raised bevel (a static with a dialog frame) that holds components
  ValuePanel,    // a lowered bevel on the window colour, its text centred
  Label,         // static text, sized to its text
  RadioButton,   // the first of a group carries the group's tab stop
  DropDownList,  // a combo box that takes no typing
  DropDown,      // a combo box with editable text
  PushButton,
  Image,  // the application icon
};

enum class FontRole {
  Window,    // "MS Sans Serif", character height 11
  Settings,  // "MS Sans Serif", character height 10
  Outcome,   // "MS Sans Serif", character height 19, black
  Title,     // "Arial", character height 16, bold, maroon
};

struct Control {
  const char* name;  // the component's name
  int id;
  Kind kind;
  int parent;                    // the id of the panel that holds it; 0 for the window
  int left, top, width, height;  // pixels at 96 dpi, from the parent's top left corner
  const wchar_t* text;
  FontRole font = FontRole::Window;
  bool enabled = true;
  bool checked = false;  // radio buttons
  std::span<const wchar_t* const> items = {};
  int selected = -1;  // the item selected at start
};

struct Form {
  const wchar_t* caption;
  int clientWidth, clientHeight;  // pixels at 96 dpi, without menu or status bar
  std::span<const Control> controls;
};

extern const Form kMainForm;
extern const Form kResultsForm;
extern const Form kAboutForm;

// The main window's menu: "O&ptions" > "&Quick Scan" (checkable), "&Help" > "&About".
struct MenuItem {
  const char* name;
  int id;
  const wchar_t* text;
  int parent;  // 0: on the menu bar
  bool checkable = false;
};
extern const std::span<const MenuItem> kMainMenu;

// The list item height of the main window's combo boxes, at 96 dpi.
inline constexpr int kListItemHeight = 13;

}  // namespace tavrel::ui
