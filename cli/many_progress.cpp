/*
 * Shows one line per port on a terminal and redraws them all in place while several runs go on at
 * once. Each run's thread reports through its own PortObserver, and the caller marks a run's start
 * and end with Began and Ended; all of them change the shared lines under one mutex. A ticker
 * thread takes that same mutex every 250 ms to draw a frame, so it never draws a half-changed
 * line. Finish sets stop_, wipes the drawn lines and joins the ticker, so later output starts
 * where the lines began. When disabled, no ticker runs, the observers handed out are null and
 * nothing is written.
 */
#include "cli/many_progress.h"

#include <algorithm>

#include "cli/many_ports.h"
#include "serial/serial.h"

namespace cli {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// A line that reached the terminal's last column would wrap, and the cursor would no longer go
// back up by one row per port.
constexpr std::size_t kMaxLineWidth = 79;

}  // namespace

// Each observer holds only its line's index and locks the display's mutex on every call, so the
// runs' threads and the ticker share the lines safely.
class ManyProgressDisplay::PortObserver final : public RunObserver {
 public:
  PortObserver(ManyProgressDisplay& display, std::size_t index)
      : display_(display), index_(index) {}

  void OnScanStarted() override {
    std::lock_guard<std::mutex> guard(display_.mutex_);
    Line& line = display_.lines_[index_];
    // The wait for a late reply grows with the port's input latency; it is known once open.
    line.latencyMs = std::max(0, SerialRxLatencyMs(line.port));
    line.state = State::Scanning;
    line.stepStart = Clock::now();
  }
  void OnCombination(const LineSettings& /*settings*/, int number) override {
    std::lock_guard<std::mutex> guard(display_.mutex_);
    Line& line = display_.lines_[index_];
    line.position.combination = number;
    line.stepStart = Clock::now();
  }
  void OnSetStep(SetStep step, const LineSettings& settings) override {
    std::lock_guard<std::mutex> guard(display_.mutex_);
    Line& line = display_.lines_[index_];
    // The step clock restarts only at the first set step, so the time shown covers the whole
    // setting phase, not each step of it.
    if (!line.position.setting) line.stepStart = Clock::now();
    line.position.setting = true;
    line.position.step = step;
    line.position.chosen = settings;
  }

 private:
  ManyProgressDisplay& display_;
  std::size_t index_;
};

// requests must hold at least as many entries as names. The first frame is drawn before the ticker
// starts, so the lines appear at once.
ManyProgressDisplay::ManyProgressDisplay(std::FILE* out, bool enabled,
                                         const std::vector<std::string>& names,
                                         const std::vector<RunRequest>& requests)
    : out_(out), enabled_(enabled) {
  lines_.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    lines_[i].name = names[i];
    lines_[i].port = requests[i].port;
    lines_[i].position.setRequested = !requests[i].detectOnly;
    lines_[i].position.chosen = requests[i].chosen;
    lines_[i].position.plan = requests[i].plan;
    observers_.push_back(std::make_unique<PortObserver>(*this, i));
  }
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    DrawLocked();
  }
  ticker_ = std::thread([this] { Tick(); });
}

ManyProgressDisplay::~ManyProgressDisplay() { Finish(); }

// Null when disabled, so the runs then report progress to no one.
RunObserver* ManyProgressDisplay::Observer(std::size_t i) {
  return enabled_ ? observers_[i].get() : nullptr;
}

void ManyProgressDisplay::Began(std::size_t i) {
  std::lock_guard<std::mutex> guard(mutex_);
  lines_[i].state = State::Opening;
}

void ManyProgressDisplay::Ended(std::size_t i, const RunReport& report) {
  std::lock_guard<std::mutex> guard(mutex_);
  lines_[i].state = State::Ended;
  lines_[i].ended = PortLine(report);
}

// stop_ makes a second call, such as the destructor's after an explicit Finish, return before it
// wipes or joins again.
void ManyProgressDisplay::Finish() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) return;
    stop_ = true;
    if (drawn_) {
      // Back to the first line, and wipe from there to the end of the screen.
      std::fprintf(out_, "\x1b[%zuA\r\x1b[J", lines_.size());
      std::fflush(out_);
    }
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

std::string ManyProgressDisplay::TextLocked(const Line& line) const {
  std::string text;
  switch (line.state) {
    case State::Waiting:
      text = line.name + ": waiting for a free run";
      break;
    case State::Opening:
      text = line.name + ": opening";
      break;
    case State::Scanning: {
      RunPosition now = line.position;
      now.elapsedInStepMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - line.stepStart)
              .count();
      text = line.name + ": " + ProgressLine(now, TimeLeftBoundMs(now, line.latencyMs));
      break;
    }
    case State::Ended:
      text = line.ended;
      break;
  }
  // Cut to 79 bytes so that no line wraps; a 90-byte line loses its last 11.
  if (text.size() > kMaxLineWidth) text.resize(kMaxLineWidth);
  return text;
}

void ManyProgressDisplay::DrawLocked() {
  // After Finish has wiped the lines, a late tick must not draw them again.
  if (stop_) return;
  std::string frame;
  // From the second drawing on, go back up over the lines drawn before.
  if (drawn_) frame += "\x1b[" + std::to_string(lines_.size()) + "A";
  for (const Line& line : lines_) frame += "\r" + TextLocked(line) + "\x1b[K\n";
  std::fputs(frame.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
}

void ManyProgressDisplay::Tick() {
  std::unique_lock<std::mutex> guard(mutex_);
  while (!stop_) {
    // The wait ends early when Finish notifies, and DrawLocked then draws nothing because stop_ is
    // set.
    wake_.wait_for(guard, kRedrawEvery, [this] { return stop_; });
    DrawLocked();
  }
}

}  // namespace cli
