// The port configuration packet (ID 0xBC) that asks the receiver to switch its line settings.
#pragma once

#include <cstdint>

namespace tavrel::link {

struct PacketLink;

inline constexpr std::uint8_t kPortConfigId = 0xBC;
inline constexpr int kPortConfigPacketLength = 11;
// The configuration packet's longest frame on the wire: DLE, the ID, ten body bytes each of
// which may be a doubled DLE, DLE ETX.
inline constexpr int kLongestConfigFrameBytes = 2 + 2 * (kPortConfigPacketLength - 1) + 2;

struct PortConfigRequest {
  std::uint8_t Lead;          // always 0xFF
  std::uint8_t BaudCode;      // 1 (110) .. 9 (38400)
  std::uint8_t DataBitsCode;  // 3 for 8 data bits
  std::uint8_t ParityCode;    // 0 none, 1 odd, 2 even
  std::uint8_t StopBitsCode;  // 0 one, 1 two
  std::uint8_t Tail1;         // always 2
  std::uint8_t Tail2;         // always 2
};

// Lays the request out as the 11-byte packet, ID first.
void BuildPortConfigPacket(const PortConfigRequest& request,
                           std::uint8_t packet[kPortConfigPacketLength]);

// Frames and queues the packet on the link's port.
void SendPortConfig(const PortConfigRequest* request, PacketLink* link);

}  // namespace tavrel::link
