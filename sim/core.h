// The simulator's engine, shared by its two ways in: both wires, both UARTs, the receiver's
// packet handling, the PC's queues and the event log. Internal to sim/.
//
// Everything runs on the line's own clock (nanoseconds since start). AdvanceTo(now) plays the
// line forward: the PC's queued bytes go onto the wire as their turn comes, the receiver's UART
// samples them, complete frames are handled (a reply is queued for the moment after the
// probe's last stop bit, a configuration switches the settings at the moment its last byte
// arrived), the replies go onto the other wire and the PC's UART samples them. Events are
// stamped with the line time at which they happened, however late AdvanceTo runs, so a
// late wake-up of the simulator's thread shifts no timing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sim/line_model.h"
#include "sim/receiver.h"
#include "sim/simulator.h"

namespace tavrel::sim {

class EventLog {
 public:
  EventLog(std::function<void(const std::string&)> sink, bool keep)
      : sink_(std::move(sink)), keep_(keep) {}
  void Add(Event event);  // completes event.text with the timestamp
  std::vector<Event> All() const;
  std::vector<Event> Of(EventKind kind) const;
  std::size_t Count(EventKind kind) const;
  bool WaitFor(EventKind kind, std::size_t count, std::chrono::milliseconds timeout) const;
  void Clear();

 private:
  std::size_t CountLocked(EventKind kind) const;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::function<void(const std::string&)> sink_;
  const bool keep_;
};

struct Core {
  explicit Core(const Options& options, bool pcFullyVisible);

  using Clock = std::chrono::steady_clock;

  // Line time now.
  Nanos Now() const;
  // Plays the line forward to `now` (never backwards). Caller holds mu.
  void AdvanceTo(Nanos now);
  // True while something is on its way (the thread then wakes often).
  bool Busy(Nanos now) const;
  // Switches the receiver's settings at line time t. Caller holds mu.
  void SwitchTo(const LineSettings& next, Nanos t, const char* why);
  // Sets the faults at line time now. Caller holds mu.
  void SetFaults(const Faults& faults, Nanos now);
  // The PC's settings change at `now` (after AdvanceTo(now)).
  void SetPcSettings(const LineSettings& settings);
  // The PC's UART puts its line into (or out of) the break state at `now`.
  void SetPcBreak(bool on, Nanos now);
  // When the PC's transmitter is free for its next byte.
  Nanos PcTxFreeAt() const { return pcTx_.FreeAt(); }
  // The PC's end opened / closed at `now`.
  void PcOpened(Nanos now);
  void PcClosed(Nanos now);
  bool Dead() const { return hungUp || stopped; }
  Event MakeEvent(EventKind kind, Nanos t) const;

  mutable std::mutex mu;
  std::condition_variable wake;  // the simulator's thread waits here
  bool kick = false;             // set with wake: the PC handed over bytes
  EventLog log;
  const Clock::time_point epoch;

  const bool dropErroredBytes;
  const bool logCleanBursts;
  const bool pcFullyVisible;  // false over a pty: parity and data bits are assumed
  LineSettings receiver;
  LineSettings pc;
  Faults faults;
  Nanos hangUpAt = 0;  // 0: never
  bool hungUp = false;
  bool stopped = false;
  bool pcOpen = false;

  struct Queued {
    std::uint8_t byte;
    Nanos at;  // not on the wire before this
  };
  // The PC's output queue, bytes not yet started on the wire.
  std::deque<Queued> pcOut;
  std::size_t pcOutCapacity = 4096;
  // Bytes the PC's UART delivered and the PC has not read yet, each with whether it arrived
  // with a parity or framing error (or in a break).
  struct Delivered {
    std::uint8_t byte;
    bool errored;
  };
  std::deque<Delivered> pcIn;
  std::size_t pcInCapacity = 4096;
  bool overflowLogged = false;

 private:
  struct Burst {
    bool active = false;
    std::vector<std::uint8_t> sent;
    std::vector<std::uint8_t> received;
    int errors = 0;
    LineSettings tx;
    LineSettings rx;
    Nanos lastActivity = 0;
  };
  void Step(Nanos until);
  void EmitPcTx(Nanos until);
  void ReceiveAtReceiver(Nanos until);
  void EmitReceiverTx(Nanos until);
  void ReceiveAtPc(Nanos until);
  void OnFrame(Nanos t);
  void NoteSent(Burst& burst, std::uint8_t byte, Nanos end, const LineSettings& tx,
                const LineSettings& rx);
  void NoteReceived(Burst& burst, const ReceivedChar& c);
  void FlushBursts(Nanos now, bool force);
  void HangUp(Nanos t);

  Wire toReceiver_;
  Wire toPc_;
  UartTransmitter pcTx_{&toReceiver_};
  UartTransmitter receiverTx_{&toPc_};
  UartReceiver receiverUart_;
  UartReceiver pcUart_;
  std::deque<Queued> replyOut_;
  FrameDecoder decoder_;
  std::mt19937 noise_;
  Nanos floodFrom_ = 0;
  std::size_t repliesSinceFaults_ = 0;  // the index into faults.replyStalls of the next reply
  Nanos lastAdvance_ = 0;
  Burst toReceiverBurst_;
  Burst toPcBurst_;
};

}  // namespace tavrel::sim
