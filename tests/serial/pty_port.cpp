/*
 * Supplies a pseudo-terminal whose master end a test drives as the far end of a serial line, plus
 * helpers that drain a port's receive ring, measure process CPU time and threads, and make
 * repeatable byte patterns. A Pty opens a nonblocking master and keeps the slave's path for the
 * library to open. Write and Read loop over that nonblocking descriptor with short sleeps or
 * polls, so each call ends within its bound. Failing system calls become std::runtime_error
 * carrying the strerror text.
 */
#include "pty_port.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "serial/serial.h"

using namespace tavrel::serial;

namespace serial_test {

namespace {
[[noreturn]] void Fail(const std::string& what) {
  // errno is read while the message is built, so Fail must be called straight after the failing
  // call.
  throw std::runtime_error(what + ": " + std::strerror(errno));
}
}  // namespace

Pty::Pty() {
  // O_NONBLOCK makes read and write return EAGAIN instead of blocking, which the loops below rely
  // on to keep their deadlines.
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0) Fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("grantpt/unlockpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) Fail("ptsname_r");
  slave_ = name;
}

Pty::~Pty() { Hangup(); }

void Pty::Hangup() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void Pty::Write(const std::vector<std::uint8_t>& bytes) const {
  std::size_t done = 0;
  const auto start = Clock::now();
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      Fail("write to pty master");
    } else {
      // While no one reads the slave, a full buffer keeps write at EAGAIN; after 10 s without
      // progress the test fails rather than hangs.
      if (ElapsedMs(start) > 10000) throw std::runtime_error("pty master write stalled");
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
}

void Pty::Write(const std::string& text) const {
  Write(std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool Pty::WaitReadable(milliseconds deadline) const {
  pollfd p{master_, POLLIN, 0};
  const int r = poll(&p, 1, static_cast<int>(deadline.count()));
  return r > 0 && (p.revents & POLLIN) != 0;
}

std::vector<std::uint8_t> Pty::Read(std::size_t count, milliseconds deadline) const {
  std::vector<std::uint8_t> got;
  const auto end = Clock::now() + deadline;
  std::uint8_t buffer[4096];
  while (got.size() < count && Clock::now() < end) {
    const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n > 0) {
      got.insert(got.end(), buffer, buffer + n);
      continue;
    }
    // EAGAIN: nothing yet; EIO: the slave side is not open at the moment.
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    pollfd p{master_, POLLIN, 0};
    // Waiting at most 5 ms lets the loop recheck the deadline often: with 3 ms left it waits 3 ms,
    // and past the deadline it waits 0.
    poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 5)));
    // If poll returns at once, sleeping 2 ms keeps the loop from spinning.
    if (n < 0 && errno == EIO) std::this_thread::sleep_for(milliseconds(2));
  }
  return got;
}

std::vector<std::uint8_t> Pty::ReadFor(milliseconds window) const {
  // size_t(-1) is the largest count, so only the window ends the read.
  return Read(static_cast<std::size_t>(-1), window);
}

termios Pty::Settings() const {
  termios t{};
  if (tcgetattr(master_, &t) != 0) Fail("tcgetattr on master");
  return t;
}

std::vector<std::uint8_t> TakeAll(std::uint8_t port) {
  std::vector<std::uint8_t> got;
  std::uint8_t b;
  while (SerialGetByte(port, &b)) got.push_back(b);
  return got;
}

std::vector<std::uint8_t> Collect(std::uint8_t port, std::size_t count, milliseconds deadline) {
  std::vector<std::uint8_t> got;
  WaitUntil(
      [&] {
        std::uint8_t b;
        while (got.size() < count && SerialGetByte(port, &b)) got.push_back(b);
        return got.size() >= count;
      },
      deadline);
  return got;
}

std::chrono::microseconds ProcessCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::nanoseconds(ts.tv_nsec));
}

int ThreadCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

int ThreadBaseline() {
  // Creating and joining one thread first makes any helper thread that comes with the first thread
  // creation exist before the count is taken.
  std::thread([] {}).join();
  return ThreadCount();
}

std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed) {
  std::vector<std::uint8_t> bytes(count);
  // The same seed always gives the same bytes. Each byte takes bits 16 to 23 of a linear
  // congruential step, because the low bits of such a generator repeat with short periods.
  unsigned x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

}  // namespace serial_test
