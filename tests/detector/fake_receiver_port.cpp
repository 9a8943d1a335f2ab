/*
 * Simulates a serial port with a receiver on the far end for detector tests, recording every call
 * in `calls` and keeping a clock that only Wait advances. Sent frames are timed byte by byte at
 * the PC's current line settings. When a configured receiver can hear a probe at its own settings,
 * it schedules a reply whose bytes arrive later. Poll takes the bytes that have arrived by now and
 * flags those the PC's settings at arrival could not read. It adds any scripted `answer` bytes and
 * feeds the result through the link decoder. Open, Configure and PurgeRx drop what has already
 * arrived, and a port-config packet can move the receiver to new settings later on.
 */
#include "fake_receiver_port.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "detector/settings_tables.h"
#include "link/receiver_flag.h"

using namespace tavrel::detector;
using namespace tavrel::link;
using namespace tavrel::serial;

// The name is picked by indexing with `call.kind`, so this array's order must follow PortCall's
// kinds. A Configure call prints as "Configure(port 3, 9600, 0, 8, 1)".
std::string Describe(const PortCall& call) {
  static const char* const names[] = {"Open",     "Configure", "PurgeRx",
                                      "TxSettle", "SendProbe", "SendPortConfig",
                                      "Poll",     "Wait",      "Abandon"};
  std::ostringstream out;
  out << names[call.kind] << "(port " << call.port;
  for (int a : call.args) out << ", " << a;
  out << ")";
  return out.str();
}

// Wraps the id and body as DLE, bytes, DLE ETX, doubling any byte equal to kDle. An id that is not
// kDle with the body {kDle} therefore gives DLE, id, DLE, DLE, DLE, ETX: six bytes.
std::vector<std::uint8_t> Frame(std::uint8_t id, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out{kDle};
  auto put = [&out](std::uint8_t b) {
    if (b == kDle) out.push_back(kDle);
    out.push_back(b);
  };
  put(id);
  for (std::uint8_t b : body) put(b);
  out.push_back(kDle);
  out.push_back(kEtx);
  return out;
}

std::vector<std::uint8_t> ProbeReplyFrame(std::size_t bodyLength, std::uint8_t id) {
  // A 0x10 in the body checks that stuffed bytes count once.
  std::vector<std::uint8_t> body(bodyLength);
  // Body bytes count up from 0x0C, so any length of five or more reaches the 0x10 the comment
  // above mentions, at index 4.
  for (std::size_t i = 0; i < bodyLength; ++i) body[i] = static_cast<std::uint8_t>(0x0C + i);
  return Frame(id, body);
}

LineValues ValuesOf(const LineSettings& s) {
  return {BaudRateTable[s.BaudIndex], ParityCodeTable[s.ParityIndex],
          DataBitsTable[s.DataBitsIndex], StopBitsTable[s.StopBitsIndex]};
}

// Bits per character are the start bit, the data bits, one parity bit when parity is nonzero, and
// the stop bits, with any value other than 1 counting as two. At 9600 baud with 8 data bits, no
// parity and 1 stop bit that is 10 bits, about 1.04 ms per character.
double WireMs(const LineValues& line, int characters) {
  const int bits = 1 + line.dataBits + (line.parity != 0 ? 1 : 0) + (line.stopBits == 1 ? 1 : 2);
  return 1000.0 * bits * characters / line.baud;
}

// Stop bits are ignored: a byte reads correctly whenever baud, parity and data bits agree.
bool ReadsCleanly(const LineValues& sender, const LineValues& receiver) {
  return sender.baud == receiver.baud && sender.parity == receiver.parity &&
         sender.dataBits == receiver.dataBits;
}

double FakeReceiverPort::Queue(const std::vector<std::uint8_t>& frame) {
  // Held output never reaches the wire. Its bytes are only counted for TxPendingMs, and -1 tells
  // callers nothing was sent.
  if (holdOutput) {
    heldBytes_ += static_cast<int>(frame.size());
    return -1;
  }
  // A frame starts no earlier than now and no earlier than the end of the previous one, so
  // back-to-back sends line up. Each byte's `goneAtMs` is its end time rounded up.
  double t = std::max(static_cast<double>(nowMs_), txWireEndMs_);
  for (std::uint8_t b : frame) {
    t += WireMs(line_, 1);
    sent_.push_back({b, line_, static_cast<std::int64_t>(std::ceil(t))});
  }
  txWireEndMs_ = t;
  return t;
}

bool FakeReceiverPort::Reads(const LineValues& sender, const LineValues& receiverLine) const {
  return receiver && receiver->reads ? receiver->reads(sender, receiverLine)
                                     : ReadsCleanly(sender, receiverLine);
}

// Entries are appended in time order, so the last one whose start is at or before `ms` wins;
// ReceiverAt applies the same rule starting from the receiver's initial settings.
LineValues FakeReceiverPort::PcLineAt(double ms) const {
  LineValues line = line_;
  for (const auto& [from, values] : pcLines_)
    if (from <= ms) line = values;
  return line;
}

LineValues FakeReceiverPort::ReceiverAt(double ms) const {
  LineValues line = receiver ? receiver->at : LineValues{};
  for (const auto& [from, values] : receiverLines_)
    if (from <= ms) line = values;
  return line;
}

LineValues FakeReceiverPort::ReceiverSettings() const {
  return ReceiverAt(static_cast<double>(nowMs_));
}

void FakeReceiverPort::ReceiverHears(const std::vector<std::uint8_t>& frame, double endMs) {
  // A missing receiver, a send that returned -1, or a frame too short to hold an id gets no reply.
  if (!receiver || endMs < 0 || frame.size() < 2) return;
  const LineValues at = ReceiverAt(endMs);
  const bool heard = receiver->hears ? receiver->hears(line_, at) : Reads(line_, at);
  // Only probes are answered; frame[1] is the id that follows the leading DLE.
  if (!heard || frame[1] != kProbeId) return;
  ++repliesSent_;
  // `stallMs` gets the running reply count, 1 for the first reply. The reply starts after the
  // answer delay plus the stall, but never before the receiver's previous reply has finished.
  const double stall = receiver->stallMs ? receiver->stallMs(repliesSent_) : 0.0;
  double t = std::max(endMs + receiver->answerDelayMs + stall, receiverTxFreeMs_);
  for (std::uint8_t b : ProbeReplyFrame()) {
    t += WireMs(at, 1);
    // Each reply byte is timed at the receiver's settings and stamped with them, so Poll can
    // compare them with the PC's settings when the byte arrives.
    incoming_.push_back({b, t, at});
  }
  receiverTxFreeMs_ = t;
}

void FakeReceiverPort::CutReceived() {
  // What reached the ring by now is discarded; a frame part-read goes with it, as the link
  // drops it on the serial library's cut.
  const double now = static_cast<double>(nowMs_);
  // Only bytes that have already arrived are removed; later ones still arrive on schedule.
  incoming_.erase(std::remove_if(incoming_.begin(), incoming_.end(),
                                 [now](const Incoming& in) { return in.arrivesMs <= now; }),
                  incoming_.end());
  PacketLinkDiscardPartial(&link_);
}

// Open arguments are recorded as baud, data bits, parity, stop bits, which differs from
// Configure's order; ProbedLines reorders them. The decoder and per-configuration counters are
// reset even when `openResult` is false.
bool FakeReceiverPort::OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                                std::uint8_t parity, std::uint8_t stopBits) {
  calls.push_back({PortCall::Open, port, {baudRate, dataBits, parity, stopBits}});
  link_.ReadPos = 0;
  link_.RawLeft = link_.PacketLength = 0;
  link_.SpoiledReplies = 0;
  link_.Port = port;
  line_ = {baudRate, parity, dataBits, stopBits};
  pcLines_.push_back({static_cast<double>(nowMs_), line_});
  CutReceived();
  probesSinceConfigure_ = 0;
  afterPortConfig_ = false;
  polls_ = 0;
  lastRxMs_ = nowMs_;
  configuredAtMs_ = nowMs_;
  return openResult;
}

bool FakeReceiverPort::Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity,
                                 std::int32_t dataBits, std::int32_t stopBits) {
  // The hook runs before the call is recorded or checked.
  if (onConfigure) onConfigure();
  calls.push_back({PortCall::Configure, port, {baudRate, parity, dataBits, stopBits}});
  // Counts switches made while earlier bytes were still on the wire.
  if (txWireEndMs_ > static_cast<double>(nowMs_)) ++configuresWhileSending;
  const LineValues wanted{baudRate, parity, dataBits, stopBits};
  // A refused switch leaves the line, the counters and the received bytes untouched and makes
  // LastFailure report `refusedFailure` until a later Configure is accepted.
  refused_ = acceptsSettings && !acceptsSettings(wanted);
  if (refused_) return false;
  line_ = wanted;
  pcLines_.push_back({static_cast<double>(nowMs_), line_});
  probesSinceConfigure_ = 0;
  configuredAtMs_ = nowMs_;
  // A switch discards what was received before it, as SerialConfigure does.
  lastRxMs_ = nowMs_;
  CutReceived();
  return true;
}

bool FakeReceiverPort::PurgeRx(PortNumber port) {
  calls.push_back({PortCall::PurgeRx, port, {}});
  lastRxMs_ = nowMs_;
  CutReceived();
  return true;
}

// Only recorded; it neither moves the clock nor changes the wire.
void FakeReceiverPort::TxSettle(PortNumber port) {
  calls.push_back({PortCall::TxSettle, port, {}});
}

void FakeReceiverPort::BindReceiverFound(std::uint8_t* flag) {
  tavrel::link::BindReceiverFound(&link_, flag);
}

std::uint8_t* FakeReceiverPort::BoundReceiverFound() {
  return tavrel::link::BoundReceiverFound(&link_);
}

void FakeReceiverPort::SendProbe() {
  calls.push_back({PortCall::SendProbe, link_.Port, {}});
  const std::vector<std::uint8_t> frame = Frame(kProbeId, {});
  ReceiverHears(frame, Queue(frame));
  ++probesSinceConfigure_;
  ++totalProbes_;
}

// The packet's first byte becomes the frame id and the rest its body.
void FakeReceiverPort::SendPortConfig(const PortConfigRequest& request) {
  PortCall call{PortCall::SendPortConfig, link_.Port, {}};
  call.request = request;
  calls.push_back(call);
  std::uint8_t packet[kPortConfigPacketLength];
  BuildPortConfigPacket(request, packet);
  const double end = Queue(
      Frame(packet[0], std::vector<std::uint8_t>(packet + 1, packet + kPortConfigPacketLength)));
  afterPortConfig_ = true;
  // The receiver switches only if it takes port configs, the frame actually went out, and it could
  // read it at its own settings when it ended.
  if (receiver && receiver->takesPortConfig && end >= 0 && Reads(line_, ReceiverAt(end))) {
    static const int bauds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
    // BaudCode is a 1-based index, so code 7 selects 9600. Data bits are always 8 and stop bits
    // are the code plus one. The new settings apply `answerDelayMs` after the frame ends.
    const LineValues next{bauds[request.BaudCode - 1], request.ParityCode, 8,
                          request.StopBitsCode + 1};
    receiverLines_.push_back({end + receiver->answerDelayMs, next});
  }
}

void FakeReceiverPort::Poll() {
  calls.push_back({PortCall::Poll, link_.Port, {}});
  ++polls_;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> errors;
  // The wire receiver's bytes that have reached the ring, read at the PC's settings when each
  // came, unless the receiver's end read them already.
  const double now = static_cast<double>(nowMs_);
  std::vector<Incoming> later;
  for (const Incoming& in : incoming_) {
    if (in.arrivesMs > now) {
      later.push_back(in);
      continue;
    }
    // Unless the receiver reads at the sending settings, a byte gets error flag 1 when the PC's
    // line at its arrival cannot read the settings it was sent at.
    const bool clean = receiver->readAtSendingSettings || Reads(in.sentAt, PcLineAt(in.arrivesMs));
    bytes.push_back(in.byte);
    errors.push_back(clean ? 0 : 1);
    lastRxMs_ = std::max(lastRxMs_, static_cast<std::int64_t>(in.arrivesMs));
  }
  incoming_ = std::move(later);
  if (answer) {
    const PollContext context{line_, probesSinceConfigure_, afterPortConfig_, totalProbes_,
                              nowMs_ - configuredAtMs_};
    const std::vector<std::uint8_t> answered = answer(context);
    std::vector<std::uint8_t> answeredErrors =
        answerErrors ? answerErrors(context) : std::vector<std::uint8_t>{};
    // Scripted error flags are padded with zeros or cut to the answer's length, so the two lists
    // stay aligned.
    answeredErrors.resize(answered.size(), 0);
    // Any non-empty scripted answer counts as received now for RxIdleMs.
    if (!answered.empty()) lastRxMs_ = nowMs_;
    bytes.insert(bytes.end(), answered.begin(), answered.end());
    errors.insert(errors.end(), answeredErrors.begin(), answeredErrors.end());
  }
  // Decode as PacketLinkPoll does after its chunk fetch, which takes at most one buffer.
  const std::size_t count = std::min(bytes.size(), sizeof link_.RawBuffer);
  if (count > 0) std::memcpy(link_.RawBuffer, bytes.data(), count);
  for (std::size_t i = 0; i < count; ++i) link_.RawErrors[i] = i < errors.size() ? errors[i] : 0;
  link_.RawLeft = static_cast<std::uint32_t>(count);
  // DecodeByte consumes RawLeft; each complete packet it reports is handed to OnPacket.
  while (link_.RawLeft > 0) {
    if (DecodeByte(&link_) > 0) OnPacket(&link_);
  }
  link_.ReadPos = 0;
}

// `onWait` sees the clock before it advances. A cancelled wait returns false and leaves the clock
// where it was.
bool FakeReceiverPort::Wait(int milliseconds, const CancelToken* cancel) {
  calls.push_back({PortCall::Wait, 0, {milliseconds}});
  if (onWait) onWait(nowMs_);
  if (cancel != nullptr && cancel->Cancelled()) return false;
  nowMs_ += milliseconds;
  return true;
}

std::int32_t FakeReceiverPort::TxPendingMs(PortNumber /*port*/) {
  // Held bytes never started, so their full wire time at the current line is pending. Otherwise
  // the rest of the current transmission is rounded up: an end at 12.3 ms with now at 10 gives 3.
  if (heldBytes_ > 0) return static_cast<std::int32_t>(std::ceil(WireMs(line_, heldBytes_)));
  return static_cast<std::int32_t>(
      std::ceil(std::max(0.0, txWireEndMs_ - static_cast<double>(nowMs_))));
}

std::int32_t FakeReceiverPort::TxIdleMs(PortNumber /*port*/) {
  // Held or still-sending output means no idle time. After the wire empties, the idle time is
  // truncated to whole milliseconds.
  if (heldBytes_ > 0) return 0;
  const double idle = static_cast<double>(nowMs_) - txWireEndMs_;
  return idle <= 0 ? 0 : static_cast<std::int32_t>(idle);
}

std::int32_t FakeReceiverPort::RxIdleMs(PortNumber /*port*/) {
  // A byte reaches the ring when it comes off the wire, polled or not.
  std::int64_t last = lastRxMs_;
  for (const Incoming& in : incoming_)
    if (in.arrivesMs <= static_cast<double>(nowMs_))
      last = std::max(last, static_cast<std::int64_t>(in.arrivesMs));
  return static_cast<std::int32_t>(nowMs_ - last);
}

std::int32_t FakeReceiverPort::RxLatencyMs(PortNumber /*port*/) { return rxLatencyMs; }

bool FakeReceiverPort::Lost(PortNumber /*port*/) {
  // A zero or negative `lostAfterPolls` never reports the port as lost.
  return lostAfterPolls > 0 && polls_ >= lostAfterPolls;
}

SerialFailure FakeReceiverPort::LastFailure(PortNumber port) {
  // The lost port is reported first, then a failed open, then a refused Configure.
  if (Lost(port)) return lostFailure;
  if (!openResult) return openFailure;
  return refused_ ? refusedFailure : SerialFailure{};
}

void FakeReceiverPort::Abandon(PortNumber port) {
  calls.push_back({PortCall::Abandon, port, {}});
  // What was still queued is discarded: it never leaves.
  const double now = static_cast<double>(nowMs_);
  // The sent-byte record loses bytes due to finish more than 1 ms after now; the margin allows for
  // `goneAtMs` being rounded up.
  sent_.erase(std::remove_if(
                  sent_.begin(), sent_.end(),
                  [now](const SentByte& b) { return static_cast<double>(b.goneAtMs) > now + 1; }),
              sent_.end());
  // Pulling the wire end back to now lets the next Queue start at once.
  txWireEndMs_ = std::min(txWireEndMs_, now);
  heldBytes_ = 0;
}

int FakeReceiverPort::Count(PortCall::Kind kind) const {
  int n = 0;
  for (const PortCall& c : calls) n += c.kind == kind;
  return n;
}

std::vector<PortCall> FakeReceiverPort::Only(PortCall::Kind kind) const {
  std::vector<PortCall> out;
  for (const PortCall& c : calls)
    if (c.kind == kind) out.push_back(c);
  return out;
}

// Replays the calls to find the PC's line at each probe, reordering Open's arguments into baud,
// parity, data bits, stop bits. Probes sent before any Open are recorded with value-initialized
// settings.
std::vector<LineValues> FakeReceiverPort::ProbedLines() const {
  std::vector<LineValues> lines;
  LineValues line{};
  for (const PortCall& c : calls) {
    if (c.kind == PortCall::Open) line = {c.args[0], c.args[2], c.args[1], c.args[3]};
    if (c.kind == PortCall::Configure) line = {c.args[0], c.args[1], c.args[2], c.args[3]};
    if (c.kind == PortCall::SendProbe) lines.push_back(line);
  }
  return lines;
}
