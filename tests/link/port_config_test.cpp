// The port configuration packet: byte layout from the request, and its frame.
#include "link/port_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "link/packet_link.h"

using namespace tavrel::link;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One layout case: the request given to BuildPortConfigPacket, the exact packet bytes it must
// write, and the exact frame BuildFrame must make of that packet.
struct ConfigCase {
  std::string name;
  PortConfigRequest request;
  Bytes packet;
  Bytes frame;
};

// Parameterised so that each case is reported under its own name, taken from the name generator at
// the end of the instantiation.
class PortConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(PortConfigTest, LaysOutPacketAndFrame) {
  const ConfigCase& c = GetParam();
  // The buffer is one byte longer than the packet, so a write past its end would change the guard
  // byte that the second check expects to still hold 0xEE.
  std::uint8_t packet[kPortConfigPacketLength + 1];
  // Bytes 7 and 10 must come out zero whatever the buffer held; the extra byte must stay.
  std::memset(packet, 0xEE, sizeof packet);
  BuildPortConfigPacket(c.request, packet);
  EXPECT_EQ(Bytes(packet, packet + kPortConfigPacketLength), c.packet);
  EXPECT_EQ(packet[kPortConfigPacketLength], 0xEE);

  std::uint8_t frame[kFrameBufferSize];
  // BuildFrame returns the frame's length. The expected frames are a leading 0x10, the packet with
  // each 0x10 doubled, then 0x10 0x03, so 11 packet bytes with no 0x10 give 14.
  const std::int32_t size = BuildFrame(kPortConfigPacketLength, packet, frame);
  // Only the first size bytes are compared, so anything left in the buffer beyond the returned
  // length is not checked.
  EXPECT_EQ(Bytes(frame, frame + size), c.frame);
}

// The seven request fields map to the packet as 0xBC, field 1, field 2 twice, fields 3 to 5, a
// zero, fields 6 and 7, and a closing zero. For example, Baud9600None8One {0xFF, 7, 3, 0, 0, 2, 2}
// becomes BC FF 07 07 03 00 00 00 02 02 00.
INSTANTIATE_TEST_SUITE_P(
    Requests, PortConfigTest,
    ::testing::Values(ConfigCase{"Baud9600None8One",
                                 {0xFF, 7, 3, 0, 0, 2, 2},
                                 {0xBC, 0xFF, 0x07, 0x07, 0x03, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00},
                                 {0x10, 0xBC, 0xFF, 0x07, 0x07, 0x03, 0x00, 0x00, 0x00, 0x02, 0x02,
                                  0x00, 0x10, 0x03}},
                      ConfigCase{"Baud38400Even8Two",
                                 {0xFF, 9, 3, 2, 1, 2, 2},
                                 {0xBC, 0xFF, 0x09, 0x09, 0x03, 0x02, 0x01, 0x00, 0x02, 0x02, 0x00},
                                 {0x10, 0xBC, 0xFF, 0x09, 0x09, 0x03, 0x02, 0x01, 0x00, 0x02, 0x02,
                                  0x00, 0x10, 0x03}},
                      ConfigCase{"Baud110Odd8One",
                                 {0xFF, 1, 3, 1, 0, 2, 2},
                                 {0xBC, 0xFF, 0x01, 0x01, 0x03, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00},
                                 {0x10, 0xBC, 0xFF, 0x01, 0x01, 0x03, 0x01, 0x00, 0x00, 0x02, 0x02,
                                  0x00, 0x10, 0x03}},
                      // Each field lands in its own place: distinct values show any swap.
                      ConfigCase{"EveryFieldDistinct",
                                 {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7},
                                 {0xBC, 0xA1, 0xA2, 0xA2, 0xA3, 0xA4, 0xA5, 0x00, 0xA6, 0xA7, 0x00},
                                 {0x10, 0xBC, 0xA1, 0xA2, 0xA2, 0xA3, 0xA4, 0xA5, 0x00, 0xA6, 0xA7,
                                  0x00, 0x10, 0x03}},
                      // A code of 0x10 is stuffed like any body byte; the baud code appears twice,
                      // so doubled twice.
                      ConfigCase{"BaudCodeHoldingDle",
                                 {0xFF, 0x10, 3, 0, 0, 2, 2},
                                 {0xBC, 0xFF, 0x10, 0x10, 0x03, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00},
                                 {0x10, 0xBC, 0xFF, 0x10, 0x10, 0x10, 0x10, 0x03, 0x00, 0x00, 0x00,
                                  0x02, 0x02, 0x00, 0x10, 0x03}},
                      ConfigCase{"TailHoldingDle",
                                 {0xFF, 7, 3, 0, 0, 0x10, 2},
                                 {0xBC, 0xFF, 0x07, 0x07, 0x03, 0x00, 0x00, 0x00, 0x10, 0x02, 0x00},
                                 {0x10, 0xBC, 0xFF, 0x07, 0x07, 0x03, 0x00, 0x00, 0x00, 0x10, 0x10,
                                  0x02, 0x00, 0x10, 0x03}}),
    [](const ::testing::TestParamInfo<ConfigCase>& param) { return param.param.name; });

}  // namespace
