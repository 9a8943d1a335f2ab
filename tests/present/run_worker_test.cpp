// The worker that runs the detector for a window: its reports arrive through the window's post
// function, in order, and nothing of a run arrives once the window has stopped it. The receiver
// is played by FakeReceiverPort, whose waits take no time.
#include "present/run_worker.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "fake_receiver_port.h"

using namespace tavrel::detector;
using namespace tavrel::present;

namespace {

// The window's message queue: the worker posts, the test's thread (the window's) runs.
class MessageQueue {
 public:
  void Post(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Runs what is queued, one task at a time, as a message loop would.
  void Drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

class RunWorkerTest : public ::testing::Test {
 protected:
  RunWorkerTest()
      : worker_(
            detector_, [this](std::function<void()> task) { queue_.Post(std::move(task)); },
            RunWorker::Reports{
                [this] { reports_.push_back("scan"); },
                [this](const LineSettings&, int number) {
                  reports_.push_back("combination " + std::to_string(number));
                },
                [this](SetStep, const LineSettings&) { reports_.push_back("set step"); },
                [this](const Outcome& outcome) {
                  reports_.push_back("finished");
                  outcome_ = outcome;
                }}) {
    // The receiver answers at the third combination of the full scan (110 Odd 8 1).
    port_.answer = [](const PollContext& c) {
      return c.line.baud == 110 && c.line.parity == 1 && c.line.stopBits == 1
                 ? ProbeReplyFrame()
                 : std::vector<std::uint8_t>{};
    };
  }

  // Runs the window's loop until the run has finished.
  void RunLoopUntilFinished() {
    while (worker_.Running()) queue_.Drain();
  }

  FakeReceiverPort port_;
  Detector detector_{port_};
  MessageQueue queue_;
  std::vector<std::string> reports_;
  Outcome outcome_;
  RunWorker worker_;
};

TEST_F(RunWorkerTest, ReportsReachTheWindowsThreadInTheOrderOfTheRun) {
  PortRunRequest request;
  request.port = 1;
  worker_.Start(request);
  EXPECT_TRUE(worker_.Running());
  RunLoopUntilFinished();

  // After the answer at the third, the one before it at that rate is asked again (it stays
  // silent) and the port goes back to the third: those reports come too, in that order.
  const std::vector<std::string> expected{"scan",          "combination 1", "combination 2",
                                          "combination 3", "combination 2", "combination 3",
                                          "finished"};
  EXPECT_EQ(reports_, expected);
  EXPECT_EQ(outcome_.kind, OutcomeKind::Detected);
  EXPECT_EQ(outcome_.found.BaudIndex, 0);
  EXPECT_EQ(outcome_.found.ParityIndex, 1);
  EXPECT_EQ(outcome_.found.StopBitsIndex, 0);

  // A second run on the same worker: the same reports again, then the set's steps.
  reports_.clear();
  request.detectOnly = false;
  request.chosen = {7, 2, 0, 0};
  port_.answer = [](const PollContext& c) {
    return (c.line.baud == 110 && c.line.parity == 1) || c.afterPortConfig
               ? ProbeReplyFrame()
               : std::vector<std::uint8_t>{};
  };
  worker_.Start(request);
  RunLoopUntilFinished();
  ASSERT_GE(reports_.size(), 2u);
  EXPECT_EQ(reports_.back(), "finished");
  EXPECT_EQ(reports_[reports_.size() - 2], "set step");
  EXPECT_EQ(outcome_.kind, OutcomeKind::SetConfirmed);
}

TEST_F(RunWorkerTest, NothingOfAStoppedRunReachesTheWindow) {
  PortRunRequest request;
  request.port = 1;
  worker_.Start(request);
  // The worker has ended and posted all it had by the time Stop returns; the window's loop
  // only runs after that.
  worker_.Stop();
  EXPECT_FALSE(worker_.Running());
  queue_.Drain();
  EXPECT_TRUE(reports_.empty());
}

TEST_F(RunWorkerTest, CancelEndsTheRunAsCancelled) {
  port_.answer = nullptr;  // nobody answers: the scan would go through all 54
  int waits = 0;
  port_.onWait = [this, &waits](std::int64_t) {
    if (++waits == 3) worker_.Cancel();
  };
  PortRunRequest request;
  request.port = 1;
  worker_.Start(request);
  RunLoopUntilFinished();
  EXPECT_EQ(outcome_.kind, OutcomeKind::Cancelled);
  EXPECT_EQ(reports_.back(), "finished");
}

}  // namespace
