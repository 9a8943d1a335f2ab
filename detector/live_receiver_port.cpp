// ReceiverPort over the real link record and serial library, with real sleeps.
#include <chrono>
#include <thread>

#include "detector/receiver_port.h"
#include "detector/run.h"
#include "link/packet_link.h"
#include "link/port_config.h"
#include "serial/serial.h"

namespace {

// The receiver's port is always used buffered, with 4096-byte buffers.
constexpr std::int32_t kReceiverPortMode = kPortBuffered;
constexpr std::int32_t kReceiverBufferSize = 4096;

class LivePort final : public ReceiverPort {
 public:
  bool OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits, std::uint8_t parity,
                std::uint8_t stopBits) override {
    return PacketLinkOpen(&ReceiverLink, port, baudRate, dataBits, parity, stopBits);
  }
  bool Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                 std::int32_t stopBits) override {
    return SerialConfigure(port, kReceiverPortMode, kReceiverBufferSize, baudRate, parity, dataBits,
                           stopBits);
  }
  bool PurgeRx(PortNumber port) override { return SerialPurgeRx(port); }
  void TxSettle(PortNumber port) override { SerialTxSettle(port); }
  void SendProbe() override { ::SendProbe(); }
  void SendPortConfig(const PortConfigRequest& request) override { ::SendPortConfig(&request); }
  void Poll() override { PacketLinkPoll(&ReceiverLink, OnPacket); }
  bool Wait(int milliseconds, const CancelToken* cancel) override {
    if (cancel != nullptr) return !cancel->SleepFor(milliseconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return true;
  }
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::int32_t TxPendingMs(PortNumber port) override { return SerialTxPendingMs(port); }
  std::int32_t TxIdleMs(PortNumber port) override { return SerialTxIdleMs(port); }
  std::int32_t RxIdleMs(PortNumber port) override { return SerialRxIdleMs(port); }
  std::int32_t RxLatencyMs(PortNumber port) override { return SerialRxLatencyMs(port); }
  bool Lost(PortNumber port) override { return SerialDeviceLost(port); }
  SerialFailure LastFailure(PortNumber port) override { return SerialLastFailure(port); }
  void Abandon(PortNumber port) override {
    SerialPurgeTx(port);
    SerialClose(port);
  }
};

}  // namespace

ReceiverPort& LiveReceiverPort() {
  static LivePort port;
  return port;
}
