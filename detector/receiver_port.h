// The operations of the serial library and the packet link that the detector calls, and the
// blocking waits it makes, behind one interface: the real one (LiveReceiverPort) goes to a link
// record of its own and the serial library; tests substitute a fake with a clock of its own
// that skips the waits. A port object serves one run at a time; runs side by side each have one.
#pragma once

#include <cstdint>

#include "link/packet_link.h"
#include "link/port_config.h"
#include "serial/serial.h"

namespace tavrel::detector {

class CancelToken;

class ReceiverPort {
 public:
  virtual ~ReceiverPort() = default;

  // The flag that a probe reply on this port's link sets: the ReceiverFound of the Detector
  // that runs on it (nullptr: none).
  virtual void BindReceiverFound(std::uint8_t* flag) = 0;
  virtual std::uint8_t* BoundReceiverFound() = 0;

  virtual bool OpenLink(serial::PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                        std::uint8_t parity, std::uint8_t stopBits) = 0;
  virtual bool Configure(serial::PortNumber port, std::int32_t baudRate, std::int32_t parity,
                         std::int32_t dataBits, std::int32_t stopBits) = 0;
  virtual bool PurgeRx(serial::PortNumber port) = 0;
  virtual void TxSettle(serial::PortNumber port) = 0;
  virtual void SendProbe() = 0;
  virtual void SendPortConfig(const link::PortConfigRequest& request) = 0;
  virtual void Poll() = 0;  // PacketLinkPoll(&ReceiverLink, OnPacket) on its own link
  // Probe replies its link read spoiled by a line error since the port opened (the link's
  // SpoiledReplies): the receiver answered where it cannot be read cleanly.
  virtual std::uint32_t SpoiledReplies() { return 0; }
  // Sleeps; false, as soon as it is cancelled, when cancel is given and gets cancelled.
  virtual bool Wait(int milliseconds, const CancelToken* cancel) = 0;
  // A steady clock in milliseconds (any origin).
  virtual std::int64_t NowMs() = 0;

  // The wire, as the serial library reckons it (see serial.h).
  virtual std::int32_t TxPendingMs(serial::PortNumber port) = 0;
  virtual std::int32_t TxIdleMs(serial::PortNumber port) = 0;
  virtual std::int32_t RxIdleMs(serial::PortNumber port) = 0;
  virtual std::int32_t RxLatencyMs(serial::PortNumber port) = 0;

  // The device failed during the run, and why (also why an open failed).
  virtual bool Lost(serial::PortNumber port) = 0;
  virtual serial::SerialFailure LastFailure(serial::PortNumber port) = 0;
  // Ends the run on the port: what is queued is discarded and the port is closed.
  virtual void Abandon(serial::PortNumber port) = 0;

  // From now on (nullptr: no longer) a cancel also cuts short the port's own long waits: a
  // network port's open and its waits for the server's answers. A port without such waits
  // ignores it.
  virtual void WatchCancel(serial::PortNumber /*port*/, const CancelToken* /*cancel*/) {}
};

// The real thing: its own ReceiverLink over the serial library, with real sleeps. One per run
// that goes on at the same time: each owns the link state of its port.
class LiveReceiverPort final : public ReceiverPort {
 public:
  LiveReceiverPort();
  LiveReceiverPort(const LiveReceiverPort&) = delete;
  LiveReceiverPort& operator=(const LiveReceiverPort&) = delete;

  void BindReceiverFound(std::uint8_t* flag) override;
  std::uint8_t* BoundReceiverFound() override;
  bool OpenLink(serial::PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                std::uint8_t parity, std::uint8_t stopBits) override;
  bool Configure(serial::PortNumber port, std::int32_t baudRate, std::int32_t parity,
                 std::int32_t dataBits, std::int32_t stopBits) override;
  bool PurgeRx(serial::PortNumber port) override;
  void TxSettle(serial::PortNumber port) override;
  void SendProbe() override;
  void SendPortConfig(const link::PortConfigRequest& request) override;
  void Poll() override;
  std::uint32_t SpoiledReplies() override { return ReceiverLink.SpoiledReplies; }
  bool Wait(int milliseconds, const CancelToken* cancel) override;
  std::int64_t NowMs() override;
  std::int32_t TxPendingMs(serial::PortNumber port) override;
  std::int32_t TxIdleMs(serial::PortNumber port) override;
  std::int32_t RxIdleMs(serial::PortNumber port) override;
  std::int32_t RxLatencyMs(serial::PortNumber port) override;
  bool Lost(serial::PortNumber port) override;
  serial::SerialFailure LastFailure(serial::PortNumber port) override;
  void Abandon(serial::PortNumber port) override;
  void WatchCancel(serial::PortNumber port, const CancelToken* cancel) override;

  // The link record of this port's runs.
  link::PacketLink ReceiverLink{};
};

// Passes every call on to another port; a subclass overrides the calls it wants to watch.
class ForwardingReceiverPort : public ReceiverPort {
 public:
  explicit ForwardingReceiverPort(ReceiverPort& inner) : inner_(inner) {}

  void BindReceiverFound(std::uint8_t* flag) override { inner_.BindReceiverFound(flag); }
  std::uint8_t* BoundReceiverFound() override { return inner_.BoundReceiverFound(); }

  bool OpenLink(serial::PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                std::uint8_t parity, std::uint8_t stopBits) override {
    return inner_.OpenLink(port, baudRate, dataBits, parity, stopBits);
  }
  bool Configure(serial::PortNumber port, std::int32_t baudRate, std::int32_t parity,
                 std::int32_t dataBits, std::int32_t stopBits) override {
    return inner_.Configure(port, baudRate, parity, dataBits, stopBits);
  }
  bool PurgeRx(serial::PortNumber port) override { return inner_.PurgeRx(port); }
  void TxSettle(serial::PortNumber port) override { inner_.TxSettle(port); }
  void SendProbe() override { inner_.SendProbe(); }
  void SendPortConfig(const link::PortConfigRequest& request) override {
    inner_.SendPortConfig(request);
  }
  void Poll() override { inner_.Poll(); }
  std::uint32_t SpoiledReplies() override { return inner_.SpoiledReplies(); }
  bool Wait(int milliseconds, const CancelToken* cancel) override {
    return inner_.Wait(milliseconds, cancel);
  }
  std::int64_t NowMs() override { return inner_.NowMs(); }
  std::int32_t TxPendingMs(serial::PortNumber port) override { return inner_.TxPendingMs(port); }
  std::int32_t TxIdleMs(serial::PortNumber port) override { return inner_.TxIdleMs(port); }
  std::int32_t RxIdleMs(serial::PortNumber port) override { return inner_.RxIdleMs(port); }
  std::int32_t RxLatencyMs(serial::PortNumber port) override { return inner_.RxLatencyMs(port); }
  bool Lost(serial::PortNumber port) override { return inner_.Lost(port); }
  serial::SerialFailure LastFailure(serial::PortNumber port) override {
    return inner_.LastFailure(port);
  }
  void Abandon(serial::PortNumber port) override { inner_.Abandon(port); }
  void WatchCancel(serial::PortNumber port, const CancelToken* cancel) override {
    inner_.WatchCancel(port, cancel);
  }

 private:
  ReceiverPort& inner_;
};

}  // namespace tavrel::detector
