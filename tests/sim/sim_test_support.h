// Shared by the simulator's tests that drive the PC side through the serial library and the
// real packet link: probing like the scan does, and waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "link/packet_link.h"
#include "sim/simulator.h"
#include "tests/support/wait_until.h"

namespace simtest {

// Shared with the other test folders.
using test_support::WaitUntil;

// The tests' link record: each test drives one port through it.
extern tavrel::link::PacketLink ReceiverLink;

// Binds a fresh ReceiverFound flag to ReceiverLink for the test's lifetime.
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
bool OpenLink(std::uint8_t port, const tavrel::sim::LineSettings& pc);

// Sends a probe, waits 100 ms and polls, over and over, until the flag is set or `timeout`
// has passed. True when it was set.
bool ProbeUntilFound(FoundFlag& flag, std::chrono::milliseconds timeout);

// Polls the link every 50 ms for `duration` (handing replies to the link's handler).
void PollFor(std::chrono::milliseconds duration);

// Sends a probe and polls for 100 ms, over and over, until the simulator has logged `count`
// events of `kind` or `timeout` has passed.
void ProbeUntilEvents(const tavrel::sim::Simulator& simulator, tavrel::sim::EventKind kind,
                      std::size_t count, std::chrono::milliseconds timeout);

// Options for a receiver at the settings.
tavrel::sim::Options At(const tavrel::sim::LineSettings& settings);

// For test names: "9600_None_8_1".
std::string Name(const tavrel::sim::LineSettings& settings);

}  // namespace simtest
