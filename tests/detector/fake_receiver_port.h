// A ReceiverPort that records every call, skips the waits, and plays a receiver whose answers
// a test decides per poll. Answers are raw bytes as they would arrive on the wire; they go
// through the link's real decoder and OnPacket, so the flag is set exactly as in the program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "detector/receiver_port.h"
#include "detector/run.h"
#include "link/packet_link.h"
#include "link/port_config.h"

struct PortCall {
  enum Kind { Open, Configure, PurgeRx, TxSettle, SendProbe, SendPortConfig, Poll, Wait, Abandon };
  Kind kind;
  int port = 0;
  // Open: baud, data bits, parity, stop bits (the link's order).
  // Configure: baud, parity, data bits, stop bits (the serial library's order).
  // Wait: milliseconds.
  std::vector<int> args;
  tavrel::link::PortConfigRequest request{};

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

// A combination's values as the serial library takes them.
LineValues ValuesOf(const tavrel::detector::LineSettings& settings);

// What the receiver sees when the detector polls.
struct PollContext {
  LineValues line;           // the PC port's settings, last opened or configured
  int probesSinceConfigure;  // probes sent since the last Configure (1-based at the first poll)
  bool afterPortConfig;      // a port configuration packet has been sent
  int totalProbes;
  std::int64_t msSinceConfigure;  // on the fake's clock
};

// Frames of the wire format, for building answers.
std::vector<std::uint8_t> Frame(std::uint8_t id, const std::vector<std::uint8_t>& body);
std::vector<std::uint8_t> ProbeReplyFrame(std::size_t bodyLength = tavrel::link::kProbeReplyLength,
                                          std::uint8_t id = tavrel::link::kProbeReplyId);

// A byte leaving the PC, with the settings it left at and when its last bit went.
struct SentByte {
  std::uint8_t byte;
  LineValues line;
  std::int64_t goneAtMs;
};

// Milliseconds of `characters` characters at these settings (10 bits a character at None 8 1).
double WireMs(const LineValues& line, int characters);

// Whether a UART at `receiver` reads cleanly what one at `sender` sends: the same baud rate and
// parity (a UART checks only the first stop bit, so the stop bits may differ).
bool ReadsCleanly(const LineValues& sender, const LineValues& receiver);

// A receiver at the far end of the fake's wire, played on the fake's clock. It hears each frame
// that leaves the PC at settings it reads, answers each probe it hears with a reply that takes
// its own wire time (one reply after the other), and takes a configuration packet it hears as
// its new settings once the packet is in. Its reply reaches the PC's ring as it comes off the
// wire; a receive purge drops what came before it.
struct WireReceiver {
  LineValues at;
  // Who reads whom cleanly, both ways (ReadsCleanly unless set).
  std::function<bool(const LineValues& sender, const LineValues& receiver)> reads;
  // Whether it takes a frame sent at `pc` for one (`reads` unless set): a UART that passes on
  // bytes with errors hears probes at another parity, and answers where it is read spoiled.
  std::function<bool(const LineValues& pc, const LineValues& receiver)> hears;
  // From a probe's last bit to its reply's first.
  double answerDelayMs = 1;
  // Further delay of the n-th reply (1-based): a stalled receiver, or a machine that stalls the
  // threads in between. Replies after a delayed one wait for it.
  std::function<double(int reply)> stallMs;
  bool takesPortConfig = true;
  // Bytes are read as they were sent, whatever the PC's settings when they arrive: a network
  // server's UART read them at the settings before a switch and hands them on late.
  bool readAtSendingSettings = false;
};

// The fake keeps a clock of its own: Wait advances it, nothing sleeps. Bytes leave the PC one
// after another at the line's pace, as a UART sends them, so the detector's waits for the wire
// can be checked against what a line would really do.
class FakeReceiverPort : public tavrel::detector::ReceiverPort {
 public:
  bool openResult = true;
  tavrel::serial::SerialFailure openFailure{tavrel::serial::SerialFailureKind::Busy, 16,
                                            "Device or resource busy", "/dev/x"};
  // The port counts as lost from this many polls on (0: never).
  int lostAfterPolls = 0;
  tavrel::serial::SerialFailure lostFailure{tavrel::serial::SerialFailureKind::Gone, 5,
                                            "Input/output error", "/dev/x"};
  int rxLatencyMs = 10;
  // Called at each Wait, before the clock moves (e.g. to cancel at a chosen moment).
  std::function<void(std::int64_t nowMs)> onWait;
  // Bytes that reach the PC's receive ring by the poll described; empty for none.
  std::function<std::vector<std::uint8_t>(const PollContext&)> answer;
  // Which of those bytes arrived with a line error (1), by their position in the answer; none
  // when unset or shorter than the answer.
  std::function<std::vector<std::uint8_t>(const PollContext&)> answerErrors;
  // Called at each Configure, before it is recorded.
  std::function<void()> onConfigure;
  // Whether the PC's port takes the settings of a Configure (all when unset). A refused one
  // leaves the port at its previous settings, and LastFailure says why.
  std::function<bool(const LineValues&)> acceptsSettings;
  tavrel::serial::SerialFailure refusedFailure{tavrel::serial::SerialFailureKind::Unsupported, 22,
                                               "Invalid argument", "/dev/x"};
  // Output stays queued and never leaves, as on a port held by flow control.
  bool holdOutput = false;
  // A receiver at the far end that answers what reaches it on the wire; none when unset (then
  // only `answer` plays one).
  std::optional<WireReceiver> receiver;

  std::vector<PortCall> calls;

  void BindReceiverFound(std::uint8_t* flag) override;
  std::uint8_t* BoundReceiverFound() override;
  bool OpenLink(tavrel::serial::PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                std::uint8_t parity, std::uint8_t stopBits) override;
  bool Configure(tavrel::serial::PortNumber port, std::int32_t baudRate, std::int32_t parity,
                 std::int32_t dataBits, std::int32_t stopBits) override;
  bool PurgeRx(tavrel::serial::PortNumber port) override;
  void TxSettle(tavrel::serial::PortNumber port) override;
  void SendProbe() override;
  void SendPortConfig(const tavrel::link::PortConfigRequest& request) override;
  void Poll() override;
  std::uint32_t SpoiledReplies() override { return link_.SpoiledReplies; }
  bool Wait(int milliseconds, const tavrel::detector::CancelToken* cancel) override;
  std::int64_t NowMs() override { return nowMs_; }
  std::int32_t TxPendingMs(tavrel::serial::PortNumber port) override;
  std::int32_t TxIdleMs(tavrel::serial::PortNumber port) override;
  std::int32_t RxIdleMs(tavrel::serial::PortNumber port) override;
  std::int32_t RxLatencyMs(tavrel::serial::PortNumber port) override;
  bool Lost(tavrel::serial::PortNumber port) override;
  tavrel::serial::SerialFailure LastFailure(tavrel::serial::PortNumber port) override;
  void Abandon(tavrel::serial::PortNumber port) override;

  int Count(PortCall::Kind kind) const;
  std::vector<PortCall> Only(PortCall::Kind kind) const;
  // The PC port's settings at each probe, in order (as last opened or configured).
  std::vector<LineValues> ProbedLines() const;
  // Every byte that left, in order.
  const std::vector<SentByte>& Sent() const { return sent_; }
  // Configures made while bytes were still on their way out (each a fault of the caller).
  int configuresWhileSending = 0;
  // The fake's own link record, as a live port has one.
  tavrel::link::PacketLink* Link() { return &link_; }
  // The wire receiver's settings now, and the replies it has sent so far.
  LineValues ReceiverSettings() const;
  int RepliesSent() const { return repliesSent_; }

 private:
  // Puts a frame on the wire after what is queued; returns when its last bit has gone.
  double Queue(const std::vector<std::uint8_t>& frame);
  // What the wire receiver makes of a frame that leaves at line_ and ends at endMs.
  void ReceiverHears(const std::vector<std::uint8_t>& frame, double endMs);
  // The PC's settings in force at a moment, and the wire receiver's.
  LineValues PcLineAt(double ms) const;
  LineValues ReceiverAt(double ms) const;
  // A cut of the received stream at now: what came before is dropped, part-read frames too.
  void CutReceived();
  bool Reads(const LineValues& sender, const LineValues& receiver) const;

  struct Incoming {
    std::uint8_t byte;
    double arrivesMs;
    LineValues sentAt;
  };

  // Decoder state survives from poll to poll as in the real link, and across reopens.
  tavrel::link::PacketLink link_{};
  LineValues line_{};
  int probesSinceConfigure_ = 0;
  int totalProbes_ = 0;
  bool afterPortConfig_ = false;
  int polls_ = 0;
  std::int64_t nowMs_ = 0;
  double txWireEndMs_ = 0;
  std::int64_t lastRxMs_ = 0;
  std::int64_t configuredAtMs_ = 0;
  std::vector<SentByte> sent_;
  bool refused_ = false;  // the last Configure was refused
  int heldBytes_ = 0;
  std::vector<std::pair<double, LineValues>> pcLines_;        // from when, which settings
  std::vector<std::pair<double, LineValues>> receiverLines_;  // likewise, the wire receiver's
  std::vector<Incoming> incoming_;                            // on their way to the PC's ring
  double receiverTxFreeMs_ = 0;
  int repliesSent_ = 0;
};
