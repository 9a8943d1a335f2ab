// Runs a call that may block for as long as it likes (a host-name lookup has no time-out of its
// own) on a thread of its own, and waits for it only so long. Portable; no OS header.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace serial_platform {

// The call's result, or nothing when it did not finish within `bound`. A result that comes too
// late is handed to `discard` on the call's own thread, since nobody waits for it any more.
// With runHere (a call known not to block) it runs on the caller's thread, as it does when no
// thread can be had.
template <class Result>
std::optional<Result> CallWithBound(std::function<Result()> call, std::chrono::milliseconds bound,
                                    std::function<void(Result&)> discard, bool runHere) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    bool abandoned = false;
    std::optional<Result> result;
  };
  auto shared = std::make_shared<Shared>();
  auto run = [shared, call = std::move(call), discard = std::move(discard)] {
    Result result = call();
    std::lock_guard<std::mutex> guard(shared->mutex);
    if (shared->abandoned) {
      discard(result);
      return;
    }
    shared->result = std::move(result);
    shared->finished.notify_all();
  };
  if (runHere) {
    run();
  } else {
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();
    }
  }
  std::unique_lock<std::mutex> guard(shared->mutex);
  if (!shared->finished.wait_for(guard, bound, [&shared] { return shared->result.has_value(); })) {
    shared->abandoned = true;
    return std::nullopt;
  }
  return std::move(shared->result);
}

}  // namespace serial_platform
