#include "cli/progress_display.h"

#include <algorithm>
#include <string>

namespace cli {

namespace {

// Often enough for a count of seconds to look steady, rarely enough to cost nothing.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

}  // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out, bool enabled, const RunRequest& request)
    : out_(out), enabled_(enabled), port_(request.port) {
  position_.setRequested = !request.detectOnly;
  position_.chosen = request.chosen;
  position_.plan = request.plan;
}

ProgressDisplay::~ProgressDisplay() { Finish(); }

void ProgressDisplay::OnScanStarted() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  // The wait for a late reply grows with the port's input latency; it is known once open.
  latencyMs_ = std::max(0, SerialRxLatencyMs(port_));
  started_ = true;
  stepStart_ = Clock::now();
  ticker_ = std::thread([this] { Tick(); });
}

void ProgressDisplay::OnCombination(const LineSettings& /*settings*/, int number) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  position_.combination = number;
  stepStart_ = Clock::now();
  DrawLocked();
}

void ProgressDisplay::OnSetStep(SetStep step, const LineSettings& settings) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> guard(mutex_);
  if (!position_.setting) stepStart_ = Clock::now();  // the set's bound runs from its start
  position_.setting = true;
  position_.step = step;
  position_.chosen = settings;
  DrawLocked();
}

void ProgressDisplay::Finish() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) return;
    stop_ = true;
    if (shownWidth_ > 0) {
      std::fprintf(out_, "\r%s\r", std::string(shownWidth_, ' ').c_str());
      std::fflush(out_);
      shownWidth_ = 0;
    }
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void ProgressDisplay::DrawLocked() {
  if (stop_ || !started_) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stepStart_);
  RunPosition now = position_;
  now.elapsedInStepMs = elapsed.count();
  std::string line = ProgressLine(now, TimeLeftBoundMs(now, latencyMs_));
  const std::size_t width = line.size();
  // Blank out what is left of a longer line before.
  if (width < shownWidth_) line.append(shownWidth_ - width, ' ');
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
  shownWidth_ = width;
}

void ProgressDisplay::Tick() {
  std::unique_lock<std::mutex> guard(mutex_);
  while (!stop_) {
    wake_.wait_for(guard, kRedrawEvery, [this] { return stop_; });
    DrawLocked();
  }
}

}  // namespace cli
