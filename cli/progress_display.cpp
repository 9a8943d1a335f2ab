#include "cli/progress_display.h"

#include <algorithm>

#include "cli/report.h"
#include "serial/serial.h"

namespace tavrel::cli {

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;

namespace {

// Often enough for a count of seconds to look steady, rarely enough to cost nothing.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// A line that reached the terminal's last column would wrap, and the cursor would no longer go
// back up by one row per port.
constexpr std::size_t kMaxLineWidth = 79;

}  // namespace

class ProgressDisplay::LineObserver final : public PortRunObserver {
 public:
  LineObserver(ProgressDisplay& display, std::size_t index) : display_(display), index_(index) {}

  void OnPlanned(const RunRequest& request) override {
    std::lock_guard<std::mutex> guard(display_.mutex_);
    Line& line = display_.lines_[index_];
    line.port = request.port;
    line.position.setRequested = !request.detectOnly;
    line.position.chosen = request.chosen;
    line.position.plan = request.plan;
  }
  void OnNote(const RunNote& note) override {
    display_.Note(NoteMessage(note, display_.lines_[index_].name));
  }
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
    display_.DrawStepLocked();
  }
  void OnSetStep(SetStep step, const LineSettings& settings) override {
    std::lock_guard<std::mutex> guard(display_.mutex_);
    Line& line = display_.lines_[index_];
    if (!line.position.setting)
      line.stepStart = Clock::now();  // the set's bound runs from its start
    line.position.setting = true;
    line.position.step = step;
    line.position.chosen = settings;
    display_.DrawStepLocked();
  }

 private:
  ProgressDisplay& display_;
  std::size_t index_;
};

ProgressDisplay::ProgressDisplay(std::FILE* out, bool shown, const std::vector<std::string>& names)
    : out_(out), shown_(shown) {
  lines_.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    lines_[i].name = names[i];
    observers_.push_back(std::make_unique<LineObserver>(*this, i));
  }
  if (!shown_) return;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    DrawLocked();
  }
  ticker_ = std::thread([this] { Tick(); });
}

ProgressDisplay::~ProgressDisplay() { Finish(); }

PortRunObserver* ProgressDisplay::Observer(std::size_t i) { return observers_[i].get(); }

void ProgressDisplay::Began(std::size_t i) {
  std::lock_guard<std::mutex> guard(mutex_);
  lines_[i].state = State::Opening;
}

void ProgressDisplay::Ended(std::size_t i, const std::string& result) {
  std::lock_guard<std::mutex> guard(mutex_);
  lines_[i].state = State::Ended;
  lines_[i].ended = result;
}

void ProgressDisplay::Note(const std::string& text) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (text.empty() || !notes_.insert(text).second) return;
  WipeLocked();
  std::fputs(text.c_str(), out_);
  DrawLocked();
  std::fflush(out_);
}

void ProgressDisplay::Finish() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (stop_) return;
    stop_ = true;
    WipeLocked();
    std::fflush(out_);
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

std::string ProgressDisplay::TextLocked(const Line& line) const {
  // One port's line names no port, and shows only the scan and the set.
  const std::string lead = line.name.empty() ? std::string() : line.name + ": ";
  std::string text;
  switch (line.state) {
    case State::Waiting:
      if (!line.name.empty()) text = lead + "waiting for a free run";
      break;
    case State::Opening:
      if (!line.name.empty()) text = lead + "opening";
      break;
    case State::Scanning: {
      RunPosition now = line.position;
      now.elapsedInStepMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - line.stepStart)
              .count();
      text = lead + ProgressLine(now, TimeLeftBoundMs(now, line.latencyMs));
      break;
    }
    case State::Ended:
      if (!line.name.empty()) text = line.ended;
      break;
  }
  if (text.size() > kMaxLineWidth) text.resize(kMaxLineWidth);
  return text;
}

void ProgressDisplay::DrawLocked() {
  if (!shown_ || stop_) return;
  std::string frame;
  if (lines_.size() == 1) {
    // One line is redrawn over itself from its start, blanking what is left of a longer one.
    std::string text = TextLocked(lines_[0]);
    if (text.empty() && drawnWidth_ == 0) return;
    const std::size_t width = text.size();
    if (width < drawnWidth_) text.append(drawnWidth_ - width, ' ');
    frame = "\r" + text;
    drawnWidth_ = width;
  } else {
    // From the second drawing on, go back up over the lines drawn before.
    if (drawnRows_ > 0) frame += "\x1b[" + std::to_string(drawnRows_) + "A";
    for (const Line& line : lines_) frame += "\r" + TextLocked(line) + "\x1b[K\n";
    drawnRows_ = lines_.size();
  }
  std::fputs(frame.c_str(), out_);
  std::fflush(out_);
}

void ProgressDisplay::DrawStepLocked() {
  // One line follows each step at once; several are redrawn together by the ticker alone, so
  // that many runs' steps do not make the terminal flicker.
  if (lines_.size() == 1) DrawLocked();
}

void ProgressDisplay::WipeLocked() {
  if (drawnWidth_ > 0) {
    std::fprintf(out_, "\r%s\r", std::string(drawnWidth_, ' ').c_str());
    drawnWidth_ = 0;
  }
  if (drawnRows_ > 0) {
    // Back to the first line, and wipe from there to the end of the screen.
    std::fprintf(out_, "\x1b[%zuA\r\x1b[J", drawnRows_);
    drawnRows_ = 0;
  }
}

void ProgressDisplay::Tick() {
  std::unique_lock<std::mutex> guard(mutex_);
  while (!stop_) {
    wake_.wait_for(guard, kRedrawEvery, [this] { return stop_; });
    DrawLocked();
  }
}

}  // namespace tavrel::cli
