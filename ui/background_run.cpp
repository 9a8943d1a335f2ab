/*
 * Runs RunOnePort on a worker thread, with this object as its observer and cancel_ as its stop
 * signal. Each observer callback and the final outcome is queued back to this object's thread and
 * tagged with the run's generation, so reports from a stopped or replaced run are dropped. Finish
 * joins the worker and then emits finished.
 */
#include "ui/background_run.h"

#include <QMetaObject>
#include <utility>

BackgroundRun::BackgroundRun(Detector& detector, QObject* parent)
    : QObject(parent), detector_(detector) {}

BackgroundRun::~BackgroundRun() { Stop(); }

void BackgroundRun::Start(const PortRunRequest& request) {
  // A Start during a run is ignored and its request is dropped.
  if (running_) return;
  // A worker whose finish was already delivered has ended, or is about to.
  if (worker_.joinable()) worker_.join();
  // Clears a cancel left over from the previous run before the new worker can see it.
  cancel_.Reset();
  ++generation_;
  running_ = true;
  const std::uint64_t generation = generation_;
  // The request is copied into the thread, so the caller's object may go away.
  worker_ = std::thread([this, request, generation] {
    const Outcome outcome = RunOnePort(detector_, request, this, &cancel_).outcome;
    // Queued behind the run's earlier posts from this thread, so finished follows every report the
    // run made.
    QMetaObject::invokeMethod(
        this, [this, generation, outcome] { Finish(generation, outcome); }, Qt::QueuedConnection);
  });
}

void BackgroundRun::Cancel() {
  if (running_) cancel_.Cancel();
}

void BackgroundRun::Stop() {
  if (!worker_.joinable()) return;
  cancel_.Cancel();
  worker_.join();
  running_ = false;
  // Whatever the run posted and is still queued belongs to an old run now.
  ++generation_;
}

template <typename Report>
void BackgroundRun::Post(Report report) {
  const std::uint64_t generation = generation_;
  QMetaObject::invokeMethod(
      this,
      [this, generation, report = std::move(report)] {
        // Dropped if Stop or a later Start changed the generation, or if the run has already
        // finished.
        if (generation == generation_ && running_) report();
      },
      Qt::QueuedConnection);
}

void BackgroundRun::OnScanStarted() {
  Post([this] { emit scanStarted(); });
}

void BackgroundRun::OnCombination(const LineSettings& settings, int number) {
  Post([this, settings, number] { emit combination(settings, number); });
}

void BackgroundRun::OnSetStep(SetStep step, const LineSettings& settings) {
  Post([this, step, settings] { emit setStep(step, settings); });
}

void BackgroundRun::Finish(std::uint64_t generation, const Outcome& outcome) {
  // A finish from a stopped run is ignored; Stop has already joined its worker.
  if (generation != generation_ || !running_) return;
  worker_.join();
  // Cleared before the emit, so a handler of finished can call Start straight away.
  running_ = false;
  emit finished(outcome);
}
