#include "fake_receiver_port.h"

#include <algorithm>
#include <cstring>
#include <sstream>

std::string Describe(const PortCall& call) {
  static const char* const names[] = {"Open",      "Configure",      "PurgeRx", "TxSettle",
                                      "SendProbe", "SendPortConfig", "Poll",    "Wait"};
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
  return openResult;
}

bool FakeReceiverPort::Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity,
                                 std::int32_t dataBits, std::int32_t stopBits) {
  if (onConfigure) onConfigure();
  calls.push_back({PortCall::Configure, port, {baudRate, parity, dataBits, stopBits}});
  line_ = {baudRate, parity, dataBits, stopBits};
  probesSinceConfigure_ = 0;
  return true;
}

bool FakeReceiverPort::PurgeRx(PortNumber port) {
  calls.push_back({PortCall::PurgeRx, port, {}});
  return true;
}

void FakeReceiverPort::TxSettle(PortNumber port) {
  calls.push_back({PortCall::TxSettle, port, {}});
}

void FakeReceiverPort::SendProbe() {
  calls.push_back({PortCall::SendProbe, link_.Port, {}});
  ++probesSinceConfigure_;
  ++totalProbes_;
}

void FakeReceiverPort::SendPortConfig(const PortConfigRequest& request) {
  PortCall call{PortCall::SendPortConfig, link_.Port, {}};
  call.request = request;
  calls.push_back(call);
  afterPortConfig_ = true;
}

void FakeReceiverPort::Poll() {
  calls.push_back({PortCall::Poll, link_.Port, {}});
  if (!answer) return;
  const std::vector<std::uint8_t> bytes =
      answer({line_, probesSinceConfigure_, afterPortConfig_, totalProbes_});
  // Decode as PacketLinkPoll does after its chunk fetch, which takes at most one buffer.
  const std::size_t count = std::min(bytes.size(), sizeof link_.RawBuffer);
  if (count > 0) std::memcpy(link_.RawBuffer, bytes.data(), count);
  link_.RawLeft = static_cast<std::uint32_t>(count);
  while (link_.RawLeft > 0) {
    if (DecodeByte(&link_) > 0) OnPacket(&link_);
  }
  link_.ReadPos = 0;
}

void FakeReceiverPort::Wait(int milliseconds) {
  calls.push_back({PortCall::Wait, 0, {milliseconds}});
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
