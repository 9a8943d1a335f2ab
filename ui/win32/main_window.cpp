#include "ui/win32/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "present/outcome_words.h"
#include "present/window_options.h"
#include "ui/win32/about_window.h"
#include "ui/win32/control_ids.h"
#include "ui/win32/results_window.h"

namespace tavrel::ui {

using namespace tavrel::detector;
using namespace tavrel::present;

TForm_Main* Form_Main = nullptr;

namespace {

// Room for the status bar below the form's client area at 96 dpi, until it has its own height.
constexpr int kStatusBarHeight = 20;
// The progress bar's width in the status bar, at 96 dpi.
constexpr int kProgressWidth = 90;

// Whether font has a glyph for every character of text.
bool HasGlyphs(HFONT font, const std::wstring& text) {
  if (text.empty()) return true;
  HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  std::vector<WORD> glyphs(text.size());
  const DWORD got = GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                                     GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return got != GDI_ERROR &&
         std::find(glyphs.begin(), glyphs.end(), static_cast<WORD>(0xFFFF)) == glyphs.end();
}

int SelectedItem(HWND box) { return static_cast<int>(SendMessageW(box, CB_GETCURSEL, 0, 0)); }

HMENU BuildMenu() {
  HMENU bar = CreateMenu();
  HMENU popup = nullptr;
  for (const MenuItem& item : kMainMenu) {
    if (item.parent == 0) {
      popup = CreatePopupMenu();
      AppendMenuW(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(popup), item.text);
    } else if (popup != nullptr) {
      AppendMenuW(popup, MF_STRING, static_cast<UINT_PTR>(item.id), item.text);
    }
  }
  return bar;
}

}  // namespace

TForm_Main::TForm_Main(const Shared& shared, ReceiverPort& port)
    : FormWindow(shared, kMainForm),
      detector_(std::make_unique<DetectorController>(*this, port)),
      run_(std::make_unique<RunWorker>(
          *detector_, [this](std::function<void()> task) { PostTask(std::move(task)); },
          RunWorker::Reports{
              [this] { SetStatus(runStatus_.ScanStarted(), false); },
              [this](const LineSettings& settings, int number) { OnCombination(settings, number); },
              [this](SetStep step, const LineSettings& settings) { OnSetStep(step, settings); },
              [this](const Outcome& outcome) { OnFinished(outcome); }})) {}

TForm_Main::~TForm_Main() {
  // The worker must not outlive the window it reports to.
  run_.reset();
}

bool TForm_Main::Init() {
  menu_ = BuildMenu();
  // A fixed border with the usual title-bar buttons; the window never resizes, so it does not
  // maximise either.
  if (!Create(kMainClass, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, nullptr,
              menu_, kStatusBarHeight)) {
    return false;
  }
  statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0,
                               Handle(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(StatusBar)),
                               shared_.instance, nullptr);
  SendMessageW(statusBar_, WM_SETFONT,
               reinterpret_cast<WPARAM>(shared_.fonts->Of(FontRole::Window)), FALSE);
  progress_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD, 0, 0, 0, 0, statusBar_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(ProgressBar_Scan)),
                              shared_.instance, nullptr);
  SendMessageW(progress_, PBM_SETRANGE32, 0, kCombinationCount);
  // The bar takes the height its font needs; it switches to the fallback font for some texts,
  // so its least height is raised to the taller of the two, and it keeps one height.
  auto naturalHeight = [this](HFONT font) {
    SendMessageW(statusBar_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(statusBar_, WM_SIZE, 0, 0);
    RECT bar;
    GetWindowRect(statusBar_, &bar);
    return static_cast<int>(bar.bottom - bar.top);
  };
  int borders[3] = {};
  SendMessageW(statusBar_, SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
  int least = 0;
  for (int pass = 0; pass < 4; ++pass) {
    const int fallback = naturalHeight(shared_.fonts->Fallback());
    const int window = naturalHeight(shared_.fonts->Of(FontRole::Window));
    if (fallback == window) break;
    least = least == 0 ? std::max(fallback, window) - 2 * borders[1]
                       : least + std::abs(fallback - window);
    SendMessageW(statusBar_, SB_SETMINHEIGHT, static_cast<WPARAM>(least), 0);
  }
  LayOutStatusBar();

  CheckMenuItem(menu_, OptionsQuickScan,
                present::window_options::ReadQuickScan(present::window_options::FilePath())
                    ? MF_CHECKED
                    : MF_UNCHECKED);
  SetFocus(Component(RadioButton_DetectSettings));
  ShowPortStatus();
  return true;
}

void TForm_Main::LayOutStatusBar() {
  // The bar sits at the bottom at its own height; the window grows or shrinks by its height, so
  // the form's client area above it stays as the form data gives it.
  SendMessageW(statusBar_, WM_SIZE, 0, 0);
  RECT bar;
  GetWindowRect(statusBar_, &bar);
  const int height = bar.bottom - bar.top;
  RECT client;
  GetClientRect(Handle(), &client);
  if (client.bottom - height != Scale(kMainForm.clientHeight)) {
    SetClientHeight(Scale(kMainForm.clientHeight) + height);
    SendMessageW(statusBar_, WM_SIZE, 0, 0);
    GetClientRect(Handle(), &client);
  }
  const int parts[] = {client.right - Scale(kProgressWidth) - Scale(8), -1};
  SendMessageW(statusBar_, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
  RECT part;
  SendMessageW(statusBar_, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&part));
  InflateRect(&part, -Scale(2), -Scale(3));
  MoveWindow(progress_, part.left, part.top, part.right - part.left, part.bottom - part.top, TRUE);
}

void TForm_Main::PostTask(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  if (!PostMessageW(Handle(), kRunTaskMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
}

void TForm_Main::SetSettingsEnabled(bool enabled) {
  for (int id : {Label_BaudRate, ComboBox_BaudRate, Label_DataBits, ComboBox_DataBits, Label_Parity,
                 ComboBox_Parity, Label_StopBits, ComboBox_StopBits}) {
    EnableWindow(Component(id), enabled ? TRUE : FALSE);
  }
}

void TForm_Main::SetRunControls(bool running) {
  if (running) focusBeforeRun_ = GetFocus();
  // Everything the report reads is greyed out until the run ends: the action, the settings, the
  // port and OK. The settings come back only in "Set Receiver To:" mode.
  for (int id : {RadioButton_DetectSettings, RadioButton_SetReceiver, Label1, ComboBox_Port}) {
    EnableWindow(Component(id), running ? FALSE : TRUE);
  }
  SetSettingsEnabled(!running && !DetectSettingsChosen());
  EnableWindow(Component(Button_OK), running ? FALSE : TRUE);
  if (running) {
    // Cancel keeps the focus, so the keyboard can stop the run.
    SetFocus(Component(Button_Cancel));
    SendMessageW(progress_, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(progress_, GWL_STYLE, GetWindowLongPtrW(progress_, GWL_STYLE) & ~PBS_MARQUEE);
    SendMessageW(progress_, PBM_SETRANGE32, 0, kCombinationCount);
    SendMessageW(progress_, PBM_SETPOS, 0, 0);
    ShowWindow(progress_, SW_SHOWNA);
  } else {
    ShowWindow(progress_, SW_HIDE);
    if (focusBeforeRun_ != nullptr && IsWindowEnabled(focusBeforeRun_)) SetFocus(focusBeforeRun_);
  }
}

void TForm_Main::RadioButton_SetReceiverClick() { SetSettingsEnabled(true); }

void TForm_Main::RadioButton_DetectSettingsClick() { SetSettingsEnabled(false); }

void TForm_Main::Button_OKClick() {
  if (Running()) return;
  // The request is read here, once: the controls it reads stay greyed out until the run ends.
  const PortRunRequest request = detector_->ReadRequest();
  const std::string opening = runStatus_.Begin(request, PortBoxText());
  SetRunControls(true);
  SetBusyCursor(true);
  SetStatus(opening, false);
  run_->Start(request);
}

void TForm_Main::Button_CancelClick() {
  if (Running()) {
    run_->Cancel();
    SetStatus(present::window_status::Stopping(), false);
    return;
  }
  OnClose();
}

void TForm_Main::HelpAboutClick() {
  const HWND about = Form_About->Handle();
  if (!IsWindowVisible(about)) Form_About->CentreOnScreen();
  ShowWindow(about, SW_SHOW);
  BringWindowToTop(about);
  SetForegroundWindow(about);
}

void TForm_Main::OnCombination(const LineSettings& settings, int number) {
  SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(number), 0);
  SetStatus(runStatus_.Combination(settings, number), false);
}

void TForm_Main::OnSetStep(SetStep step, const LineSettings& settings) {
  // A set has steps but no count: the bar only says that it goes on.
  SetWindowLongPtrW(progress_, GWL_STYLE, GetWindowLongPtrW(progress_, GWL_STYLE) | PBS_MARQUEE);
  SendMessageW(progress_, PBM_SETMARQUEE, TRUE, 30);
  SetStatus(runStatus_.SetStepReached(step, settings), false);
}

void TForm_Main::OnFinished(const Outcome& outcome) {
  SetRunControls(false);
  // OK and the cursor come back for every outcome; the report does the same before its boxes.
  SetOkEnabled(true);
  SetBusyCursor(false);

  SetStatus(runStatus_.Finished(outcome), false);

  if (closeAfterRun_) {
    // The window was closed during the run: now that it has stopped, close for real.
    closeAfterRun_ = false;
    DestroyWindow(Handle());
    return;
  }
  detector_->Present(outcome);
  // The boxes have closed: back to saying what the chosen port is, unless the run's last word
  // should stay.
  if (!KeepsFinishedWord(outcome) && IsWindow(Handle())) ShowPortStatus();
}

void TForm_Main::SetStatus(const std::string& text, bool idle) {
  statusIdle_ = idle;
  if (text == statusText_) return;
  statusText_ = text;
  const std::wstring wide = Wide(text);
  // The device line names a link with an arrow, which the dialog font may not have (Tahoma has
  // none): the bar then takes a font that has every character of the text.
  HFONT font = shared_.fonts->Of(FontRole::Window);
  if (!HasGlyphs(font, wide)) font = shared_.fonts->Fallback();
  if (reinterpret_cast<HFONT>(SendMessageW(statusBar_, WM_GETFONT, 0, 0)) != font) {
    SendMessageW(statusBar_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    LayOutStatusBar();
  }
  SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(wide.c_str()));
  // The bar's own tool tip shows a text too long for its part.
  SendMessageW(statusBar_, SB_SETTIPTEXTW, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void TForm_Main::ShowPortStatus() { SetStatus(PortStatus(SelectedPortItem()), true); }

void TForm_Main::OnClose() {
  if (Running()) {
    // Stop first: the run ends within moments, its port closed, and then the window closes
    // (OnFinished). Until then the window stays, so the program does not end under it.
    closeAfterRun_ = true;
    run_->Cancel();
    SetStatus(present::window_status::Stopping(), false);
    return;
  }
  DestroyWindow(Handle());
}

void TForm_Main::OnCommand(int id, int code) {
  switch (id) {
    case RadioButton_DetectSettings:
      if (code == BN_CLICKED) RadioButton_DetectSettingsClick();
      break;
    case RadioButton_SetReceiver:
      if (code == BN_CLICKED) RadioButton_SetReceiverClick();
      break;
    case Button_OK:
      if (code == BN_CLICKED) Button_OKClick();
      break;
    case Button_Cancel:
      if (code == BN_CLICKED) Button_CancelClick();
      break;
    case ComboBox_Port:
      if ((code == CBN_SELCHANGE || code == CBN_EDITCHANGE) && !Running()) {
        // The selection is in the list only once the box has taken it in; ask afterwards.
        PostTask([this] {
          if (!Running()) ShowPortStatus();
        });
      }
      break;
    case OptionsQuickScan: {
      const bool quick = !QuickScanChosen();
      CheckMenuItem(menu_, OptionsQuickScan, quick ? MF_CHECKED : MF_UNCHECKED);
      present::window_options::WriteQuickScan(present::window_options::FilePath(), quick);
      break;
    }
    case HelpAbout:
      HelpAboutClick();
      break;
    default:
      // IDOK and IDCANCEL (Enter outside a button, Escape) do nothing.
      break;
  }
}

LRESULT TForm_Main::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kRunTaskMessage: {
      std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
      (*task)();
      return 0;
    }
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_ACTIVATE:
      // Back at the window: the user may have plugged a device in or made a link since.
      if (LOWORD(wParam) != WA_INACTIVE && statusIdle_ && !Running()) ShowPortStatus();
      break;
    case WM_SETCURSOR:
      // The arrow with the hour-glass while a run goes on: busy, but Cancel and the menu work.
      if (busy_ && LOWORD(lParam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FormWindow::OnMessage(message, wParam, lParam);
}

std::string TForm_Main::PortBoxText() const {
  // Greyed out during a run, so it still holds what the run was started with.
  const HWND box = Component(ComboBox_Port);
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(box)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(box, text.data(), static_cast<int>(text.size()))));
  return Narrow(text);
}

int TForm_Main::SelectedPortItem() {
  // The port box takes typed text; an item is selected only while the box shows its text.
  const HWND box = Component(ComboBox_Port);
  wchar_t text[64] = {};
  GetWindowTextW(box, text, 64);
  const LRESULT found = SendMessageW(box, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                     reinterpret_cast<LPARAM>(text));
  if (found == CB_ERR) return -1;
  // CB_FINDSTRINGEXACT ignores case; the item must be the very text.
  wchar_t item[64] = {};
  SendMessageW(box, CB_GETLBTEXT, static_cast<WPARAM>(found), reinterpret_cast<LPARAM>(item));
  return lstrcmpW(item, text) == 0 ? static_cast<int>(found) : -1;
}

bool TForm_Main::DetectSettingsChosen() {
  return SendMessageW(Component(RadioButton_DetectSettings), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int TForm_Main::BaudRateItem() { return SelectedItem(Component(ComboBox_BaudRate)); }
int TForm_Main::DataBitsItem() { return SelectedItem(Component(ComboBox_DataBits)); }
int TForm_Main::ParityItem() { return SelectedItem(Component(ComboBox_Parity)); }
int TForm_Main::StopBitsItem() { return SelectedItem(Component(ComboBox_StopBits)); }

bool TForm_Main::QuickScanChosen() const {
  return (GetMenuState(menu_, OptionsQuickScan, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

void TForm_Main::SetOkEnabled(bool enabled) {
  EnableWindow(Component(Button_OK), enabled ? TRUE : FALSE);
}

void TForm_Main::SetBusyCursor(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  // Shown at once when the pointer is over the window, not only once it moves.
  POINT at;
  GetCursorPos(&at);
  const HWND under = WindowFromPoint(at);
  if (under != nullptr && GetAncestor(under, GA_ROOT) == Handle()) {
    SetCursor(LoadCursorW(nullptr, busy ? IDC_APPSTARTING : IDC_ARROW));
  }
}

void TForm_Main::ShowWarning(const char* text, const char* caption, const char* detail) {
  // Why, below the text: the device, the system's words and what to do about it.
  std::wstring body = Wide(text);
  if (detail != nullptr && *detail != '\0') body += L"\n\n" + Wide(detail);
  MessageBoxW(Handle(), body.c_str(), Wide(caption).c_str(), MB_OK | MB_ICONWARNING);
}

void TForm_Main::SetPanelVisible(OutcomePanel panel, bool visible) {
  Form_Results->SetPanelVisible(panel, visible);
}

void TForm_Main::SetValueText(ValuePanel panel, const char* text) {
  Form_Results->SetValueText(panel, Wide(text));
}

void TForm_Main::ShowResults() { Form_Results->ShowModal(); }

}  // namespace tavrel::ui
