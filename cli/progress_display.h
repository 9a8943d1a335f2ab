// Follows the runs of tavrel-cli on standard error while they go: a line per port, redrawn in
// place a few times a second, so that the time left counts down (one port's line also at each
// step of its run). A run of one port is a display with one line, which names no port:
//
//   Trying 1200 8 Odd 2   12/54 [####................] at most 38 s left
//
// and several ports have a line each, in port order, the cursor moved back up over them to
// redraw them:
//
//   COM3: Trying 1200 8 Odd 2   12/54 [####................] at most 38 s left
//   COM4: 9600 8 None 1
//   COM5: waiting for a free run
//
// While it lives, everything else for standard error goes through Note, which prints it above
// the lines: a redraw never wipes a note, and no line of progress is left above one. Shown
// only on a terminal; hidden, it draws nothing and Note prints straight through.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "present/run_one_port.h"

namespace tavrel::cli {

class ProgressDisplay {
 public:
  // names: a line per port, in the order shown ("COM3"); one empty name for a run of one port.
  // shown: whether the lines are drawn (on a terminal; several lines need its cursor moves).
  ProgressDisplay(std::FILE* out, bool shown, const std::vector<std::string>& names);
  ~ProgressDisplay();  // Finish()
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // The observer to hand to line i's run; called from that run's thread only. Its notes about
  // the remembered settings go to Note.
  present::PortRunObserver* Observer(std::size_t i);
  // Line i's run has begun (its port is being opened) / has ended: result is its line from
  // now on (several ports; one port's line is cleared instead).
  void Began(std::size_t i);
  void Ended(std::size_t i, const std::string& result);

  // Prints text (whole lines) above the lines, from any thread. A note already printed is not
  // printed again: one about the file of remembered settings would come once per port.
  void Note(const std::string& text);

  // Stops the redraws and wipes the lines, so that what follows starts where they began.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { Waiting, Opening, Scanning, Ended };
  struct Line {
    std::string name;
    serial::PortNumber port = 0;
    State state = State::Waiting;
    present::RunPosition position;
    Clock::time_point stepStart;
    int latencyMs = 0;
    std::string ended;  // the port's result line, once ended
  };
  class LineObserver;

  std::string TextLocked(const Line& line) const;
  void DrawLocked();
  void DrawStepLocked();
  void WipeLocked();
  void Tick();

  std::FILE* out_;
  const bool shown_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  // What is on the screen: the rows drawn (several lines), or the width of the one line.
  std::size_t drawnRows_ = 0;
  std::size_t drawnWidth_ = 0;
  std::vector<Line> lines_;
  std::vector<std::unique_ptr<LineObserver>> observers_;
  std::set<std::string> notes_;
  std::thread ticker_;
};

}  // namespace tavrel::cli
