// Runs the detector on a worker thread, one run at a time, so that a window's message loop keeps
// turning during a scan. What the run reports reaches the window's own thread through the post
// function the front end gives (Qt: a queued call; Win32: PostMessage), in the order the run
// reported it; the worker touches no window. Reports of a run that is no longer current (after
// Stop, or the next Start) are dropped on arrival.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "detector/detector.h"
#include "detector/run.h"
#include "present/run_one_port.h"

namespace tavrel::present {

class RunWorker : private PortRunObserver {
 public:
  // Runs a task on the window's thread later; called from the worker thread. A task that
  // cannot be delivered (the window is gone) may be dropped.
  using Post = std::function<void(std::function<void()>)>;

  // What the window is told, on its own thread.
  struct Reports {
    std::function<void()> scanStarted;
    std::function<void(const detector::LineSettings& settings, int number)> combination;
    std::function<void(detector::SetStep step, const detector::LineSettings& settings)> setStep;
    std::function<void(const detector::Outcome& outcome)> finished;
  };

  RunWorker(detector::Detector& detector, Post post, Reports reports);
  // Stops a run that is still going (see Stop).
  ~RunWorker() override;
  RunWorker(const RunWorker&) = delete;
  RunWorker& operator=(const RunWorker&) = delete;

  // True from Start until finished has been called (or Stop has returned).
  bool Running() const { return running_; }

  // Starts a run of the request on a new worker thread. Does nothing while a run is going.
  void Start(const PortRunRequest& request);

  // Asks the run to stop and returns at once; the run ends soon after (finished, with
  // OutcomeKind::Cancelled unless it had already ended otherwise).
  void Cancel();

  // Cancels and waits for the worker to end. Nothing of that run is reported after this.
  void Stop();

 private:
  // PortRunObserver, called on the worker thread: each posts its report to the window's thread.
  void OnScanStarted() override;
  void OnCombination(const detector::LineSettings& settings, int number) override;
  void OnSetStep(detector::SetStep step, const detector::LineSettings& settings) override;

  // Posts report, to be run unless its run is no longer current when it arrives.
  void PostReport(std::function<void()> report);
  void Finish(std::uint64_t generation, const detector::Outcome& outcome);

  detector::Detector& detector_;
  Post post_;
  Reports reports_;
  detector::CancelToken cancel_;
  std::thread worker_;
  bool running_ = false;
  // Counts runs; a report carries its run's number, so one that arrives after Stop (or after
  // the next Start) is dropped. Written on the window's thread only, read by the worker only
  // while it runs, which Start and Stop order with the thread's start and join.
  std::uint64_t generation_ = 0;
};

}  // namespace tavrel::present
