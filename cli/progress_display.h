// Follows a run on standard error when it is a terminal: one line, redrawn in place as the scan
// moves on and, between the scan's steps, a few times a second so the time left counts down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/progress.h"
#include "detector/run.h"
#include "serial/serial.h"

namespace cli {

class ProgressDisplay final : public RunObserver {
 public:
  // Shows nothing when !enabled; `out` is where the line goes (standard error).
  ProgressDisplay(std::FILE* out, bool enabled, const RunRequest& request);
  ~ProgressDisplay() override;  // Finish()
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  void OnScanStarted() override;
  void OnCombination(const LineSettings& settings, int number) override;
  void OnSetStep(SetStep step, const LineSettings& settings) override;

  // Stops the redraws and clears the line, so that what follows starts on a clean line.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  void DrawLocked();
  void Tick();

  std::FILE* out_;
  const bool enabled_;
  const PortNumber port_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool started_ = false;
  RunPosition position_;
  Clock::time_point stepStart_;
  int latencyMs_ = 0;
  std::size_t shownWidth_ = 0;
  std::thread ticker_;
};

}  // namespace cli
