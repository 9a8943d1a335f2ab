/*
 * Runs the PC side of the simulator tests through one shared PacketLink: it opens the link at
 * given line settings, sends probes and polls for replies in timed loops, and builds simulator
 * options and test names from line settings. A FoundFlag lends its own byte to the link as the
 * receiver-found flag for as long as it lives, so ProbeUntilFound can clear it and then watch it.
 * Polling hands each reply to OnPacket.
 */
#include "sim_test_support.h"

#include <thread>

#include "link/packet_link.h"
#include "link/receiver_flag.h"

using namespace tavrel::link;

namespace simtest {

using namespace std::chrono_literals;

PacketLink ReceiverLink{};

FoundFlag::FoundFlag() { BindReceiverFound(&ReceiverLink, &flag_); }
FoundFlag::~FoundFlag() { BindReceiverFound(&ReceiverLink, nullptr); }

bool OpenLink(std::uint8_t port, const tavrel::sim::LineSettings& pc) {
  // The parity enum and the stop-bit count go to the link as plain bytes, so two stop bits are
  // passed as 2.
  return PacketLinkOpen(&ReceiverLink, port, pc.baudRate, pc.dataBits,
                        static_cast<std::uint8_t>(pc.parity),
                        static_cast<std::uint8_t>(pc.stopBits));
}

bool ProbeUntilFound(FoundFlag& flag, std::chrono::milliseconds timeout) {
  flag.Clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    SendProbe(&ReceiverLink);
    std::this_thread::sleep_for(100ms);
    PacketLinkPoll(&ReceiverLink, OnPacket);
    if (flag.Set()) return true;
  }
  return false;
}

void PollFor(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    PacketLinkPoll(&ReceiverLink, OnPacket);
  }
}

void ProbeUntilEvents(const tavrel::sim::Simulator& simulator, tavrel::sim::EventKind kind,
                      std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is checked before each probe, so no probe is sent once enough events are logged. The
  // last round may run up to about 100 ms past the timeout.
  while (simulator.CountEvents(kind) < count && std::chrono::steady_clock::now() < deadline) {
    SendProbe(&ReceiverLink);
    PollFor(100ms);
  }
}

tavrel::sim::Options At(const tavrel::sim::LineSettings& settings) {
  tavrel::sim::Options options;
  options.settings = settings;
  return options;
}

std::string Name(const tavrel::sim::LineSettings& settings) {
  std::string name = tavrel::sim::ToString(settings);
  // Spaces become underscores because gtest names allow only letters, digits and underscores.
  for (char& c : name) c = c == ' ' ? '_' : c;
  return name;
}

}  // namespace simtest
