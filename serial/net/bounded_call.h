// Runs a call that may block for as long as it likes (a host-name lookup has no time-out of its
// own) on a thread of its own, and waits for it only so long. Portable; no OS header.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tavrel::serial::net {

// How often a wait for the call asks giveUp.
inline constexpr std::chrono::milliseconds kGiveUpPollInterval{20};

// The call's result, or nothing when it did not finish within `bound` or giveUp (when given)
// said to stop waiting. A result that comes too late is handed to `discard` on the call's own
// thread, since nobody waits for it any more. With runHere (a call known not to block) it runs
// on the caller's thread, as it does when no thread can be had.
template <class Result>
std::optional<Result> CallWithBound(std::function<Result()> call, std::chrono::milliseconds bound,
                                    std::function<void(Result&)> discard, bool runHere,
                                    const std::function<bool()>& giveUp = {}) {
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
  const auto until = std::chrono::steady_clock::now() + bound;
  std::unique_lock<std::mutex> guard(shared->mutex);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto slice =
        giveUp ? std::min<std::chrono::steady_clock::duration>(until - now, kGiveUpPollInterval)
               : until - now;
    if (shared->finished.wait_for(guard, slice, [&shared] { return shared->result.has_value(); })) {
      return std::move(shared->result);
    }
    bool stop = std::chrono::steady_clock::now() >= until;
    if (!stop && giveUp) {
      guard.unlock();  // giveUp is the caller's code: not under the call's lock
      stop = giveUp();
      guard.lock();
    }
    if (stop) {
      if (shared->result.has_value()) return std::move(shared->result);
      shared->abandoned = true;
      return std::nullopt;
    }
  }
}

}  // namespace tavrel::serial::net
