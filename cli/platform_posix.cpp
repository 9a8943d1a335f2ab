// tavrel-cli on POSIX: signals through a pipe to a watch thread, the ports folder's links, and
// --device through a private ports folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli/platform.h"
#include "detector/run.h"

namespace cli {

const bool kDeviceOptionAvailable = true;

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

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

bool SystemHasPort(int /*number*/) {
  // The port map looks at every POSIX device itself.
  return false;
}

namespace {

// --device: the process's own $XDG_CONFIG_HOME, a new private folder whose ports folder holds
// the one link comN to the device, so the serial library opens it as COM n like any mapped port.
// The user's own links are neither read nor touched. Removed, and the variable put back, at the
// end of the run.
class PrivatePortsFolder final : public DeviceBinding {
 public:
  ~PrivatePortsFolder() override {
    if (!link_.empty()) unlink(link_.c_str());
    for (const std::string& dir : {root_ + "/tavrel/ports", root_ + "/tavrel", root_}) {
      rmdir(dir.c_str());
    }
    if (!envSet_) return;
    if (hadXdg_) {
      setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }

  bool Make(const std::string& devicePath, int number, std::string* error) {
    std::string device = devicePath;
    if (device[0] != '/') {
      // The link lives elsewhere: a relative path must mean what it meant here.
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) == nullptr) return Fail(error, "cannot read the current folder");
      device = std::string(cwd) + "/" + device;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : "/tmp") + "/tavrel-cli-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return Fail(error, "cannot make " + pattern);
    root_ = pattern;
    for (const std::string& dir : {root_ + "/tavrel", root_ + "/tavrel/ports"}) {
      if (mkdir(dir.c_str(), 0700) != 0) return Fail(error, "cannot make " + dir);
    }
    const std::string link = root_ + "/tavrel/ports/com" + std::to_string(number);
    if (symlink(device.c_str(), link.c_str()) != 0) return Fail(error, "cannot make " + link);
    link_ = link;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    hadXdg_ = xdg != nullptr;
    if (hadXdg_) oldXdg_ = xdg;
    if (setenv("XDG_CONFIG_HOME", root_.c_str(), 1) != 0) {
      return Fail(error, "cannot set XDG_CONFIG_HOME");
    }
    envSet_ = true;
    return true;
  }

 private:
  bool Fail(std::string* error, const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    return false;
  }

  std::string root_;
  std::string link_;
  bool envSet_ = false;
  bool hadXdg_ = false;
  std::string oldXdg_;
};

}  // namespace

std::unique_ptr<DeviceBinding> BindDevice(const std::string& devicePath, int number,
                                          std::string* error) {
  auto binding = std::make_unique<PrivatePortsFolder>();
  if (devicePath.empty() || !binding->Make(devicePath, number, error)) {
    if (devicePath.empty()) *error = "no device path";
    return nullptr;
  }
  return binding;
}

}  // namespace cli
