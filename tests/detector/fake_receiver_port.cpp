#include "fake_receiver_port.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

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
  for (std::size_t i = 0; i < bodyLength; ++i) body[i] = static_cast<std::uint8_t>(0x0C + i);
  return Frame(id, body);
}

double WireMs(const LineValues& line, int characters) {
  const int bits = 1 + line.dataBits + (line.parity != 0 ? 1 : 0) + (line.stopBits == 1 ? 1 : 2);
  return 1000.0 * bits * characters / line.baud;
}

void FakeReceiverPort::Queue(const std::vector<std::uint8_t>& frame) {
  if (holdOutput) {
    heldBytes_ += static_cast<int>(frame.size());
    return;
  }
  double t = std::max(static_cast<double>(nowMs_), txWireEndMs_);
  for (std::uint8_t b : frame) {
    t += WireMs(line_, 1);
    sent_.push_back({b, line_, static_cast<std::int64_t>(std::ceil(t))});
  }
  txWireEndMs_ = t;
}

bool FakeReceiverPort::OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                                std::uint8_t parity, std::uint8_t stopBits) {
  calls.push_back({PortCall::Open, port, {baudRate, dataBits, parity, stopBits}});
  link_.ReadPos = link_.BodyLength = 0;
  link_.RawLeft = link_.PacketLength = 0;
  link_.DleSeen = 0;
  link_.Port = port;
  line_ = {baudRate, parity, dataBits, stopBits};
  probesSinceConfigure_ = 0;
  afterPortConfig_ = false;
  polls_ = 0;
  lastRxMs_ = nowMs_;
  configuredAtMs_ = nowMs_;
  return openResult;
}

bool FakeReceiverPort::Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity,
                                 std::int32_t dataBits, std::int32_t stopBits) {
  if (onConfigure) onConfigure();
  calls.push_back({PortCall::Configure, port, {baudRate, parity, dataBits, stopBits}});
  if (txWireEndMs_ > static_cast<double>(nowMs_)) ++configuresWhileSending;
  const LineValues wanted{baudRate, parity, dataBits, stopBits};
  refused_ = acceptsSettings && !acceptsSettings(wanted);
  if (refused_) return false;
  line_ = wanted;
  probesSinceConfigure_ = 0;
  configuredAtMs_ = nowMs_;
  // A switch discards what was received before it, as SerialConfigure does.
  lastRxMs_ = nowMs_;
  return true;
}

bool FakeReceiverPort::PurgeRx(PortNumber port) {
  calls.push_back({PortCall::PurgeRx, port, {}});
  lastRxMs_ = nowMs_;
  return true;
}

void FakeReceiverPort::TxSettle(PortNumber port) {
  calls.push_back({PortCall::TxSettle, port, {}});
}

void FakeReceiverPort::SendProbe() {
  calls.push_back({PortCall::SendProbe, link_.Port, {}});
  Queue(Frame(kProbeId, {}));
  ++probesSinceConfigure_;
  ++totalProbes_;
}

void FakeReceiverPort::SendPortConfig(const PortConfigRequest& request) {
  PortCall call{PortCall::SendPortConfig, link_.Port, {}};
  call.request = request;
  calls.push_back(call);
  std::uint8_t packet[kPortConfigPacketLength];
  BuildPortConfigPacket(request, packet);
  Queue(Frame(packet[0], std::vector<std::uint8_t>(packet + 1, packet + kPortConfigPacketLength)));
  afterPortConfig_ = true;
}

void FakeReceiverPort::Poll() {
  calls.push_back({PortCall::Poll, link_.Port, {}});
  ++polls_;
  if (!answer) return;
  const PollContext context{line_, probesSinceConfigure_, afterPortConfig_, totalProbes_,
                            nowMs_ - configuredAtMs_};
  const std::vector<std::uint8_t> bytes = answer(context);
  const std::vector<std::uint8_t> errors =
      answerErrors ? answerErrors(context) : std::vector<std::uint8_t>{};
  if (!bytes.empty()) lastRxMs_ = nowMs_;
  // Decode as PacketLinkPoll does after its chunk fetch, which takes at most one buffer.
  const std::size_t count = std::min(bytes.size(), sizeof link_.RawBuffer);
  if (count > 0) std::memcpy(link_.RawBuffer, bytes.data(), count);
  for (std::size_t i = 0; i < count; ++i) link_.RawErrors[i] = i < errors.size() ? errors[i] : 0;
  link_.RawLeft = static_cast<std::uint32_t>(count);
  while (link_.RawLeft > 0) {
    if (DecodeByte(&link_) > 0) OnPacket(&link_);
  }
  link_.ReadPos = 0;
}

bool FakeReceiverPort::Wait(int milliseconds, const CancelToken* cancel) {
  calls.push_back({PortCall::Wait, 0, {milliseconds}});
  if (onWait) onWait(nowMs_);
  if (cancel != nullptr && cancel->Cancelled()) return false;
  nowMs_ += milliseconds;
  return true;
}

std::int32_t FakeReceiverPort::TxPendingMs(PortNumber /*port*/) {
  if (heldBytes_ > 0) return static_cast<std::int32_t>(std::ceil(WireMs(line_, heldBytes_)));
  return static_cast<std::int32_t>(
      std::ceil(std::max(0.0, txWireEndMs_ - static_cast<double>(nowMs_))));
}

std::int32_t FakeReceiverPort::TxIdleMs(PortNumber /*port*/) {
  if (heldBytes_ > 0) return 0;
  const double idle = static_cast<double>(nowMs_) - txWireEndMs_;
  return idle <= 0 ? 0 : static_cast<std::int32_t>(idle);
}

std::int32_t FakeReceiverPort::RxIdleMs(PortNumber /*port*/) {
  return static_cast<std::int32_t>(nowMs_ - lastRxMs_);
}

std::int32_t FakeReceiverPort::RxLatencyMs(PortNumber /*port*/) { return rxLatencyMs; }

bool FakeReceiverPort::Lost(PortNumber /*port*/) {
  return lostAfterPolls > 0 && polls_ >= lostAfterPolls;
}

SerialFailure FakeReceiverPort::LastFailure(PortNumber port) {
  if (Lost(port)) return lostFailure;
  if (!openResult) return openFailure;
  return refused_ ? refusedFailure : SerialFailure{};
}

void FakeReceiverPort::Abandon(PortNumber port) {
  calls.push_back({PortCall::Abandon, port, {}});
  // What was still queued is discarded: it never leaves.
  const double now = static_cast<double>(nowMs_);
  sent_.erase(std::remove_if(
                  sent_.begin(), sent_.end(),
                  [now](const SentByte& b) { return static_cast<double>(b.goneAtMs) > now + 1; }),
              sent_.end());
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
