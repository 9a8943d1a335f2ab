#include "ui/win32/form_window.h"

#include <commctrl.h>

#include <exception>

namespace tavrel::ui {

namespace {

// "MS Sans Serif" where the system has it; else the dialog font, which the system maps to its
// nearest (Microsoft Sans Serif on Windows, Tahoma under Wine).
const wchar_t* SansSerifFace() {
  static const wchar_t* face = [] {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(wanted.lfFaceName, L"MS Sans Serif", LF_FACESIZE);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(
        dc, &wanted,
        [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM flag) -> int {
          *reinterpret_cast<bool*>(flag) = true;
          return 0;
        },
        reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found ? L"MS Sans Serif" : L"MS Shell Dlg";
  }();
  return face;
}

// A character height in pixels at 96 dpi (a negative lfHeight: the em, without the leading).
HFONT MakeFont(const wchar_t* face, int height96, int dpi, int weight) {
  return CreateFontW(-MulDiv(height96, dpi, 96), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, face);
}

// Panels pass their components' notifications and colour requests to the window.
LRESULT CALLBACK PanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                           DWORD_PTR) {
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      return SendMessageW(GetAncestor(hwnd, GA_ROOT), message, wParam, lParam);
    default:
      return DefSubclassProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

Fonts::Fonts(int dpi)
    : window_(MakeFont(SansSerifFace(), 11, dpi, FW_NORMAL)),
      settings_(MakeFont(SansSerifFace(), 10, dpi, FW_NORMAL)),
      outcome_(MakeFont(SansSerifFace(), 19, dpi, FW_NORMAL)),
      title_(MakeFont(L"Arial", 16, dpi, FW_BOLD)),
      fallback_(MakeFont(L"Arial", 11, dpi, FW_NORMAL)) {}

Fonts::~Fonts() {
  for (HFONT font : {window_, settings_, outcome_, title_, fallback_}) DeleteObject(font);
}

HFONT Fonts::Of(FontRole role) const {
  switch (role) {
    case FontRole::Settings:
      return settings_;
    case FontRole::Outcome:
      return outcome_;
    case FontRole::Title:
      return title_;
    case FontRole::Window:
      break;
  }
  return window_;
}

void ShowExceptionBox(const char* message) {
  MessageBoxW(nullptr, Wide(message).c_str(), kApplicationTitle,
              MB_OK | MB_ICONSTOP | MB_TASKMODAL);
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

FormWindow::~FormWindow() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

int FormWindow::Scale(int pixels) const { return MulDiv(pixels, shared_.dpi, 96); }

HWND FormWindow::Component(int id) const {
  const Control* row = FindRow(id);
  if (row == nullptr) return nullptr;
  const HWND parent = row->parent == 0 ? hwnd_ : Component(row->parent);
  return parent == nullptr ? nullptr : GetDlgItem(parent, id);
}

const Control* FormWindow::FindRow(int id) const {
  for (const Control& c : form_.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

void FormWindow::SetText(int id, const std::wstring& text) const {
  SetWindowTextW(Component(id), text.c_str());
}

void FormWindow::SetClientHeight(int pixels) const {
  // The menu bar's height is worked out again at each resize, so a second pass may be needed.
  for (int pass = 0; pass < 3; ++pass) {
    RECT client;
    RECT window;
    GetClientRect(hwnd_, &client);
    GetWindowRect(hwnd_, &window);
    const int off = pixels - (client.bottom - client.top);
    if (off == 0) return;
    SetWindowPos(hwnd_, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + off,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void FormWindow::CentreOnScreen() const {
  RECT window;
  GetWindowRect(hwnd_, &window);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& work = monitor.rcWork;
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
               work.top + (work.bottom - work.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool FormWindow::Create(const wchar_t* className, DWORD style, DWORD exStyle, HWND owner,
                        HMENU menu, int extraBottom) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &FormWindow::WindowProc;
  wc.hInstance = shared_.instance;
  wc.hIcon = shared_.bigIcon;
  wc.hIconSm = shared_.smallIcon;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = className;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;

  // The client area of the form; the frame, the menu bar and the status bar come on top.
  RECT frame{0, 0, Scale(form_.clientWidth), Scale(form_.clientHeight + extraBottom)};
  AdjustWindowRectEx(&frame, style, menu != nullptr, exStyle);
  hwnd_ = CreateWindowExW(exStyle | WS_EX_CONTROLPARENT, className, form_.caption, style,
                          CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                          frame.bottom - frame.top, owner, menu, shared_.instance, this);
  if (hwnd_ == nullptr) return false;
  // A menu bar that wraps onto two lines would take room from the client area.
  if (menu != nullptr) SetClientHeight(Scale(form_.clientHeight + extraBottom));
  for (const Control& c : form_.controls) {
    if (CreateComponent(c) == nullptr) return false;
  }
  return true;
}

HWND FormWindow::CreateComponent(const Control& c) {
  const HWND parent = c.parent == 0 ? hwnd_ : Component(c.parent);
  if (parent == nullptr) return nullptr;
  const wchar_t* cls = WC_STATICW;
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD exStyle = 0;
  switch (c.kind) {
    case Kind::Panel:
      style |= SS_LEFT;
      // Tab and the access keys go on into the components it holds.
      exStyle |= WS_EX_STATICEDGE | WS_EX_CONTROLPARENT;
      break;
    case Kind::RaisedPanel:
      style |= SS_LEFT | WS_DLGFRAME;
      exStyle |= WS_EX_CONTROLPARENT;
      break;
    case Kind::ValuePanel:
      style |= SS_CENTER | SS_CENTERIMAGE | SS_NOPREFIX;
      exStyle |= WS_EX_STATICEDGE;
      break;
    case Kind::Label:
      style |= SS_LEFT | SS_NOPREFIX;
      break;
    case Kind::Image:
      style |= SS_ICON | SS_REALSIZEIMAGE;
      break;
    case Kind::RadioButton:
      cls = WC_BUTTONW;
      style |= BS_AUTORADIOBUTTON;
      // The first of the two starts the group and carries its tab stop.
      if (c.checked) style |= WS_GROUP | WS_TABSTOP;
      break;
    case Kind::DropDownList:
      cls = WC_COMBOBOXW;
      style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP;
      break;
    case Kind::DropDown:
      cls = WC_COMBOBOXW;
      style |= CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP | WS_GROUP;
      break;
    case Kind::PushButton:
      cls = WC_BUTTONW;
      // No default button: Enter presses the focused one only.
      style |= BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP;
      break;
  }
  if (!c.enabled) style |= WS_DISABLED;

  // Positions count from the parent's outer corner, as the form data gives them; a panel's
  // client area starts inside its edge.
  POINT origin{0, 0};
  if (parent != hwnd_) {
    RECT outer;
    GetWindowRect(parent, &outer);
    POINT client{0, 0};
    ClientToScreen(parent, &client);
    origin = {outer.left - client.x, outer.top - client.y};
  }
  int width = Scale(c.width);
  int height = Scale(c.height);
  // A combo box's height includes its list, which shows the items without scrolling.
  if (c.kind == Kind::DropDownList || c.kind == Kind::DropDown) {
    height += Scale(kListItemHeight) * static_cast<int>(c.items.size()) + Scale(4);
  }
  const HWND hwnd = CreateWindowExW(
      exStyle, cls, c.text, style, origin.x + Scale(c.left), origin.y + Scale(c.top), width, height,
      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), shared_.instance, nullptr);
  if (hwnd == nullptr) return nullptr;
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(shared_.fonts->Of(c.font)), FALSE);

  switch (c.kind) {
    case Kind::Panel:
    case Kind::RaisedPanel:
      SetWindowSubclass(hwnd, &PanelProc, 1, 0);
      break;
    case Kind::Label: {
      // Labels size themselves to their text.
      HDC dc = GetDC(hwnd);
      const HGDIOBJ old = SelectObject(dc, shared_.fonts->Of(c.font));
      SIZE extent{};
      GetTextExtentPoint32W(dc, c.text, lstrlenW(c.text), &extent);
      SelectObject(dc, old);
      ReleaseDC(hwnd, dc);
      SetWindowPos(hwnd, nullptr, 0, 0, extent.cx, extent.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case Kind::Image:
      SendMessageW(hwnd, STM_SETICON, reinterpret_cast<WPARAM>(shared_.bigIcon), 0);
      SetWindowPos(hwnd, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    case Kind::RadioButton:
      SendMessageW(hwnd, BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case Kind::DropDownList:
    case Kind::DropDown: {
      for (const wchar_t* item : c.items) {
        SendMessageW(hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
      }
      SendMessageW(hwnd, CB_SETITEMHEIGHT, 0, Scale(kListItemHeight));
      // The closed box as high as the form says: its selection field takes up the difference.
      // Systems differ in what they add to the field's height for its padding, so the first
      // setting measures that and the second lands on the height.
      auto boxHeight = [hwnd] {
        RECT box;
        GetWindowRect(hwnd, &box);
        return static_cast<int>(box.bottom - box.top);
      };
      const int target = Scale(c.height);
      if (boxHeight() != target) {
        const int field =
            static_cast<int>(SendMessageW(hwnd, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
        SendMessageW(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
        const int padding = boxHeight() - field;
        SendMessageW(hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), target - padding);
      }
      SendMessageW(hwnd, CB_SETCURSEL, static_cast<WPARAM>(c.selected), 0);
      break;
    }
    case Kind::ValuePanel:
    case Kind::PushButton:
      break;
  }
  return hwnd;
}

LRESULT FormWindow::OnStaticColour(HDC dc, HWND control) {
  const Control* row = FindRow(GetDlgCtrlID(control));
  if (row == nullptr)
    return DefWindowProcW(hwnd_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                          reinterpret_cast<LPARAM>(control));
  SetBkMode(dc, OPAQUE);
  if (row->kind == Kind::ValuePanel) {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
  }
  COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
  if (row->font == FontRole::Outcome) text = RGB(0, 0, 0);
  if (row->font == FontRole::Title) text = RGB(0x80, 0, 0);  // maroon
  SetTextColor(dc, text);
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

LRESULT FormWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CTLCOLORSTATIC) {
    return OnStaticColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK FormWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<FormWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  // No exception may cross the system's call into the window: it is shown in the standard
  // exception box, and the message loop goes on.
  try {
    return self->OnMessage(message, wParam, lParam);
  } catch (const std::exception& e) {
    ShowExceptionBox(e.what());
    return 0;
  }
}

}  // namespace tavrel::ui
