// Follows a many-port run on standard error when it is a terminal: one line per port, in port
// order ("COM3: Trying 1200 8 Odd 2   12/54 [####....] at most 38 s left"), all redrawn in place
// a few times a second by moving the cursor back up over them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/progress.h"
#include "cli/report.h"
#include "detector/run.h"

namespace cli {

class ManyProgressDisplay {
 public:
  // names: each port's name ("COM3"); requests: each port's run. Shows nothing when !enabled.
  ManyProgressDisplay(std::FILE* out, bool enabled, const std::vector<std::string>& names,
                      const std::vector<RunRequest>& requests);
  ~ManyProgressDisplay();  // Finish()
  ManyProgressDisplay(const ManyProgressDisplay&) = delete;
  ManyProgressDisplay& operator=(const ManyProgressDisplay&) = delete;

  // The observer to hand to port i's run; called from that run's thread only.
  RunObserver* Observer(std::size_t i);
  // Port i's run has begun (its port is being opened) / has ended with this report.
  void Began(std::size_t i);
  void Ended(std::size_t i, const RunReport& report);

  // Stops the redraws and wipes the lines, so that what follows starts where they began.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  enum class State { Waiting, Opening, Scanning, Ended };
  struct Line {
    std::string name;
    PortNumber port = 0;
    State state = State::Waiting;
    RunPosition position;
    Clock::time_point stepStart;
    int latencyMs = 0;
    std::string ended;  // the port's result line, once ended
  };
  class PortObserver;

  std::string TextLocked(const Line& line) const;
  void DrawLocked();
  void Tick();

  std::FILE* out_;
  const bool enabled_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool drawn_ = false;
  std::vector<Line> lines_;
  std::vector<std::unique_ptr<PortObserver>> observers_;
  std::thread ticker_;
};

}  // namespace cli
