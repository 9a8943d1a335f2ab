/*
 * Drives one detector run at a time on a worker thread and sends its observer calls back through
 * post_, each tagged with the generation of the run that made it. Start bumps the generation and
 * launches the thread, which posts Finish when RunOnePort returns. Reports and Finish check
 * generation and running_ on the window's thread, so Stop's increment silences whatever is still
 * queued.
 */
#include "present/run_worker.h"

#include <utility>

#include "present/run_one_port.h"

namespace tavrel::present {

using namespace tavrel::detector;

RunWorker::RunWorker(Detector& detector, Post post, Reports reports)
    : detector_(detector), post_(std::move(post)), reports_(std::move(reports)) {}

RunWorker::~RunWorker() { Stop(); }

void RunWorker::Start(const PortRunRequest& request) {
  if (running_) return;
  // A worker whose finish was already delivered has ended, or is about to.
  if (worker_.joinable()) worker_.join();
  cancel_.Reset();
  ++generation_;
  running_ = true;
  const std::uint64_t generation = generation_;
  worker_ = std::thread([this, request, generation] {
    // The worker itself is passed as the observer, so OnScanStarted and the other On calls below
    // run on this thread.
    const Outcome outcome = RunOnePort(detector_, request, this, &cancel_).outcome;
    post_([this, generation, outcome] { Finish(generation, outcome); });
  });
}

void RunWorker::Cancel() {
  if (running_) cancel_.Cancel();
}

void RunWorker::Stop() {
  if (!worker_.joinable()) return;
  cancel_.Cancel();
  worker_.join();
  running_ = false;
  // Whatever the run posted and is still queued belongs to an old run now.
  ++generation_;
}

void RunWorker::PostReport(std::function<void()> report) {
  const std::uint64_t generation = generation_;
  post_([this, generation, report = std::move(report)] {
    if (generation == generation_ && running_) report();
  });
}

void RunWorker::OnScanStarted() {
  PostReport([this] {
    if (reports_.scanStarted) reports_.scanStarted();
  });
}

void RunWorker::OnCombination(const LineSettings& settings, int number) {
  PostReport([this, settings, number] {
    if (reports_.combination) reports_.combination(settings, number);
  });
}

void RunWorker::OnSetStep(SetStep step, const LineSettings& settings) {
  PostReport([this, step, settings] {
    if (reports_.setStep) reports_.setStep(step, settings);
  });
}

void RunWorker::Finish(std::uint64_t generation, const Outcome& outcome) {
  if (generation != generation_ || !running_) return;
  // Finish is the thread's last post, so this join waits only for the thread to return.
  worker_.join();
  running_ = false;
  if (reports_.finished) reports_.finished(outcome);
}

}  // namespace tavrel::present
