// What tavrel-cli does when standard output cannot be written, and the slot through which the
// Windows console's Ctrl+C handler reaches the watch: pieces without a device, run natively.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/interrupt_slot.h"
#include "cli/output.h"

namespace tavrel::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(CliOutput, AFullDiskIsAFailedWriteWithTheSystemsWords) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  std::string error;
  EXPECT_FALSE(WriteAll(full, "{\"command\":\"detect\"}\n", &error));
  EXPECT_EQ(error, "No space left on device");
  std::fclose(full);
  EXPECT_EQ(OutputFailureLine(error),
            "tavrel-cli: cannot write to standard output: No space left on device\n");
}

TEST(CliOutput, AWritableStreamTakesItAll) {
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  std::string error;
  EXPECT_TRUE(WriteAll(sink, "9600 8 None 1\n", &error));
  EXPECT_TRUE(WriteAll(sink, "", &error)) << "nothing to write is no failure";
  std::rewind(sink);
  char line[32] = {};
  ASSERT_NE(std::fgets(line, sizeof line, sink), nullptr);
  EXPECT_STREQ(line, "9600 8 None 1\n");
  std::fclose(sink);
}

// What a handler notifies reaches the watch registered, and nothing after it has gone.
TEST(InterruptSlotTest, NotifiesTheRegisteredWatchOnly) {
  InterruptSlot slot;
  EXPECT_FALSE(slot.Notify(2)) << "no watch";
  int got = 0;
  const InterruptSlot::Deliver deliver = [](void* context, int signal) {
    *static_cast<int*>(context) = signal;
  };
  slot.Register(deliver, &got);
  EXPECT_TRUE(slot.Notify(2));
  EXPECT_EQ(got, 2);
  int other = 0;
  slot.Unregister(&other);
  EXPECT_TRUE(slot.Notify(15)) << "another context's unregistering leaves this one";
  EXPECT_EQ(got, 15);
  slot.Unregister(&got);
  got = 0;
  EXPECT_FALSE(slot.Notify(2));
  EXPECT_EQ(got, 0);
}

// The handler runs on a thread of its own while the watch is being destroyed: unregistering
// waits until the handler has finished with the watch, so the watch is never used once gone.
TEST(InterruptSlotTest, UnregisterWaitsForAHandlerInFlight) {
  struct Watch {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
  } watch;
  InterruptSlot slot;
  slot.Register(
      [](void* context, int) {
        auto* w = static_cast<Watch*>(context);
        w->entered.store(true);
        while (!w->release.load()) std::this_thread::sleep_for(milliseconds(1));
        w->finished.store(true);
      },
      &watch);
  std::thread handler([&] { slot.Notify(2); });
  while (!watch.entered.load()) std::this_thread::sleep_for(milliseconds(1));

  std::atomic<bool> unregistered{false};
  std::thread destroyer([&] {
    slot.Unregister(&watch);
    unregistered.store(true);
    // From here on the watch may be gone: the handler must be done with it.
    EXPECT_TRUE(watch.finished.load());
  });
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_FALSE(unregistered.load()) << "returned while the handler was still using the watch";
  watch.release.store(true);
  handler.join();
  destroyer.join();
  EXPECT_TRUE(unregistered.load());
  EXPECT_FALSE(slot.Notify(2));
}

}  // namespace
}  // namespace tavrel::cli
