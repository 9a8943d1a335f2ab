// The operations of the serial library and the packet link that the detector calls, and the
// blocking waits it makes, behind one interface: the real one goes to ReceiverLink and the
// serial library; tests substitute a fake with a clock of its own that skips the waits.
#pragma once

#include <cstdint>

#include "link/port_config.h"
#include "serial/serial.h"

class CancelToken;

class ReceiverPort {
 public:
  virtual ~ReceiverPort() = default;

  virtual bool OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                        std::uint8_t parity, std::uint8_t stopBits) = 0;
  virtual bool Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity,
                         std::int32_t dataBits, std::int32_t stopBits) = 0;
  virtual bool PurgeRx(PortNumber port) = 0;
  virtual void TxSettle(PortNumber port) = 0;
  virtual void SendProbe() = 0;
  virtual void SendPortConfig(const PortConfigRequest& request) = 0;
  virtual void Poll() = 0;  // PacketLinkPoll(ReceiverLink, OnPacket)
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
};

// The real thing: ReceiverLink over the serial library, with real sleeps.
ReceiverPort& LiveReceiverPort();

// Passes every call on to another port; a subclass overrides the calls it wants to watch.
class ForwardingReceiverPort : public ReceiverPort {
 public:
  explicit ForwardingReceiverPort(ReceiverPort& inner) : inner_(inner) {}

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

 private:
  ReceiverPort& inner_;
};
