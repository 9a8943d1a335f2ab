// Drives the Win32 window program tavrel.exe from another process, as a screen reader or a test
// tool would: windows found by class and process, components by control id, texts read with
// WM_GETTEXT, clicks and choices sent as the controls' own messages. Nothing goes by pixel
// position.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace wine_test {

// Waits until done() is true, checking every 20 ms; false when ms passed first.
template <typename Done>
bool WaitUntil(Done done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// One run of tavrel.exe with a configuration folder (%APPDATA%) of its own.
class TavrelProcess {
 public:
  TavrelProcess() = default;
  // Ends the program if it still runs.
  ~TavrelProcess();
  TavrelProcess(const TavrelProcess&) = delete;
  TavrelProcess& operator=(const TavrelProcess&) = delete;

  // Starts exe (a Windows path) with APPDATA set to appData; false when it could not start.
  bool Start(const std::wstring& exe, const std::wstring& appData);
  DWORD Id() const { return info_.dwProcessId; }
  HANDLE Handle() const { return info_.hProcess; }
  // Waits for the end; true with its exit code when it ended within ms.
  bool WaitForExit(int ms, DWORD* exitCode = nullptr);

  // The program's top-level window of the class (visible ones only when visible), waiting up to
  // ms for it; nullptr when none came.
  HWND Window(const wchar_t* className, int ms, bool visible = true) const;
  // How many top-level windows of the class the program has.
  int CountWindows(const wchar_t* className) const;

 private:
  PROCESS_INFORMATION info_{};
};

// The component with this id anywhere inside top (panels hold components of their own).
HWND Component(HWND top, int id);
// The window's text (WM_GETTEXT), as UTF-8.
std::string Text(HWND hwnd);
// The combo box's items and selection.
std::string ItemText(HWND combo, int index);
int ItemCount(HWND combo);
int Selection(HWND combo);
// Chooses an item as the user would: selected, and the owner told (CBN_SELCHANGE).
void Choose(HWND combo, int index);
// Presses a button (BM_CLICK, posted: a modal box it opens must not block the caller).
void Press(HWND button);
// The component's rectangle relative to the outer top left corner of its parent.
RECT RectInParent(HWND component);
// The window's client area, in pixels.
SIZE ClientSize(HWND window);
// The font the component draws with (WM_GETFONT): a handle of the program's own, so only
// comparable with another of its components' handles.
HFONT FontHandle(HWND component);
// The size of text in a font of this face and character height (pixels), as a label sized to
// its text in that font takes it.
SIZE TextExtent(const std::string& text, const wchar_t* face, int height, bool bold = false);

// A menu item's text: top is the position on the menu bar, item the position in that menu (-1
// for the menu's own title).
std::string MenuText(HWND window, int top, int item);
bool MenuChecked(HWND window, int id);
// A popup menu is open on the screen.
bool MenuOpen();

// Answers a trivial message within ms: the window's thread is not blocked.
bool Answers(HWND window, int ms, double* tookMs = nullptr);

// UTF-8 to UTF-16 and back.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);

}  // namespace wine_test
