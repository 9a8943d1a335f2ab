// PacketLinkOpen over the in-process line to the simulator, which sees every line setting
// (a pty hides parity and data bits). Checks that data bits and parity, passed to the link in
// the opposite order from the serial library, reach the line in their own places.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "link/packet_link.h"
#include "link/receiver_flag.h"
#include "serial/serial.h"
#include "sim/simulator.h"

using namespace tavrel::link;
using namespace tavrel::serial;

namespace {

// The link record of this file's runs, one port at a time.
PacketLink ReceiverLink{};

using namespace std::chrono_literals;

constexpr int kCom = 7;

struct OpenCase {
  std::string name;
  std::int32_t baudRate;
  std::int32_t dataBits;
  std::uint8_t parity;
  std::uint8_t stopBits;
  tavrel::sim::LineSettings expected;
};

class LinkOpenSimLineTest : public ::testing::TestWithParam<OpenCase> {
 protected:
  void TearDown() override {
    BindReceiverFound(&ReceiverLink, nullptr);
    SerialClose(static_cast<PortNumber>(kCom));
  }
};

TEST_P(LinkOpenSimLineTest, SettingsReachTheLineAndTheReceiverAnswers) {
  const OpenCase& c = GetParam();
  tavrel::sim::Options options;
  options.settings = c.expected;
  std::string error;
  auto simulator = tavrel::sim::Simulator::StartInProcess(kCom, options, &error);
  ASSERT_NE(simulator, nullptr) << error;

  ASSERT_TRUE(PacketLinkOpen(&ReceiverLink, kCom, c.baudRate, c.dataBits, c.parity, c.stopBits));
  EXPECT_EQ(simulator->PcSettings(), c.expected) << tavrel::sim::ToString(simulator->PcSettings());

  // At the receiver's own settings a probe is answered and the reply recognised.
  std::uint8_t found = 0;
  BindReceiverFound(&ReceiverLink, &found);
  SendProbe(&ReceiverLink);
  ASSERT_TRUE(simulator->WaitForEvents(tavrel::sim::EventKind::ReplySent, 1, 10s));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (found == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    PacketLinkPoll(&ReceiverLink, OnPacket);
  }
  EXPECT_EQ(found, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LinkOpenSimLineTest,
    ::testing::Values(
        OpenCase{"Baud4800Odd7Two", 4800, 7, 1, 2, {4800, tavrel::sim::Parity::Odd, 7, 2}},
        OpenCase{"Baud9600Even8One", 9600, 8, 2, 1, {9600, tavrel::sim::Parity::Even, 8, 1}},
        OpenCase{"Baud38400None7One", 38400, 7, 0, 1, {38400, tavrel::sim::Parity::None, 7, 1}}),
    [](const ::testing::TestParamInfo<OpenCase>& param) { return param.param.name; });

}  // namespace
