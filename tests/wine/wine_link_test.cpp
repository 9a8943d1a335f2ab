// The packet link's Windows build under Wine against the receiver simulator on a pseudo-
// terminal: probes reach the receiver whole and its replies are decoded; a port configuration
// packet switches it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "link/packet_link.h"
#include "link/port_config.h"
#include "link/receiver_flag.h"
#include "peer_client.h"
#include "serial/serial.h"

using namespace tavrel::link;
using namespace tavrel::serial;

namespace {

// The link record of this file's runs, one port at a time.
PacketLink ReceiverLink{};

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using wine_test::Peer;

constexpr int kPort = 7;
constexpr int kProbeId = 0x1F;
constexpr int kPortConfig = 0xBC;

// The body the simulated receiver answers a probe with.
const std::vector<std::uint8_t> kReplyBody = {0x54, 0x53, 0x49, 0x4D, 0x10,
                                              0x03, 0x45, 0x00, 0x01, 0xFF};

std::vector<std::uint8_t> gLastBody;
std::uint32_t gLastId = 0;
int gPackets = 0;

void Record(PacketLink* link) {
  ++gPackets;
  gLastId = link->PacketId;
  gLastBody.assign(link->Body, link->Body + link->PacketLength);
  OnPacket(link);
}

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Connected()) << peer_.Error();
    BindReceiverFound(&ReceiverLink, &found_);
    gPackets = 0;
    gLastId = 0;
    gLastBody.clear();
  }
  void TearDown() override {
    SerialCloseAll();
    BindReceiverFound(&ReceiverLink, nullptr);
    if (HasFailure()) std::printf("simulator log:\n%s", peer_.SimLog(kPort).c_str());
  }

  // Probes once and polls until a reply is decoded or the deadline passes.
  bool ProbeAnswered(milliseconds deadline = milliseconds(3000)) {
    found_ = 0;
    SendProbe(&ReceiverLink);
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(milliseconds(50));
      PacketLinkPoll(&ReceiverLink, Record);
      if (found_ != 0) return true;
    }
    return false;
  }

  std::vector<wine_test::SimFrame> FramesWithId(int id) {
    std::vector<wine_test::SimFrame> frames;
    for (const auto& f : peer_.SimFrames(kPort)) {
      if (f.id == id) frames.push_back(f);
    }
    return frames;
  }

  Peer peer_;
  std::uint8_t found_ = 0;
};

TEST_F(LinkTest, ProbeAtTheReceiversSettingsIsAnswered) {
  ASSERT_TRUE(peer_.StartSim(kPort, "9600 none 8 1")) << peer_.Error();
  ASSERT_TRUE(PacketLinkOpen(&ReceiverLink, kPort, 9600, 8, 0, 1));
  ASSERT_TRUE(ProbeAnswered());
  EXPECT_EQ(gLastId, 0x45u);
  EXPECT_EQ(gLastBody, kReplyBody) << "the stuffed 10 in the body comes out once";
  EXPECT_EQ(gPackets, 1);

  const auto probes = FramesWithId(kProbeId);
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0].pcBaud, 9600);
  EXPECT_TRUE(probes[0].body.empty());
  EXPECT_TRUE(peer_.SimWait(kPort, "ReplySent", 1, 0));
}

TEST_F(LinkTest, ProbeAtAnotherBaudRateGetsNoReply) {
  ASSERT_TRUE(peer_.StartSim(kPort, "19200 none 8 1")) << peer_.Error();
  ASSERT_TRUE(PacketLinkOpen(&ReceiverLink, kPort, 2400, 8, 0, 1));
  EXPECT_FALSE(ProbeAnswered(milliseconds(1500)));
  EXPECT_EQ(found_, 0);
  EXPECT_TRUE(FramesWithId(kProbeId).empty());
  EXPECT_FALSE(peer_.SimWait(kPort, "ReplySent", 1, 0));
}

TEST_F(LinkTest, PortConfigurationSwitchesTheReceiver) {
  ASSERT_TRUE(peer_.StartSim(kPort, "9600 none 8 1")) << peer_.Error();
  ASSERT_TRUE(PacketLinkOpen(&ReceiverLink, kPort, 9600, 8, 0, 1));
  // 4800 baud (code 6), 8 data bits (3), no parity, one stop bit.
  const PortConfigRequest request{0xFF, 6, 3, 0, 0, 2, 2};
  SendPortConfig(&request, &ReceiverLink);
  ASSERT_TRUE(peer_.SimWait(kPort, "SettingsSwitched", 1, 5000)) << "no switch seen";
  EXPECT_EQ(peer_.SimSettings(kPort), "4800 0 8 1");
  const auto configs = FramesWithId(kPortConfig);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].pcBaud, 9600);
  EXPECT_EQ(configs[0].body.size(), 10u);

  ASSERT_TRUE(SerialConfigure(kPort, kPortBuffered, 4096, 4800, 0, 8, 1));
  EXPECT_TRUE(ProbeAnswered()) << "the receiver answers at its new settings";
}

}  // namespace
