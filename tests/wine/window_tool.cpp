// A tool for people, not a test: drives tavrel.exe under Wine (on an X server) against the
// receiver simulator that the native peer keeps behind COM 6, as the window tests do.
//   tavrel-window-tool shots DIR   each window in its states, as BMP files in DIR (Windows path)
//   tavrel-window-tool figures     start-up time, memory while scanning and how long the window
//                                  takes to answer a message during a scan, one figure a line
// scripts/screenshots-win32.sh runs the first; the note on the window program quotes the second.

// windows.h first: the headers after it build on it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "peer_client.h"
#include "ui/win32/control_ids.h"
#include "window_driver.h"

namespace {

using namespace wine_test;
namespace ids = tavrel::ui;

constexpr int kSimCom = 6;
constexpr int kMissingCom = 7;

std::wstring ProgramPath() {
  std::wstring path = L"Z:" + Wide(TAVREL_EXE);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

std::wstring FreshAppData(const char* name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path dir =
      std::filesystem::path(temp) /
      ("tavrel-tool-" + std::to_string(GetCurrentProcessId()) + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.wstring();
}

// The window as the screen shows it, frame and title bar included, to a 24-bit BMP file.
bool SaveWindow(HWND window, const std::wstring& file) {
  SetForegroundWindow(window);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(400);
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left;
  const int h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  SelectObject(memory, old);
  const DWORD stride = static_cast<DWORD>((w * 3 + 3) & ~3);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;
  header.bfOffBits = sizeof header + sizeof info.bmiHeader;
  header.bfSize = header.bfOffBits + stride * static_cast<DWORD>(h);
  bool ok = false;
  HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    ok = WriteFile(out, &header, sizeof header, &written, nullptr) &&
         WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) &&
         WriteFile(out, bits, stride * static_cast<DWORD>(h), &written, nullptr);
    CloseHandle(out);
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", Utf8(file).c_str());
  return ok;
}

struct Session {
  TavrelProcess tavrel;
  HWND main = nullptr;
  HWND Main(int id) const { return Component(main, id); }
  std::string Status() const { return Text(Main(ids::StatusBar)); }
  bool Start(const char* name) {
    if (!tavrel.Start(ProgramPath(), FreshAppData(name))) return false;
    main = tavrel.Window(ids::kMainClass, 30000);
    return main != nullptr;
  }
  void End() {
    PostMessageW(main, WM_CLOSE, 0, 0);
    tavrel.WaitForExit(10000);
  }
};

int Shots(const std::wstring& dir, Peer& peer) {
  auto path = [&dir](const wchar_t* name) { return dir + L"\\" + name + L".bmp"; };
  int failures = 0;
  auto save = [&](HWND w, const wchar_t* name) { failures += SaveWindow(w, path(name)) ? 0 : 1; };

  // The main window at start, then in "Set Receiver To:" mode.
  Session s;
  if (!s.Start("shots")) return 1;
  save(s.main, L"win32-main-start");
  Press(s.Main(ids::RadioButton_SetReceiver));
  WaitUntil([&] { return IsWindowEnabled(s.Main(ids::ComboBox_BaudRate)) != FALSE; }, 5000);
  Choose(s.Main(ids::ComboBox_BaudRate), 7);
  Choose(s.Main(ids::ComboBox_Parity), 2);
  save(s.main, L"win32-main-set");
  Press(s.Main(ids::RadioButton_DetectSettings));

  // Scanning a port with nothing but a line behind it, then stopped.
  peer.NewPty(kSimCom);
  Choose(s.Main(ids::ComboBox_Port), kSimCom - 1);
  Press(s.Main(ids::Button_OK));
  WaitUntil([&] { return s.Status().find("(3 of 54)") != std::string::npos; }, 30000);
  save(s.main, L"win32-main-scanning");
  Press(s.Main(ids::Button_Cancel));
  WaitUntil([&] { return s.Status().rfind("Stopped", 0) == 0; }, 10000);
  save(s.main, L"win32-main-stopped");

  // A port that cannot be opened.
  peer.HangUp(kMissingCom);
  Choose(s.Main(ids::ComboBox_Port), kMissingCom - 1);
  Press(s.Main(ids::Button_OK));
  if (HWND box = s.tavrel.Window(L"#32770", 10000)) {
    save(box, L"win32-warning-open");
    Press(GetDlgItem(box, IDOK));
    WaitUntil([&] { return !IsWindow(box); }, 5000);
  }

  // A receiver found at once by the quick scan: the Results window with SUCCESS.
  peer.StartSim(kSimCom, "9600 none 8 1");
  PostMessageW(s.main, WM_COMMAND, MAKEWPARAM(ids::OptionsQuickScan, 0), 0);
  Choose(s.Main(ids::ComboBox_Port), kSimCom - 1);
  Press(s.Main(ids::Button_OK));
  if (HWND results = s.tavrel.Window(ids::kResultsClass, 30000)) {
    save(results, L"win32-results-success");
    Press(Component(results, ids::Results_Button_Yes));
    WaitUntil([&] { return !IsWindowVisible(results); }, 5000);
  }
  // And one that never answers: FAILED.
  peer.StartSim(kSimCom, "9600 none 8 1 silent");
  Press(s.Main(ids::Button_OK));
  if (HWND results = s.tavrel.Window(ids::kResultsClass, 120000)) {
    save(results, L"win32-results-failed");
    Press(Component(results, ids::Results_Button_Yes));
    WaitUntil([&] { return !IsWindowVisible(results); }, 5000);
  }

  PostMessageW(s.main, WM_COMMAND, MAKEWPARAM(ids::HelpAbout, 0), 0);
  if (HWND about = s.tavrel.Window(ids::kAboutClass, 5000)) save(about, L"win32-about");
  s.End();
  return failures == 0 ? 0 : 1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int Figures(Peer& peer) {
  // Start-up: from CreateProcess to a visible main window, the Wine server already running.
  std::vector<double> startups;
  for (int i = 0; i < 5; ++i) {
    Session s;
    const auto start = std::chrono::steady_clock::now();
    if (!s.Start("figures")) return 1;
    startups.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    s.End();
  }
  std::printf("startup_to_main_window_ms_median %.0f\n", Median(startups));
  std::printf("startup_to_main_window_ms_max %.0f\n",
              *std::max_element(startups.begin(), startups.end()));

  // During a full scan of a port with no receiver: memory and how long a message waits.
  Session s;
  if (!s.Start("figures-scan")) return 1;
  peer.NewPty(kSimCom);
  Choose(s.Main(ids::ComboBox_Port), kSimCom - 1);
  PROCESS_MEMORY_COUNTERS_EX idle{};
  GetProcessMemoryInfo(s.tavrel.Handle(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&idle),
                       sizeof idle);
  Press(s.Main(ids::Button_OK));
  WaitUntil([&] { return s.Status().rfind("Trying", 0) == 0; }, 30000);
  std::vector<double> answers;
  SIZE_T peakWorking = 0;
  SIZE_T peakPrivate = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    double took = 0;
    if (!Answers(s.main, 5000, &took)) took = 5000;
    answers.push_back(took);
    PROCESS_MEMORY_COUNTERS_EX now{};
    GetProcessMemoryInfo(s.tavrel.Handle(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&now),
                         sizeof now);
    peakWorking = std::max(peakWorking, now.WorkingSetSize);
    peakPrivate = std::max(peakPrivate, now.PagefileUsage);
    Sleep(20);
  }
  std::printf("scan_reached %s\n", s.Status().c_str());
  std::printf("idle_working_set_kib %zu\n", static_cast<std::size_t>(idle.WorkingSetSize / 1024));
  std::printf("scanning_working_set_kib_max %zu\n", static_cast<std::size_t>(peakWorking / 1024));
  std::printf("scanning_commit_kib_max %zu\n", static_cast<std::size_t>(peakPrivate / 1024));
  std::printf("message_answer_ms_median %.2f\n", Median(answers));
  std::printf("message_answer_ms_max %.2f\n", *std::max_element(answers.begin(), answers.end()));
  std::printf("message_answer_samples %zu\n", answers.size());
  Press(s.Main(ids::Button_Cancel));
  WaitUntil([&] { return s.Status().rfind("Stopped", 0) == 0; }, 10000);
  s.End();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Peer peer;
  if (!peer.Connected()) {
    std::fprintf(stderr, "tavrel-window-tool: no peer (%s)\n", peer.Error().c_str());
    return 2;
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "shots" && argc == 3) return Shots(Wide(argv[2]), peer);
  if (command == "figures") return Figures(peer);
  std::fprintf(stderr, "usage: tavrel-window-tool shots DIR | figures\n");
  return 2;
}
