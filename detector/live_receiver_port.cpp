// ReceiverPort over its own link record and the serial library, with real sleeps.
#include <chrono>
#include <thread>

#include "detector/receiver_port.h"
#include "detector/run.h"
#include "link/packet_link.h"
#include "link/port_config.h"
#include "link/receiver_flag.h"
#include "serial/serial.h"

namespace tavrel::detector {

using namespace tavrel::link;
using namespace tavrel::serial;

namespace {

// The receiver's port is always used buffered, with 4096-byte buffers.
constexpr std::int32_t kReceiverPortMode = kPortBuffered;
// Every Configure call passes this buffer size, with the buffered mode, to the serial library.
constexpr std::int32_t kReceiverBufferSize = 4096;

}  // namespace

// ReceiverLink starts value-initialized from its member initializer, so a fresh port object has no
// flag bound.
LiveReceiverPort::LiveReceiverPort() = default;

// The flag pointer is kept in this object's own link record, so a reply read on this port sets
// only the flag of the Detector bound here.
void LiveReceiverPort::BindReceiverFound(std::uint8_t* flag) {
  link::BindReceiverFound(&ReceiverLink, flag);
}

std::uint8_t* LiveReceiverPort::BoundReceiverFound() {
  return link::BoundReceiverFound(&ReceiverLink);
}

// The argument order differs from Configure: OpenLink takes data bits before parity, and Configure
// takes parity before data bits.
bool LiveReceiverPort::OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                                std::uint8_t parity, std::uint8_t stopBits) {
  return PacketLinkOpen(&ReceiverLink, port, baudRate, dataBits, parity, stopBits);
}

bool LiveReceiverPort::Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity,
                                 std::int32_t dataBits, std::int32_t stopBits) {
  return SerialConfigure(port, kReceiverPortMode, kReceiverBufferSize, baudRate, parity, dataBits,
                         stopBits);
}

bool LiveReceiverPort::PurgeRx(PortNumber port) { return SerialPurgeRx(port); }

void LiveReceiverPort::TxSettle(PortNumber port) { SerialTxSettle(port); }

void LiveReceiverPort::SendProbe() { link::SendProbe(&ReceiverLink); }

void LiveReceiverPort::SendPortConfig(const PortConfigRequest& request) {
  link::SendPortConfig(&request, &ReceiverLink);
}

// Decodes whatever has come in on this port's link, handing each packet to OnPacket, which is
// where a probe reply sets the bound flag.
void LiveReceiverPort::Poll() { PacketLinkPoll(&ReceiverLink, OnPacket); }

// The result means the full time passed. With a token it is the inverse of SleepFor, which ends
// early on a cancel. Without a token it is a plain sleep and always true.
bool LiveReceiverPort::Wait(int milliseconds, const CancelToken* cancel) {
  if (cancel != nullptr) return !cancel->SleepFor(milliseconds);
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return true;
}

// A steady clock, so changes to the wall clock do not move the reply windows reckoned from it.
std::int64_t LiveReceiverPort::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int32_t LiveReceiverPort::TxPendingMs(PortNumber port) { return SerialTxPendingMs(port); }
std::int32_t LiveReceiverPort::TxIdleMs(PortNumber port) { return SerialTxIdleMs(port); }
std::int32_t LiveReceiverPort::RxIdleMs(PortNumber port) { return SerialRxIdleMs(port); }
std::int32_t LiveReceiverPort::RxLatencyMs(PortNumber port) { return SerialRxLatencyMs(port); }
bool LiveReceiverPort::Lost(PortNumber port) { return SerialDeviceLost(port); }
SerialFailure LiveReceiverPort::LastFailure(PortNumber port) { return SerialLastFailure(port); }

// The transmit queue is purged before the close, so probes still queued are discarded rather than
// sent.
void LiveReceiverPort::Abandon(PortNumber port) {
  SerialPurgeTx(port);
  SerialClose(port);
}

// An empty check clears any earlier one. The lambda holds the raw token pointer, so the token must
// outlive the check until it is cleared with nullptr.
void LiveReceiverPort::WatchCancel(PortNumber port, const CancelToken* cancel) {
  if (cancel == nullptr) {
    SerialSetAbortCheck(port, {});
    return;
  }
  SerialSetAbortCheck(port, [cancel] { return cancel->Cancelled(); });
}

}  // namespace tavrel::detector
