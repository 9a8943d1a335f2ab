/*
 * Runs a simulated serial line between a PC and a receiver, in nanoseconds since the Core was
 * made, moved forward by AdvanceTo. Bytes the PC queues in pcOut go through pcTx_ onto the
 * toReceiver_ wire, where receiverUart_ samples them at the receiver's settings and feeds
 * decoder_. A finished frame may queue a reply in replyOut_ or switch the receiver's settings. The
 * receiver's transmitter sends replies or noise onto toPc_, where pcUart_ samples them into pcIn
 * at the PC's settings. Each direction gathers its bytes into a Burst, logged through EventLog as
 * passed or garbled once its wire is quiet.
 */
#include "sim/core.h"

#include <algorithm>
#include <cstdio>

#include "link/packet_link.h"
#include "link/port_config.h"

namespace tavrel::sim {

using namespace tavrel::link;
namespace {

constexpr std::size_t kBurstLimit = 256;  // a longer burst is reported in pieces
constexpr std::size_t kDumpLimit = 24;    // bytes shown in a log line

// E.g. {0x45, 0x01} gives "45 01"; a 30-byte vector shows its first 24 bytes and then " ...". buf
// holds two hex digits and the terminator.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size() && i < kDumpLimit; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  if (bytes.size() > kDumpLimit) out += " ...";
  return out;
}

// E.g. 0x45 gives "0x45".
std::string IdText(std::uint8_t id) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", id);
  return buf;
}

}  // namespace

void EventLog::Add(Event event) {
  char stamp[32];
  // The stamp is seconds with six decimals in at least 11 columns, e.g. 1.5 s gives "   1.500000
  // ". It goes before the text that the sink and the kept event both get.
  std::snprintf(stamp, sizeof stamp, "%11.6f ", event.time);
  event.text = stamp + event.text;
  std::lock_guard<std::mutex> lock(mu_);
  // The sink is called under mu_, so calls to it from different threads never overlap.
  if (sink_) sink_(event.text);
  // Without keep_ the event goes only to the sink. Nothing is stored and WaitFor is not woken, so
  // WaitFor can then succeed only for a count of 0.
  if (!keep_) return;
  events_.push_back(std::move(event));
  changed_.notify_all();
}

std::vector<Event> EventLog::All() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy taken under the lock.
  return events_;
}

std::vector<Event> EventLog::Of(EventKind kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Event> out;
  for (const Event& e : events_) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

// The caller must hold mu_, as Count and WaitFor's predicate both do.
std::size_t EventLog::CountLocked(EventKind kind) const {
  return static_cast<std::size_t>(std::count_if(events_.begin(), events_.end(),
                                                [kind](const Event& e) { return e.kind == kind; }));
}

std::size_t EventLog::Count(EventKind kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  return CountLocked(kind);
}

bool EventLog::WaitFor(EventKind kind, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is checked under mu_ before waiting and after each notify_all from Add. WaitFor
  // returns true once count events of that kind are kept, false on timeout.
  return changed_.wait_for(lock, timeout, [&] { return CountLocked(kind) >= count; });
}

void EventLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Clearing does not notify, so a waiter sees the smaller count only at its next wake.
  events_.clear();
}

Core::Core(const Options& options, bool fullyVisible)
    : log(options.logSink, options.keepEvents),
      epoch(Clock::now()),
      dropErroredBytes(options.dropErroredBytes),
      logCleanBursts(options.logCleanBursts),
      pcFullyVisible(fullyVisible),
      receiver(options.settings),
      pc(),
      noise_(options.noiseSeed) {
  // Without full visibility the PC side takes the receiver's parity and data bits; SwitchTo keeps
  // the two in step afterwards.
  if (!pcFullyVisible) {
    pc.parity = receiver.parity;
    pc.dataBits = receiver.dataBits;
  }
}

Nanos Core::Now() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
}

Event Core::MakeEvent(EventKind kind, Nanos t) const {
  Event e;
  e.time = static_cast<double>(t) / 1e9;
  e.kind = kind;
  // Both settings are those at the moment the event is made, whatever its time t.
  e.pc = pc;
  e.receiver = receiver;
  return e;
}

void Core::AdvanceTo(Nanos now) {
  if (Dead()) return;
  // Time never moves back: an earlier now is treated as lastAdvance_.
  now = std::max(now, lastAdvance_);
  // The line is stepped only up to the hang-up, not to now. E.g. with lastAdvance_ 2.0 s, hangUpAt
  // 2.5 s and now 3.0 s, it steps to 2.5 s and hangs up there. If hangUpAt is already behind
  // lastAdvance_, lastAdvance_ is used.
  if (hangUpAt > 0 && now >= hangUpAt) {
    Step(std::max(hangUpAt, lastAdvance_));
    HangUp(std::max(hangUpAt, lastAdvance_));
    return;
  }
  Step(now);
}

void Core::Step(Nanos until) {
  // The PC's bytes are put on the wire before the receiver samples it. A reply the receiver
  // decides on in this step is sent, and sampled by the PC, in the same step.
  EmitPcTx(until);
  ReceiveAtReceiver(until);
  EmitReceiverTx(until);
  ReceiveAtPc(until);
  FlushBursts(until, false);
  // Wire history from before the point each UART hunts from is no longer needed, so it is dropped.
  toReceiver_.ForgetBefore(receiverUart_.HuntFrom());
  toPc_.ForgetBefore(pcUart_.HuntFrom());
  lastAdvance_ = until;
}

bool Core::Busy(Nanos now) const {
  // Busy while a byte is queued, a transmitter is still sending or holds a break, noise is on, or
  // a burst still waits to be logged.
  return !pcOut.empty() || pcTx_.FreeAt() > now || pcTx_.InBreak() || !replyOut_.empty() ||
         receiverTx_.FreeAt() > now || faults.flood || toReceiverBurst_.active || toPcBurst_.active;
}

void Core::EmitPcTx(Nanos until) {
  // A break holds back every queued byte until it ends.
  while (!pcOut.empty() && !pcTx_.InBreak()) {
    // Never behind what the far UART has already sampled: a byte handed over late goes out
    // late, it does not rewrite the past.
    const Nanos start = std::max({pcTx_.FreeAt(), pcOut.front().at, receiverUart_.HuntFrom()});
    // A byte not yet due stays at the front of pcOut for a later step.
    if (start > until) return;
    const std::uint8_t byte = pcOut.front().byte;
    pcOut.pop_front();
    const Nanos end = pcTx_.Send(byte, start, pc);
    NoteSent(toReceiverBurst_, byte, end, pc, receiver);
  }
}

void Core::ReceiveAtReceiver(Nanos until) {
  while (auto c = receiverUart_.Next(toReceiver_, until, receiver)) {
    NoteReceived(toReceiverBurst_, *c);
    if (c->breakSeen) {
      Event e = MakeEvent(EventKind::BreakSeen, c->end);
      e.toReceiver = true;
      e.text = "break seen by the receiver";
      log.Add(std::move(e));
    }
    if (dropErroredBytes && c->HasError()) {
      // Firmware that checks the error flags knows a byte is missing: the frame is lost.
      decoder_.Reset();
      continue;
    }
    // Feed returns true when a frame is complete, and the frame is timed at the end of its last
    // character.
    if (decoder_.Feed(c->value)) OnFrame(c->end);
    if (Dead()) return;
  }
}

void Core::OnFrame(Nanos t) {
  const std::uint8_t id = decoder_.Id();
  const std::vector<std::uint8_t>& body = decoder_.Body();
  {
    Event e = MakeEvent(EventKind::FrameSeen, t);
    e.packetId = id;
    e.bytes = body;
    e.text = "frame seen: ID " + IdText(id) + ", " + std::to_string(body.size()) +
             " body bytes; PC " + ToString(pc) + ", receiver " + ToString(receiver);
    log.Add(std::move(e));
  }
  if (id == kProbeId) {
    // A probe that has a body is not answered, and nothing is answered while flooding.
    if (!body.empty() || faults.flood) return;
    const std::vector<std::uint8_t> packet = ReplyPacket(faults.reply);
    // An empty packet means the current reply fault gives no reply.
    if (packet.empty()) return;
    // The reply is due kReplyTurnaround after the frame, plus the stall at this reply's position
    // since SetFaults. With stalls {200 ms}, the first reply waits 200 ms more and later ones
    // none.
    Nanos at = t + std::chrono::duration_cast<std::chrono::nanoseconds>(kReplyTurnaround).count();
    if (repliesSinceFaults_ < faults.replyStalls.size()) {
      at += std::chrono::duration_cast<std::chrono::nanoseconds>(
                faults.replyStalls[repliesSinceFaults_])
                .count();
    }
    ++repliesSinceFaults_;
    // All framed bytes share one due time, and EmitReceiverTx sends them back to back from then
    // on.
    for (std::uint8_t b : Frame(packet)) replyOut_.push_back({b, at});
    // The event is stamped at the reply's due time, which can be later than the frame's event.
    Event e = MakeEvent(EventKind::ReplySent, at);
    e.packetId = packet[0];
    e.bytes.assign(packet.begin() + 1, packet.end());
    e.text = "reply sent: ID " + IdText(packet[0]) + ", " + std::to_string(packet.size() - 1) +
             " body bytes at " + ToString(receiver);
    log.Add(std::move(e));
  } else if (id == kPortConfigId) {
    LineSettings next = receiver;
    // An empty reason means the body decoded into next.
    const std::string why = DecodePortConfig(body.data(), body.size(), &next);
    if (!why.empty()) {
      Event e = MakeEvent(EventKind::ConfigRejected, t);
      e.packetId = id;
      e.bytes = body;
      e.text = "configuration packet rejected: " + why + " [" + Hex(body) + "]";
      log.Add(std::move(e));
    } else if (faults.ignoreConfig) {
      Event e = MakeEvent(EventKind::ConfigNotApplied, t);
      e.packetId = id;
      e.bytes = body;
      e.text = "configuration packet for " + ToString(next) + " taken but not applied";
      log.Add(std::move(e));
    } else {
      SwitchTo(next, t, "configuration packet");
    }
  }
}

void Core::SwitchTo(const LineSettings& next, Nanos t, const char* why) {
  // Whatever the receiver had started sending before the switch still goes at the old settings.
  EmitReceiverTx(t);
  // Forcing the flush logs the burst so far at the settings it went at, so no burst spans a
  // switch.
  FlushBursts(t, true);
  const LineSettings old = receiver;
  receiver = next;
  if (!pcFullyVisible) {
    pc.parity = receiver.parity;
    pc.dataBits = receiver.dataBits;
  }
  Event e = MakeEvent(EventKind::SettingsSwitched, t);
  e.text = "settings switched from " + ToString(old) + " to " + ToString(next) + " (" + why + ")";
  log.Add(std::move(e));
}

void Core::EmitReceiverTx(Nanos until) {
  for (;;) {
    const bool reply = !replyOut_.empty();
    // Reply bytes go before noise.
    if (!reply && !faults.flood) return;
    // Noise starts no earlier than floodFrom_.
    const Nanos notBefore = reply ? replyOut_.front().at : floodFrom_;
    const Nanos start = std::max({receiverTx_.FreeAt(), notBefore, pcUart_.HuntFrom()});
    if (start > until) return;
    std::uint8_t byte;
    if (reply) {
      byte = replyOut_.front().byte;
      replyOut_.pop_front();
    } else {
      // Each noise byte is the low 8 bits of one draw from noise_.
      byte = static_cast<std::uint8_t>(noise_() & 0xFF);
    }
    const Nanos end = receiverTx_.Send(byte, start, receiver);
    // Noise is not put in a burst, and ReceiveAtPc skips it too, so a flood is not logged as
    // garbled bytes.
    if (!faults.flood) NoteSent(toPcBurst_, byte, end, receiver, pc);
  }
}

void Core::ReceiveAtPc(Nanos until) {
  while (auto c = pcUart_.Next(toPc_, until, pc)) {
    if (!faults.flood) NoteReceived(toPcBurst_, *c);
    if (!pcOpen) continue;  // nobody has the port open: the byte is lost
    // With the queue full the byte is dropped. The overflow event is logged once, until PcOpened
    // clears overflowLogged.
    if (pcIn.size() >= pcInCapacity) {
      if (!overflowLogged) {
        overflowLogged = true;
        Event e = MakeEvent(EventKind::InputOverflow, c->end);
        e.text = "the PC's input queue is full: received bytes lost";
        log.Add(std::move(e));
      }
      continue;
    }
    // A byte is flagged when it had a parity or framing error or arrived in a break.
    pcIn.push_back({c->value, c->HasError() || c->breakSeen});
  }
}

void Core::NoteSent(Burst& burst, std::uint8_t byte, Nanos end, const LineSettings& tx,
                    const LineSettings& rx) {
  // The first byte of a burst fixes the settings it is reported at.
  if (!burst.active) {
    burst.active = true;
    burst.tx = tx;
    burst.rx = rx;
  }
  burst.sent.push_back(byte);
  burst.lastActivity = std::max(burst.lastActivity, end);
}

void Core::NoteReceived(Burst& burst, const ReceivedChar& c) {
  if (!burst.active) {
    burst.active = true;
    // A burst that starts from a received byte takes the current settings: PC to receiver for
    // toReceiverBurst_, receiver to PC otherwise.
    burst.tx = &burst == &toReceiverBurst_ ? pc : receiver;
    burst.rx = &burst == &toReceiverBurst_ ? receiver : pc;
  }
  burst.received.push_back(c.value);
  if (c.HasError()) ++burst.errors;
  burst.lastActivity = std::max(burst.lastActivity, c.end);
}

void Core::FlushBursts(Nanos now, bool force) {
  // A burst ends once its wire has been quiet for two characters at the slower end.
  const Nanos quiet = 2 * std::max(CharTime(pc), CharTime(receiver));
  for (Burst* burst : {&toReceiverBurst_, &toPcBurst_}) {
    if (!burst->active) continue;
    const bool toReceiver = burst == &toReceiverBurst_;
    const UartTransmitter& tx = toReceiver ? pcTx_ : receiverTx_;
    // The quiet time counts from the later of the last activity and the transmitter falling free,
    // and never runs during a break.
    const bool quietNow =
        !tx.InBreak() && now >= std::max(burst->lastActivity, tx.FreeAt()) + quiet;
    // A burst is flushed when forced, when quiet, or once 256 bytes have been sent, so a long
    // burst is logged in pieces.
    if (!force && !quietNow && burst->sent.size() < kBurstLimit) continue;
    // A burst is garbled when what arrived differs from what was sent, by value or count, or any
    // byte had an error. Sent [55 AA] and received [55] is garbled.
    const bool garbled = burst->sent != burst->received || burst->errors > 0;
    if (garbled || logCleanBursts) {
      Event e = MakeEvent(garbled ? EventKind::BytesGarbled : EventKind::BytesPassed,
                          burst->lastActivity);
      // The settings the burst went out and came in at, not those of the moment it is logged.
      e.pc = toReceiver ? burst->tx : burst->rx;
      e.receiver = toReceiver ? burst->rx : burst->tx;
      e.toReceiver = toReceiver;
      e.bytes = burst->sent;
      e.received = burst->received;
      e.errors = burst->errors;
      e.text = std::string(garbled ? "bytes garbled " : "bytes passed ") +
               (toReceiver ? "PC -> receiver" : "receiver -> PC") + ": sent " +
               std::to_string(burst->sent.size()) + " [" + Hex(burst->sent) + "] at " +
               ToString(burst->tx) + ", delivered " + std::to_string(burst->received.size()) +
               " [" + Hex(burst->received) + "] at " + ToString(burst->rx) + ", " +
               std::to_string(burst->errors) + " with parity or framing errors";
      log.Add(std::move(e));
    }
    *burst = Burst{};
  }
}

void Core::SetFaults(const Faults& next, Nanos now) {
  // NoiseStarted is logged only when flooding turns on, not on each SetFaults while it is already
  // on.
  if (next.flood && !faults.flood) {
    floodFrom_ = now;
    Event e = MakeEvent(EventKind::NoiseStarted, now);
    e.text = "flooding the line with noise";
    log.Add(std::move(e));
  }
  faults = next;
  // Stalls count again from the first reply after this call.
  repliesSinceFaults_ = 0;
  // E.g. now 2 s and hangUpAfter 1500 ms give hangUpAt 3.5 s. A zero hangUpAfter sets 0, which
  // AdvanceTo treats as no hang-up.
  hangUpAt =
      next.hangUpAfter.count() > 0
          ? now + std::chrono::duration_cast<std::chrono::nanoseconds>(next.hangUpAfter).count()
          : 0;
}

void Core::SetPcSettings(const LineSettings& settings) {
  // Passing the same settings again keeps the current burst going.
  if (settings == pc) return;
  // A burst is reported at one pair of settings.
  FlushBursts(lastAdvance_, true);
  pc = settings;
}

void Core::SetPcBreak(bool on, Nanos now) {
  // Setting the break state it already has does nothing.
  if (on == pcTx_.InBreak()) return;
  pcTx_.SetBreak(on, now);
  if (on) {
    // The break belongs to the burst on this wire; it ends when the line has been high again.
    toReceiverBurst_.active = true;
    toReceiverBurst_.tx = pc;
    toReceiverBurst_.rx = receiver;
  }
  // Both edges move lastActivity, so the burst's quiet time counts from the end of the break.
  toReceiverBurst_.lastActivity = std::max(toReceiverBurst_.lastActivity, now);
}

void Core::PcOpened(Nanos now) {
  pcOpen = true;
  // The PC's UART hunts afresh from now, and both queues are cleared, so nothing from before the
  // open is delivered or sent.
  pcUart_.Reset(now);
  pcIn.clear();
  pcOut.clear();
  overflowLogged = false;
  Event e = MakeEvent(EventKind::PcOpened, now);
  e.text = "PC opened the port at " + ToString(pc);
  log.Add(std::move(e));
}

void Core::PcClosed(Nanos now) {
  pcOpen = false;
  pcIn.clear();
  pcOut.clear();
  // A break the PC left on ends with the close.
  if (pcTx_.InBreak()) pcTx_.SetBreak(false, now);
  Event e = MakeEvent(EventKind::PcClosed, now);
  e.text = "PC closed the port";
  log.Add(std::move(e));
}

void Core::HangUp(Nanos t) {
  // Open bursts are logged at the hang-up time before the queued bytes are dropped.
  FlushBursts(t, true);
  hungUp = true;
  pcIn.clear();
  pcOut.clear();
  Event e = MakeEvent(EventKind::HungUp, t);
  e.text = "hung up";
  log.Add(std::move(e));
}

}  // namespace tavrel::sim
