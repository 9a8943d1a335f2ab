#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Polls `done` every 5 ms until it holds (true) or `deadline` has passed (false).
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));

}  // namespace test_support
