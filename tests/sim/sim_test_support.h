// Shared by the simulator's tests that drive the PC side through the serial library and the
// real packet link: a private config folder, probing like the scan does, and waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/simulator.h"

namespace simtest {

// A temporary XDG_CONFIG_HOME for the test, restored and removed afterwards.
class TempConfigDir {
 public:
  TempConfigDir();
  ~TempConfigDir();
  TempConfigDir(const TempConfigDir&) = delete;
  TempConfigDir& operator=(const TempConfigDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
  bool hadOld_ = false;
};

// Binds a fresh ReceiverFound flag for the test's lifetime.
class FoundFlag {
 public:
  FoundFlag();
  ~FoundFlag();
  bool Set() const { return flag_ != 0; }
  void Clear() { flag_ = 0; }

 private:
  std::uint8_t flag_ = 0;
};

// Opens ReceiverLink on the port at the settings (stop bits as a count).
bool OpenLink(std::uint8_t port, const sim::LineSettings& pc);

// Sends a probe, waits 100 ms and polls, over and over, until the flag is set or `timeout`
// has passed. True when it was set.
bool ProbeUntilFound(FoundFlag& flag, std::chrono::milliseconds timeout);

// Polls the link every 50 ms for `duration` (handing replies to the link's handler).
void PollFor(std::chrono::milliseconds duration);

// Waits until pred() holds; true when it did within the timeout.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Options for a receiver at the settings.
sim::Options At(const sim::LineSettings& settings);

// For test names: "9600_None_8_1".
std::string Name(const sim::LineSettings& settings);

}  // namespace simtest
