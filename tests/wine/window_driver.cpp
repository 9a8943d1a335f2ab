/*
 * Starts tavrel.exe and drives its windows from outside through Win32 calls. TavrelProcess
 * launches the program with its own APPDATA and keeps the PROCESS_INFORMATION. Its process id
 * filters the top-level windows that EnumWindows reports through CollectWindow into a Search, and
 * Window repeats that search with WaitUntil until a match appears. The free functions act on
 * window handles with the controls' own messages and the GDI and menu calls. Wide and Utf8 convert
 * text between UTF-16 and UTF-8 for the callers.
 */
#include "window_driver.h"

#include <vector>

namespace wine_test {

namespace {

// Passed to CollectWindow through LPARAM; found keeps matches in EnumWindows order.
struct Search {
  DWORD process;
  const wchar_t* className;
  bool visible;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process != search->process) return TRUE;
  // A class name is read into at most 63 characters before it is compared.
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  if (lstrcmpW(name, search->className) != 0) return TRUE;
  if (search->visible && !IsWindowVisible(hwnd)) return TRUE;
  search->found.push_back(hwnd);
  // Returning TRUE keeps the enumeration going over all top-level windows.
  return TRUE;
}

std::vector<HWND> FindAll(DWORD process, const wchar_t* className, bool visible) {
  Search search{process, className, visible, {}};
  EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

TavrelProcess::~TavrelProcess() {
  // A process never started has no handles to wait on or close.
  if (info_.hProcess == nullptr) return;
  // A zero wait only checks whether the program still runs. If it does, it is ended with exit code
  // 99 and given up to 5 s to go.
  if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
    TerminateProcess(info_.hProcess, 99);
    WaitForSingleObject(info_.hProcess, 5000);
  }
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

bool TavrelProcess::Start(const std::wstring& exe, const std::wstring& appData) {
  // This process's environment with APPDATA replaced.
  std::wstring block;
  wchar_t* env = GetEnvironmentStringsW();
  // The environment block is a run of NUL-terminated strings ending with an empty one; each step
  // skips a string and its NUL.
  for (const wchar_t* p = env; *p != L'\0'; p += lstrlenW(p) + 1) {
    const std::wstring entry(p);
    // Any APPDATA entry, matched without regard to case, is dropped here and replaced at the end.
    if (_wcsnicmp(entry.c_str(), L"APPDATA=", 8) == 0) continue;
    block += entry;
    block.push_back(L'\0');
  }
  FreeEnvironmentStringsW(env);
  block += L"APPDATA=" + appData;
  block.push_back(L'\0');
  // This NUL is the empty string that ends the block.
  block.push_back(L'\0');

  // The quotes keep a path with spaces as one argument. CreateProcessW needs a writable command
  // line, hence data().
  std::wstring commandLine = L"\"" + exe + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The block is UTF-16, which CREATE_UNICODE_ENVIRONMENT tells CreateProcessW.
  return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup,
                        &info_) != FALSE;
}

bool TavrelProcess::WaitForExit(int ms, DWORD* exitCode) {
  // A timeout or a failed wait returns false and leaves exitCode alone.
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return false;
  if (exitCode != nullptr) GetExitCodeProcess(info_.hProcess, exitCode);
  return true;
}

HWND TavrelProcess::Window(const wchar_t* className, int ms, bool visible) const {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        const std::vector<HWND> all = FindAll(info_.dwProcessId, className, visible);
        // The first match in EnumWindows order is taken.
        found = all.empty() ? nullptr : all.front();
        return found != nullptr;
      },
      ms);
  return found;
}

int TavrelProcess::CountWindows(const wchar_t* className) const {
  // Hidden windows count too.
  return static_cast<int>(FindAll(info_.dwProcessId, className, false).size());
}

HWND Component(HWND top, int id) {
  // GetDlgItem looks only at direct children, so each child is then searched depth first.
  if (HWND direct = GetDlgItem(top, id)) return direct;
  for (HWND child = GetWindow(top, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (HWND inner = Component(child, id)) return inner;
  }
  return nullptr;
}

std::string Text(HWND hwnd) {
  const LRESULT length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
  // One more character for the terminating NUL. got leaves it out, so the resize drops it.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const LRESULT got =
      SendMessageW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return Utf8(text);
}

std::string ItemText(HWND combo, int index) {
  const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  if (length == CB_ERR) return "<none>";
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return Utf8(text);
}

int ItemCount(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0)); }

int Selection(HWND combo) { return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0)); }

void Choose(HWND combo, int index) {
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  // CB_SETCURSEL does not notify the owner, so CBN_SELCHANGE is sent to the parent by hand, as a
  // user's choice would be.
  SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo));
}

void Press(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

RECT RectInParent(HWND component) {
  RECT rect;
  RECT parent;
  GetWindowRect(component, &rect);
  GetWindowRect(GetParent(component), &parent);
  // A top-level parent counts from its client area, a panel from its outer edge.
  if ((GetWindowLongW(GetParent(component), GWL_STYLE) & WS_CHILD) == 0) {
    POINT origin{0, 0};
    ClientToScreen(GetParent(component), &origin);
    parent.left = origin.x;
    parent.top = origin.y;
  }
  OffsetRect(&rect, -parent.left, -parent.top);
  return rect;
}

SIZE ClientSize(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

HFONT FontHandle(HWND component) {
  return reinterpret_cast<HFONT>(SendMessageW(component, WM_GETFONT, 0, 0));
}

SIZE TextExtent(const std::string& text, const wchar_t* face, int height, bool bold) {
  // A negative height asks for the character height rather than the cell height.
  HFONT font = CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
  HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  const std::wstring wide = Wide(text);
  SIZE size{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  // The old font goes back into the screen DC before the new one is deleted.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  DeleteObject(font);
  return size;
}

std::string MenuText(HWND window, int top, int item) {
  HMENU menu = GetMenu(window);
  // With item set, top selects a submenu and item the position inside it; with -1, top is read
  // from the menu bar itself.
  if (item >= 0) {
    menu = GetSubMenu(menu, top);
    top = item;
  }
  wchar_t text[64] = {};
  // By position, at most 63 characters.
  GetMenuStringW(menu, static_cast<UINT>(top), text, 64, MF_BYPOSITION);
  return Utf8(text);
}

bool MenuChecked(HWND window, int id) {
  // By command id, searched from the menu bar down.
  return (GetMenuState(GetMenu(window), static_cast<UINT>(id), MF_BYCOMMAND) & MF_CHECKED) != 0;
}

bool MenuOpen() {
  // "#32768" is the system class of popup menus; every one of them is checked for visibility.
  for (HWND w = FindWindowW(L"#32768", nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, L"#32768", nullptr)) {
    if (IsWindowVisible(w)) return true;
  }
  return false;
}

bool Answers(HWND window, int ms, double* tookMs) {
  const auto start = std::chrono::steady_clock::now();
  DWORD_PTR result = 0;
  // WM_NULL does nothing, so the time measures only how long the window's thread takes to get to
  // it. SMTO_ABORTIFHUNG returns at once for a hung window.
  const LRESULT ok = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                         static_cast<UINT>(ms), &result);
  if (tookMs != nullptr) {
    *tookMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  return ok != 0;
}

std::wstring Wide(const std::string& utf8) {
  // The conversion calls fail on zero-length input, so empty text returns early.
  if (utf8.empty()) return {};
  // The first call, with no buffer, returns the length needed; the second call fills the buffer.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace wine_test
