// A blocking call waited for only so long: its answer in time, nothing when late, and a late
// answer handed back to be freed rather than lost.
#include "serial/net/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tavrel::serial::net;

namespace {

using namespace std::chrono_literals;
using tavrel::serial::net::CallWithBound;

TEST(CallWithBound, GivesTheAnswerThatComesInTime) {
  for (const bool runHere : {false, true}) {
    const std::optional<int> answer =
        CallWithBound<int>([] { return 42; }, 2000ms, [](int&) { FAIL() << "not late"; }, runHere);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 42);
  }
}

TEST(CallWithBound, GivesUpOnALateCallAndHandsItsAnswerBackWhenItComes) {
  auto discarded = std::make_shared<std::atomic<int>>(0);
  const auto started = std::chrono::steady_clock::now();
  const std::optional<int> answer = CallWithBound<int>(
      [] {
        std::this_thread::sleep_for(1500ms);
        return 7;
      },
      50ms, [discarded](int& late) { discarded->store(late); }, false);
  EXPECT_FALSE(answer.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms) << "waited for the late call";
  for (int i = 0; i < 400 && discarded->load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(discarded->load(), 7);
}

// A caller that gives up (Ctrl+C during a name lookup) is let go within a poll or two, long before
// the bound; the answer that comes later is still handed back to be freed.
TEST(CallWithBound, LetsTheCallerGoWhenItGivesUp) {
  auto discarded = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> givenUp{false};
  std::thread caller([&givenUp] {
    std::this_thread::sleep_for(100ms);
    givenUp.store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  const std::optional<int> answer = CallWithBound<int>(
      [] {
        std::this_thread::sleep_for(1500ms);
        return 9;
      },
      5000ms, [discarded](int& late) { discarded->store(late); }, false,
      [&givenUp] { return givenUp.load(); });
  caller.join();
  EXPECT_FALSE(answer.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
  for (int i = 0; i < 400 && discarded->load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(discarded->load(), 9);
}

}  // namespace
