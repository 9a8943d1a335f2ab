// Test fixtures for the serial library: pseudo-terminals offered as COM ports through a private
// port folder, with the test holding the master side (the far end of the line).
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_config_dir.h"
#include "tests/support/wait_until.h"

namespace serial_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The private port folder and polling, shared with the other test folders.
using test_support::PortFolder;
using test_support::WaitUntil;

// One pseudo-terminal; the test holds the master.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& slave() const { return slave_; }
  int master() const { return master_; }

  // Closes the master: the line hangs up under whoever has the slave open.
  void Hangup();

  void Write(const std::vector<std::uint8_t>& bytes) const;
  void Write(const std::string& text) const;

  // Reads until `count` bytes have come or the deadline passes.
  std::vector<std::uint8_t> Read(std::size_t count, milliseconds deadline) const;
  // Reads what arrives within `window` (nothing waited for beyond it).
  std::vector<std::uint8_t> ReadFor(milliseconds window) const;
  // Waits for the first byte; false when none came before the deadline.
  bool WaitReadable(milliseconds deadline) const;

  // The slave's settings as the master sees them (baud rate and stop bits pass through).
  termios Settings() const;

 private:
  int master_ = -1;
  std::string slave_;
};

// All bytes the port's receive ring hands out now.
std::vector<std::uint8_t> TakeAll(std::uint8_t port);

// Collects bytes from the port's ring until `count` have come or the deadline passes.
std::vector<std::uint8_t> Collect(std::uint8_t port, std::size_t count,
                                  milliseconds deadline = milliseconds(5000));

// CPU time used by the whole process so far.
std::chrono::microseconds ProcessCpuTime();

// Threads of this process.
int ThreadCount();

// Threads of this process once any runtime helper thread that the first thread creation brings
// along (ThreadSanitizer has one) exists: the base against which the ports' threads are counted.
int ThreadBaseline();

std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed = 1);

inline long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

}  // namespace serial_test
