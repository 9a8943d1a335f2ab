// What tavrel-cli asks of the OS beyond the serial library: whether standard error is a
// terminal, a closed pipe as an error rather than a signal, and Ctrl+C turned into a cancel. One
// file per OS (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <atomic>
#include <memory>

namespace tavrel::detector {
class CancelToken;
}  // namespace tavrel::detector

namespace tavrel::cli {

// Whether --device is offered here (POSIX: a device path can stand in for a port).
extern const bool kDeviceOptionAvailable;

bool StderrIsTerminal();

// Whether standard error, a terminal, takes the cursor moves (ANSI escapes) with which several
// progress lines are redrawn in place; on Windows this turns them on for the console.
bool StderrTakesCursorMoves();

// From now on a write to a pipe whose reader has gone fails (and is reported) instead of ending
// the process with SIGPIPE. Nothing to do where no such signal exists.
void IgnoreBrokenPipe();

// While it lives, Ctrl+C (and on POSIX SIGTERM and SIGHUP) cancels `token` instead of ending
// the process, so that the run stops cleanly and closes its port. The OS's handler only wakes a
// thread of this watch; that thread calls Cancel.
class InterruptWatch {
 public:
  explicit InterruptWatch(detector::CancelToken& token);
  ~InterruptWatch();  // puts the previous handling back
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // The signal that cancelled the token (SIGINT's number for Ctrl+C), 0 while none has.
  int StopSignal() const { return signal_.load(); }

  struct Impl;

 private:
  std::atomic<int> signal_{0};
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::cli
