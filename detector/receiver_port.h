// The operations of the serial library and the packet link that the detector calls, and the
// blocking waits it makes, behind one interface: the real one (LiveReceiverPort) goes to a link
// record of its own and the serial library; tests substitute a fake with a clock of its own
// that skips the waits. A port object serves one run at a time; runs side by side each have one.
#pragma once

#include <cstdint>

#include "link/packet_link.h"
#include "link/port_config.h"
#include "serial/serial.h"

class CancelToken;

class ReceiverPort {
 public:
  virtual ~ReceiverPort() = default;

  // The flag that a probe reply on this port's link sets: the ReceiverFound of the Detector
  // that runs on it (nullptr: none).
  virtual void BindReceiverFound(std::uint8_t* flag) = 0;
  virtual std::uint8_t* BoundReceiverFound() = 0;

  virtual bool OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                        std::uint8_t parity, std::uint8_t stopBits) = 0;
  virtual bool Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity,
                         std::int32_t dataBits, std::int32_t stopBits) = 0;
  virtual bool PurgeRx(PortNumber port) = 0;
  virtual void TxSettle(PortNumber port) = 0;
  virtual void SendProbe() = 0;
  virtual void SendPortConfig(const PortConfigRequest& request) = 0;
  virtual void Poll() = 0;  // PacketLinkPoll(&ReceiverLink, OnPacket) on its own link
  // Probe replies its link read spoiled by a line error since the port opened (the link's
  // SpoiledReplies): the receiver answered where it cannot be read cleanly.
  virtual std::uint32_t SpoiledReplies() { return 0; }
  // Sleeps; false, as soon as it is cancelled, when cancel is given and gets cancelled.
  virtual bool Wait(int milliseconds, const CancelToken* cancel) = 0;
  // A steady clock in milliseconds (any origin).
  virtual std::int64_t NowMs() = 0;

  // The wire, as the serial library reckons it (see serial.h).
  virtual std::int32_t TxPendingMs(PortNumber port) = 0;
  virtual std::int32_t TxIdleMs(PortNumber port) = 0;
  virtual std::int32_t RxIdleMs(PortNumber port) = 0;
  virtual std::int32_t RxLatencyMs(PortNumber port) = 0;

  // The device failed during the run, and why (also why an open failed).
  virtual bool Lost(PortNumber port) = 0;
  virtual SerialFailure LastFailure(PortNumber port) = 0;
  // Ends the run on the port: what is queued is discarded and the port is closed.
  virtual void Abandon(PortNumber port) = 0;

  // From now on (nullptr: no longer) a cancel also cuts short the port's own long waits: a
  // network port's open and its waits for the server's answers. A port without such waits
  // ignores it.
  virtual void WatchCancel(PortNumber /*port*/, const CancelToken* /*cancel*/) {}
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
  bool OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits, std::uint8_t parity,
                std::uint8_t stopBits) override;
  bool Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                 std::int32_t stopBits) override;
  bool PurgeRx(PortNumber port) override;
  void TxSettle(PortNumber port) override;
  void SendProbe() override;
  void SendPortConfig(const PortConfigRequest& request) override;
  void Poll() override;
  std::uint32_t SpoiledReplies() override { return ReceiverLink.SpoiledReplies; }
  bool Wait(int milliseconds, const CancelToken* cancel) override;
  std::int64_t NowMs() override;
  std::int32_t TxPendingMs(PortNumber port) override;
  std::int32_t TxIdleMs(PortNumber port) override;
  std::int32_t RxIdleMs(PortNumber port) override;
  std::int32_t RxLatencyMs(PortNumber port) override;
  bool Lost(PortNumber port) override;
  SerialFailure LastFailure(PortNumber port) override;
  void Abandon(PortNumber port) override;
  void WatchCancel(PortNumber port, const CancelToken* cancel) override;

  // The link record of this port's runs.
  PacketLink ReceiverLink{};
};

// Passes every call on to another port; a subclass overrides the calls it wants to watch.
class ForwardingReceiverPort : public ReceiverPort {
 public:
  explicit ForwardingReceiverPort(ReceiverPort& inner) : inner_(inner) {}

  void BindReceiverFound(std::uint8_t* flag) override { inner_.BindReceiverFound(flag); }
  std::uint8_t* BoundReceiverFound() override { return inner_.BoundReceiverFound(); }

  bool OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits, std::uint8_t parity,
                std::uint8_t stopBits) override {
    return inner_.OpenLink(port, baudRate, dataBits, parity, stopBits);
  }
  bool Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity, std::int32_t dataBits,
                 std::int32_t stopBits) override {
    return inner_.Configure(port, baudRate, parity, dataBits, stopBits);
  }
  bool PurgeRx(PortNumber port) override { return inner_.PurgeRx(port); }
  void TxSettle(PortNumber port) override { inner_.TxSettle(port); }
  void SendProbe() override { inner_.SendProbe(); }
  void SendPortConfig(const PortConfigRequest& request) override { inner_.SendPortConfig(request); }
  void Poll() override { inner_.Poll(); }
  std::uint32_t SpoiledReplies() override { return inner_.SpoiledReplies(); }
  bool Wait(int milliseconds, const CancelToken* cancel) override {
    return inner_.Wait(milliseconds, cancel);
  }
  std::int64_t NowMs() override { return inner_.NowMs(); }
  std::int32_t TxPendingMs(PortNumber port) override { return inner_.TxPendingMs(port); }
  std::int32_t TxIdleMs(PortNumber port) override { return inner_.TxIdleMs(port); }
  std::int32_t RxIdleMs(PortNumber port) override { return inner_.RxIdleMs(port); }
  std::int32_t RxLatencyMs(PortNumber port) override { return inner_.RxLatencyMs(port); }
  bool Lost(PortNumber port) override { return inner_.Lost(port); }
  SerialFailure LastFailure(PortNumber port) override { return inner_.LastFailure(port); }
  void Abandon(PortNumber port) override { inner_.Abandon(port); }
  void WatchCancel(PortNumber port, const CancelToken* cancel) override {
    inner_.WatchCancel(port, cancel);
  }

 private:
  ReceiverPort& inner_;
};
