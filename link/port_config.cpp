#include "link/port_config.h"

#include "link/packet_link.h"

namespace tavrel::link {

void BuildPortConfigPacket(const PortConfigRequest& request,
                           std::uint8_t packet[kPortConfigPacketLength]) {
  // The receiver expects the baud code twice, and data bits ahead of parity and stop bits.
  packet[0] = kPortConfigId;
  packet[1] = request.Lead;
  packet[2] = request.BaudCode;
  packet[3] = request.BaudCode;
  packet[4] = request.DataBitsCode;
  packet[5] = request.ParityCode;
  packet[6] = request.StopBitsCode;
  packet[7] = 0x00;
  packet[8] = request.Tail1;
  packet[9] = request.Tail2;
  packet[10] = 0x00;
}

void SendPortConfig(const PortConfigRequest* request, PacketLink* link) {
  if (request == nullptr || link == nullptr) {
    return;
  }
  std::uint8_t packet[kPortConfigPacketLength];
  BuildPortConfigPacket(*request, packet);
  PacketLinkSend(kPortConfigPacketLength, packet, link);
}

}  // namespace tavrel::link
