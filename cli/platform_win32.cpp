// tavrel-cli on Windows: the console's Ctrl+C, the system's own COM ports.
#include <windows.h>

#include <csignal>

#include "cli/platform.h"
#include "detector/run.h"

namespace cli {

const bool kDeviceOptionAvailable = false;

bool StderrIsTerminal() {
  // A console only: a pipe or a file (as under a script) gets no progress line.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StderrTakesCursorMoves() {
  // Consoles take ANSI escapes only once asked to (Windows 10 and later); older ones refuse.
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) == 0) return false;
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  return (mode & kVirtualTerminal) != 0 || SetConsoleMode(console, mode | kVirtualTerminal) != 0;
}

namespace {

// The console calls its handler on a thread of its own, with no context to hand over, so the
// watch in force is reached through this pointer. Cancel is safe to call from that thread.
InterruptWatch* gWatch = nullptr;
CancelToken* gToken = nullptr;

}  // namespace

struct InterruptWatch::Impl {
  static BOOL WINAPI OnConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    if (gWatch == nullptr || gToken == nullptr) return FALSE;
    int expected = 0;
    gWatch->signal_.compare_exchange_strong(expected, SIGINT);
    gToken->Cancel();
    return TRUE;
  }
};

InterruptWatch::InterruptWatch(CancelToken& token) : impl_(std::make_unique<Impl>()) {
  gWatch = this;
  gToken = &token;
  SetConsoleCtrlHandler(&Impl::OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(&Impl::OnConsoleEvent, FALSE);
  gWatch = nullptr;
  gToken = nullptr;
}

bool SystemHasPort(int number) {
  // The DOS device names list the COM ports without opening them (and so disturbing a line).
  const std::string name = "COM" + std::to_string(number);
  char target[1024];
  return QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
}

}  // namespace cli
