// The wire between two UARTs, bit by bit.
//
// A transmitter turns each byte into its waveform at its own settings: a start bit (low), the
// data bits least significant first, the parity bit if any, then the stop bits (high); the idle
// line is high. A receiver samples that waveform at its own settings, as UART hardware does:
// it waits for a falling edge, takes the middle of each bit from there, checks parity, and
// checks only the first stop bit (low there: framing error). After a character it hunts for
// the next falling edge from the middle of that stop bit; after a break (every sample low) it
// first waits for the line to go high again. Bytes with parity or framing errors are
// delivered with their error flags; a break delivers 0x00.
//
// Time is in nanoseconds on the line's own clock. Every call is pure bookkeeping: nothing
// here sleeps or reads a clock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/simulator.h"

namespace tavrel::sim {

using Nanos = std::int64_t;

// Bits in one character at these settings: start, data, parity, stop.
int CharBits(const LineSettings& settings);

// Nanoseconds that one character takes on the wire.
Nanos CharTime(const LineSettings& settings);

// The line level of one direction over time. Idle (and before the first change) is high.
class Wire {
 public:
  bool LevelAt(Nanos t) const;
  // Time of the first change to low at or after `from`; nullopt when there is none so far.
  std::optional<Nanos> NextFall(Nanos from) const;
  // First time at or after `from` at which the line is high; nullopt when it is still low.
  std::optional<Nanos> NextHigh(Nanos from) const;
  // The line takes `level` from t on. t must not precede the last change.
  void Set(Nanos t, bool level);
  // Drops every change after t (a break cutting a character short).
  void CutAfter(Nanos t);
  // Forgets changes that no sample at or after t can need.
  void ForgetBefore(Nanos t);
  // Time of the last change, or 0 when there is none.
  Nanos LastChange() const;
  std::size_t ChangeCount() const { return changes_.size(); }

 private:
  struct Change {
    Nanos time;
    bool level;
  };
  bool levelBeforeChanges_ = true;
  std::deque<Change> changes_;
};

class UartTransmitter {
 public:
  explicit UartTransmitter(Wire* wire) : wire_(wire) {}
  // Puts one character on the wire from `start` (which must not precede FreeAt()) and returns
  // the time its last stop bit ends.
  Nanos Send(std::uint8_t byte, Nanos start, const LineSettings& settings);
  // When the line is free for the next character.
  Nanos FreeAt() const { return freeAt_; }
  // Break on: the line goes low at t, cutting short a character in progress. Off: high at t.
  void SetBreak(bool on, Nanos t);
  bool InBreak() const { return inBreak_; }

 private:
  Wire* wire_;
  Nanos freeAt_ = 0;
  bool inBreak_ = false;
};

struct ReceivedChar {
  std::uint8_t value = 0;
  bool parityError = false;
  bool framingError = false;  // the first stop bit was sampled low
  bool breakSeen = false;     // every sample low; value is 0
  Nanos start = 0;            // the falling edge taken as its start bit
  Nanos end = 0;              // the middle of its first stop bit, when it is delivered
  bool HasError() const { return parityError || framingError; }
};

class UartReceiver {
 public:
  // The next character whose first stop bit is sampled at or before `until`, sampled at
  // `settings`; nullopt when none is complete yet. Only samples up to `until` are taken, so
  // changes added to the wire later, after `until`, are seen by a later call.
  std::optional<ReceivedChar> Next(const Wire& wire, Nanos until, const LineSettings& settings);
  // Starts afresh from t, as a receiver just switched on.
  void Reset(Nanos t);
  // No edge before this time can start a character any more.
  Nanos HuntFrom() const { return huntFrom_; }

 private:
  Nanos huntFrom_ = 0;
  bool waitForHigh_ = false;
};

// Sends `bytes` from time 0 at `tx` (back to back, or `gap` nanoseconds of idle line between
// characters) and returns what a receiver at `rx` delivers.
std::vector<ReceivedChar> PassThrough(const std::vector<std::uint8_t>& bytes,
                                      const LineSettings& tx, const LineSettings& rx,
                                      Nanos gap = 0);

}  // namespace tavrel::sim
