// The operations of the serial library and the packet link that the detector calls, and the
// blocking waits it makes, behind one interface: the real one goes to ReceiverLink and the
// serial library; tests substitute a fake that skips the waits.
#pragma once

#include <cstdint>

#include "link/port_config.h"
#include "serial/serial.h"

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
  virtual void Wait(int milliseconds) = 0;
};

// The real thing: ReceiverLink over the serial library, with real sleeps.
ReceiverPort& LiveReceiverPort();
