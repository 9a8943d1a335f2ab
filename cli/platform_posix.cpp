// tavrel-cli on POSIX: signals through a pipe to a watch thread.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <thread>

#include "cli/platform.h"
#include "detector/run.h"

namespace tavrel::cli {

using namespace tavrel::detector;

const bool kDeviceOptionAvailable = true;

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StderrTakesCursorMoves() { return true; }

void IgnoreBrokenPipe() { signal(SIGPIPE, SIG_IGN); }

namespace {

constexpr int kWatchedSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the watch's pipe. A signal handler cannot be handed context, so this one
// descriptor is all it knows; writing to a pipe is safe in a handler.
int gWakeFd = -1;

void OnSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  if (gWakeFd >= 0 && write(gWakeFd, &byte, 1) < 0) {
    // Nothing to do: a full pipe already holds a wake-up.
  }
  errno = saved;
}

}  // namespace

struct InterruptWatch::Impl {
  int fds[2] = {-1, -1};
  struct sigaction previous[std::size(kWatchedSignals)];
  std::thread thread;
};

InterruptWatch::InterruptWatch(CancelToken& token) : impl_(std::make_unique<Impl>()) {
  if (pipe(impl_->fds) != 0) {
    impl_->fds[0] = impl_->fds[1] = -1;
    return;  // Ctrl+C then ends the process as it would anyway.
  }
  for (int fd : impl_->fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(impl_->fds[1], F_SETFL, fcntl(impl_->fds[1], F_GETFL) | O_NONBLOCK);
  gWakeFd = impl_->fds[1];
  const int readFd = impl_->fds[0];
  impl_->thread = std::thread([this, readFd, &token] {
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = read(readFd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || byte == 0) return;  // 0: the watch is ending
      int expected = 0;
      signal_.compare_exchange_strong(expected, byte);
      token.Cancel();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    sigaction(kWatchedSignals[i], &action, &impl_->previous[i]);
  }
}

InterruptWatch::~InterruptWatch() {
  if (impl_->fds[1] < 0) return;
  for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    sigaction(kWatchedSignals[i], &impl_->previous[i], nullptr);
  }
  const unsigned char end = 0;
  while (write(impl_->fds[1], &end, 1) < 0 && errno == EINTR) {
  }
  impl_->thread.join();
  gWakeFd = -1;
  close(impl_->fds[0]);
  close(impl_->fds[1]);
}

}  // namespace tavrel::cli
