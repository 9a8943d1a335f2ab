// tavrel-cli on Windows: the console's Ctrl+C and its cursor moves.
#include <windows.h>

#include <csignal>

#include "cli/interrupt_slot.h"
#include "cli/platform.h"
#include "detector/run.h"

namespace tavrel::cli {

using namespace tavrel::detector;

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

void IgnoreBrokenPipe() {
  // Windows has no SIGPIPE: a write to a pipe whose reader has gone fails by itself.
}

namespace {

// The console calls its handler on a thread of its own, with no context to hand over, so the
// watch in force is reached through this slot. The watch's destructor unregisters it there and
// so waits for a handler that is using it.
InterruptSlot gSlot;

}  // namespace

struct InterruptWatch::Impl {
  CancelToken* token = nullptr;

  // On the console's thread, under the slot's lock: the watch is alive.
  static void Deliver(void* context, int signal) {
    auto* watch = static_cast<InterruptWatch*>(context);
    int expected = 0;
    watch->signal_.compare_exchange_strong(expected, signal);
    watch->impl_->token->Cancel();
  }

  static BOOL WINAPI OnConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    // No watch: the console's default handling (ending the process) goes on.
    return gSlot.Notify(SIGINT) ? TRUE : FALSE;
  }
};

InterruptWatch::InterruptWatch(CancelToken& token) : impl_(std::make_unique<Impl>()) {
  impl_->token = &token;
  gSlot.Register(&Impl::Deliver, this);
  SetConsoleCtrlHandler(&Impl::OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(&Impl::OnConsoleEvent, FALSE);
  // A handler already running may still be about to use this watch: wait for it.
  gSlot.Unregister(this);
}

}  // namespace tavrel::cli
