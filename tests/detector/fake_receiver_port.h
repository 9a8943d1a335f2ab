// A ReceiverPort that records every call, skips the waits, and plays a receiver whose answers
// a test decides per poll. Answers are raw bytes as they would arrive on the wire; they go
// through the link's real decoder and OnPacket, so the flag is set exactly as in the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "detector/receiver_port.h"
#include "link/packet_link.h"
#include "link/port_config.h"

struct PortCall {
  enum Kind { Open, Configure, PurgeRx, TxSettle, SendProbe, SendPortConfig, Poll, Wait };
  Kind kind;
  int port = 0;
  // Open: baud, data bits, parity, stop bits (the link's order).
  // Configure: baud, parity, data bits, stop bits (the serial library's order).
  // Wait: milliseconds.
  std::vector<int> args;
  PortConfigRequest request{};

  bool operator==(const PortCall& other) const {
    return kind == other.kind && port == other.port && args == other.args;
  }
};

std::string Describe(const PortCall& call);

struct LineValues {
  int baud = 0;
  int parity = 0;
  int dataBits = 0;
  int stopBits = 0;
  bool operator==(const LineValues&) const = default;
};

// What the receiver sees when the detector polls.
struct PollContext {
  LineValues line;           // the PC port's settings, last opened or configured
  int probesSinceConfigure;  // probes sent since the last Configure (1-based at the first poll)
  bool afterPortConfig;      // a port configuration packet has been sent
  int totalProbes;
};

// Frames of the wire format, for building answers.
std::vector<std::uint8_t> Frame(std::uint8_t id, const std::vector<std::uint8_t>& body);
std::vector<std::uint8_t> ProbeReplyFrame(std::size_t bodyLength = kProbeReplyLength,
                                          std::uint8_t id = kProbeReplyId);

class FakeReceiverPort : public ReceiverPort {
 public:
  bool openResult = true;
  // Bytes that reach the PC's receive ring by the poll described; empty for none.
  std::function<std::vector<std::uint8_t>(const PollContext&)> answer;
  // Called at each Configure, before it is recorded.
  std::function<void()> onConfigure;

  std::vector<PortCall> calls;

  bool OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits, std::uint8_t parity,
                std::uint8_t stopBits) override;
  bool Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                 std::int32_t stopBits) override;
  bool PurgeRx(PortNumber port) override;
  void TxSettle(PortNumber port) override;
  void SendProbe() override;
  void SendPortConfig(const PortConfigRequest& request) override;
  void Poll() override;
  void Wait(int milliseconds) override;

  int Count(PortCall::Kind kind) const;
  std::vector<PortCall> Only(PortCall::Kind kind) const;

 private:
  // Decoder state survives from poll to poll as in the real link, and across reopens.
  PacketLink link_{};
  LineValues line_{};
  int probesSinceConfigure_ = 0;
  int totalProbes_ = 0;
  bool afterPortConfig_ = false;
};
