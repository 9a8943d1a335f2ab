/*
 * Models a serial line bit by bit, as pure bookkeeping in line-clock nanoseconds. A Wire stores
 * only the moments its level changes. A UartTransmitter writes each character's waveform onto its
 * Wire and tracks when it is free for the next one. A UartReceiver samples a Wire to rebuild
 * characters with their error flags, remembering where to hunt next so that repeated calls with a
 * growing `until` resume where the last left off. PassThrough chains one transmitter and one
 * receiver over a fresh wire.
 */
#include "sim/line_model.h"

#include <algorithm>
#include <bit>

namespace tavrel::sim {
namespace {

constexpr Nanos kSecond = 1'000'000'000;

// Start of bit k of a character whose start bit begins at `start`.
Nanos BitEdge(Nanos start, int k, std::int32_t baud) { return start + k * kSecond / baud; }

// Middle of bit k.
Nanos BitMiddle(Nanos start, int k, std::int32_t baud) {
  // Halving kSecond first keeps the arithmetic integral; at 9600 baud the middle of bit 0 falls
  // 500000000/9600 = 52083 ns after the start edge.
  return start + (2 * k + 1) * (kSecond / 2) / baud;
}

// Returns the parity bit to transmit. The mask counts only the low dataBits bits, so with 5 data
// bits the top three bits of the byte are ignored. Example: 0x07 at 8 bits has three ones, so Odd
// sends 0 and Even sends 1.
bool ParityBit(std::uint8_t data, int dataBits, Parity parity) {
  const unsigned mask = (1u << dataBits) - 1u;
  const bool oddOnes = (std::popcount(static_cast<unsigned>(data) & mask) & 1) != 0;
  switch (parity) {
    case Parity::Odd:
      return !oddOnes;  // the bit makes the count of ones odd
    case Parity::Even:
      return oddOnes;
    case Parity::Mark:
      return true;
    case Parity::Space:
    case Parity::None:
      break;
  }
  // Space, and None if reached, give a low bit.
  return false;
}

}  // namespace

int CharBits(const LineSettings& settings) {
  // For example, 8N1 gives 1+8+0+1 = 10 bits and 7E2 gives 1+7+1+2 = 11.
  return 1 + settings.dataBits + (settings.parity == Parity::None ? 0 : 1) + settings.stopBits;
}

Nanos CharTime(const LineSettings& settings) {
  // Multiplying before dividing keeps precision: 10 bits at 9600 baud is 10e9/9600 = 1041666 ns.
  return CharBits(settings) * kSecond / settings.baudRate;
}

bool Wire::LevelAt(Nanos t) const {
  // upper_bound finds the first change strictly after t, so a change exactly at t already applies.
  auto it = std::upper_bound(changes_.begin(), changes_.end(), t,
                             [](Nanos time, const Change& c) { return time < c.time; });
  // With no change at or before t, the level is the one carried over by ForgetBefore, which starts
  // out high.
  if (it == changes_.begin()) return levelBeforeChanges_;
  return std::prev(it)->level;
}

std::optional<Nanos> Wire::NextFall(Nanos from) const {
  // lower_bound makes a change exactly at `from` count as a fall.
  auto it = std::lower_bound(changes_.begin(), changes_.end(), from,
                             [](const Change& c, Nanos time) { return c.time < time; });
  for (; it != changes_.end(); ++it) {
    if (!it->level) return it->time;
  }
  return std::nullopt;
}

std::optional<Nanos> Wire::NextHigh(Nanos from) const {
  // A line already high at `from` needs no search.
  if (LevelAt(from)) return from;
  auto it = std::upper_bound(changes_.begin(), changes_.end(), from,
                             [](Nanos time, const Change& c) { return time < c.time; });
  for (; it != changes_.end(); ++it) {
    if (it->level) return it->time;
  }
  return std::nullopt;
}

void Wire::Set(Nanos t, bool level) {
  if (!changes_.empty() && changes_.back().time >= t) {
    // A change at the very same moment replaces the one recorded there.
    changes_.back().level = level;
    // If the overwritten change now matches the level before it, it is no change at all and is
    // removed, so the list holds only real transitions.
    const bool before =
        changes_.size() > 1 ? changes_[changes_.size() - 2].level : levelBeforeChanges_;
    if (before == level) changes_.pop_back();
    return;
  }
  const bool current = changes_.empty() ? levelBeforeChanges_ : changes_.back().level;
  // A run of equal bits records nothing, so a character has one entry per level change rather than
  // one per bit.
  if (current != level) changes_.push_back({t, level});
}

// A change exactly at t is kept.
void Wire::CutAfter(Nanos t) {
  while (!changes_.empty() && changes_.back().time > t) changes_.pop_back();
}

void Wire::ForgetBefore(Nanos t) {
  // Keep the last change at or before t: it gives the level from there on.
  while (changes_.size() > 1 && changes_[1].time <= t) {
    levelBeforeChanges_ = changes_.front().level;
    changes_.pop_front();
  }
}

Nanos Wire::LastChange() const { return changes_.empty() ? 0 : changes_.back().time; }

Nanos UartTransmitter::Send(std::uint8_t byte, Nanos start, const LineSettings& settings) {
  // Clamping to freeAt_ keeps characters from overlapping even when the caller asks for an earlier
  // start.
  start = std::max(start, freeAt_);
  const std::int32_t baud = settings.baudRate;
  int k = 0;
  // k walks the bit positions: start bit 0, data bits 1 to dataBits, then parity, then the stop
  // position.
  wire_->Set(BitEdge(start, k++, baud), false);  // start bit
  for (int i = 0; i < settings.dataBits; ++i) {
    wire_->Set(BitEdge(start, k++, baud), ((byte >> i) & 1) != 0);
  }
  if (settings.parity != Parity::None) {
    wire_->Set(BitEdge(start, k++, baud), ParityBit(byte, settings.dataBits, settings.parity));
  }
  wire_->Set(BitEdge(start, k, baud), true);  // stop bits
  freeAt_ = BitEdge(start, CharBits(settings), baud);
  return freeAt_;
}

void UartTransmitter::SetBreak(bool on, Nanos t) {
  // A repeated on or off is ignored, so the wire and freeAt_ are not touched twice.
  if (on == inBreak_) return;
  inBreak_ = on;
  if (on) {
    // Dropping changes after t cuts off the rest of a character already written ahead; going low
    // no earlier than the last kept change respects Set's ordering rule.
    wire_->CutAfter(t);
    wire_->Set(std::max(t, wire_->LastChange()), false);
    freeAt_ = t;
  } else {
    // The line goes high no earlier than the last change, and freeAt_ never moves backwards.
    t = std::max(t, wire_->LastChange());
    wire_->Set(t, true);
    freeAt_ = std::max(freeAt_, t);
  }
}

std::optional<ReceivedChar> UartReceiver::Next(const Wire& wire, Nanos until,
                                               const LineSettings& settings) {
  const std::int32_t baud = settings.baudRate;
  const bool hasParity = settings.parity != Parity::None;
  // For 8N1 this is 9; at 9600 baud the stop sample is 19*500000000/9600 = 989583 ns after the
  // edge.
  const int stopIndex = 1 + settings.dataBits + (hasParity ? 1 : 0);
  for (;;) {
    if (waitForHigh_) {
      auto high = wire.NextHigh(huntFrom_);
      // After a break, hunting resumes only once the line is high again; if that moment is beyond
      // `until`, the state is kept for a later call.
      if (!high || *high > until) return std::nullopt;
      huntFrom_ = *high;
      waitForHigh_ = false;
    }
    auto edge = wire.NextFall(huntFrom_);
    if (!edge || *edge > until) return std::nullopt;
    const Nanos start = *edge;
    const Nanos stopSample = BitMiddle(start, stopIndex, baud);
    // huntFrom_ stays at or before this edge, so a later call with a larger `until` finds the same
    // edge again and completes the character.
    if (stopSample > until) return std::nullopt;

    const Nanos startSample = BitMiddle(start, 0, baud);
    // The start bit must still be low at its middle; otherwise hunting restarts from that sample.
    if (wire.LevelAt(startSample)) {
      // A glitch shorter than half a bit: not a start bit.
      huntFrom_ = startSample;
      continue;
    }
    ReceivedChar c;
    c.start = start;
    c.end = stopSample;
    // anyHigh tells a break (no high sample among data and parity) apart from a plain framing
    // error.
    bool anyHigh = false;
    int ones = 0;
    for (int i = 0; i < settings.dataBits; ++i) {
      if (wire.LevelAt(BitMiddle(start, 1 + i, baud))) {
        c.value = static_cast<std::uint8_t>(c.value | (1u << i));
        anyHigh = true;
        ++ones;
      }
    }
    if (hasParity) {
      const bool bit = wire.LevelAt(BitMiddle(start, 1 + settings.dataBits, baud));
      anyHigh = anyHigh || bit;
      bool expected = false;
      switch (settings.parity) {
        case Parity::Odd:
          // Odd parity expects a 1 when the data has an even number of ones: 0x03 has two, so a 1
          // is expected.
          expected = (ones & 1) == 0;
          break;
        case Parity::Even:
          expected = (ones & 1) != 0;
          break;
        case Parity::Mark:
          expected = true;
          break;
        case Parity::Space:
        case Parity::None:
          break;
      }
      c.parityError = bit != expected;
    }
    const bool stop = wire.LevelAt(stopSample);
    c.framingError = !stop;
    // A break is a framing error with all samples low; its value is forced to 0 whatever the data
    // bits were.
    c.breakSeen = !stop && !anyHigh;
    if (c.breakSeen) {
      c.value = 0;
      waitForHigh_ = true;
    }
    // The next character may start with any falling edge after the middle of this stop bit.
    huntFrom_ = stopSample;
    return c;
  }
}

void UartReceiver::Reset(Nanos t) {
  // Edges before t are never taken as start bits, and any pending wait after a break is dropped.
  huntFrom_ = t;
  waitForHigh_ = false;
}

std::vector<ReceivedChar> PassThrough(const std::vector<std::uint8_t>& bytes,
                                      const LineSettings& tx, const LineSettings& rx, Nanos gap) {
  Wire wire;
  UartTransmitter transmitter(&wire);
  UartReceiver receiver;
  Nanos t = 0;
  // Each byte starts `gap` nanoseconds after the previous one's last stop bit ends.
  for (std::uint8_t b : bytes) t = transmitter.Send(b, t, tx) + gap;
  // Long enough for a receiver at any rate to finish whatever it has started.
  const Nanos until = t + 2 * CharTime(rx);
  std::vector<ReceivedChar> out;
  while (auto c = receiver.Next(wire, until, rx)) out.push_back(*c);
  return out;
}

}  // namespace tavrel::sim
