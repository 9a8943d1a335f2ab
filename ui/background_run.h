// Runs the detector on a worker thread, one run at a time, so that the windows' event loop keeps
// turning during a scan. What the run reports reaches the thread that owns this object as
// signals, in the order the run reported it; the worker touches no widget.
#pragma once

#include <QObject>
#include <cstdint>
#include <thread>

#include "detector/detector.h"
#include "detector/run.h"
#include "present/run_one_port.h"

class BackgroundRun : public QObject, private PortRunObserver {
  Q_OBJECT

 public:
  explicit BackgroundRun(Detector& detector, QObject* parent = nullptr);
  // Stops a run that is still going (see Stop).
  ~BackgroundRun() override;

  // True from Start until the finished signal has been emitted (or Stop has returned).
  bool Running() const { return running_; }

  // Starts a run of the request (RunOnePort, on the detector) on a new worker thread. Does
  // nothing while a run is going.
  void Start(const PortRunRequest& request);

  // Asks the run to stop and returns at once; the run ends soon after (finished, with
  // OutcomeKind::Cancelled unless it had already ended otherwise).
  void Cancel();

  // Cancels and waits for the worker to end. No signal of that run is emitted after this.
  void Stop();

 signals:
  void scanStarted();
  void combination(const LineSettings& settings, int number);
  void setStep(SetStep step, const LineSettings& settings);
  void finished(const Outcome& outcome);

 private:
  // RunObserver, called on the worker thread: each posts its report to this object's thread.
  void OnScanStarted() override;
  void OnCombination(const LineSettings& settings, int number) override;
  void OnSetStep(SetStep step, const LineSettings& settings) override;

  // Calls report on this object's thread, unless the run it belongs to is no longer current.
  template <typename Report>
  void Post(Report report);

  void Finish(std::uint64_t generation, const Outcome& outcome);

  Detector& detector_;
  CancelToken cancel_;
  std::thread worker_;
  bool running_ = false;
  // Counts runs; a report carries its run's number, so one that arrives after Stop (or after
  // the next Start) is dropped. Written on this object's thread only, read by the worker only
  // while it runs, which Start and Stop order with the thread's start and join.
  std::uint64_t generation_ = 0;
};
