/*
 * Polls against the steady clock, unaffected by wall-clock changes.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace test_support {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Checked before the deadline, so a zero deadline still calls done once.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace test_support
