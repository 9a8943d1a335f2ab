// The line model against physics, through the in-process line: for a receiver at one setting,
// the PC side (the serial library and the real packet link) steps through the 54 combinations
// that the scan tries and records at which of them a probe gets a well-formed reply.
//
// Printed per combination:  Y  the reply reached the link whole (ReceiverFound set)
//                           r  the receiver decoded the probe and answered, the PC could not read
//                           it .  the probe never reached the receiver as a probe
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "link/packet_link.h"
#include "serial/serial.h"
#include "sim/line_model.h"
#include "sim/simulator.h"
#include "sim_test_support.h"

using namespace tavrel::link;
using namespace tavrel::serial;

namespace {

using namespace std::chrono_literals;
using simtest::ReceiverLink;
using tavrel::sim::EventKind;
using tavrel::sim::LineSettings;
using tavrel::sim::Parity;
using Clock = std::chrono::steady_clock;

constexpr int kCom = 8;
constexpr PortNumber kPort = 8;
constexpr std::int32_t kRates[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
constexpr Parity kParities[] = {Parity::None, Parity::Odd, Parity::Even};
constexpr std::int32_t kStops[] = {1, 2};
constexpr const char* kParityNames[] = {"None", "Odd", "Even"};

struct TableCase {
  const char* name;
  LineSettings receiver;
  bool dropErrored;
};

std::chrono::milliseconds WireTime(const LineSettings& s, int characters) {
  return std::chrono::milliseconds(characters * tavrel::sim::CharTime(s) / 1'000'000 + 1);
}

class Combinations : public ::testing::TestWithParam<TableCase> {
 protected:
  void TearDown() override { SerialCloseAll(); }
};

TEST_P(Combinations, AnswerWherePhysicsAllows) {
  const TableCase& c = GetParam();
  tavrel::sim::Options options = simtest::At(c.receiver);
  options.dropErroredBytes = c.dropErrored;
  std::string error;
  auto simulator = tavrel::sim::Simulator::StartInProcess(kCom, options, &error);
  ASSERT_NE(simulator, nullptr) << error;
  simtest::FoundFlag flag;
  ASSERT_TRUE(simtest::OpenLink(kPort, {110, Parity::None, 8, 1}));
  std::this_thread::sleep_for(600ms);  // the port's I/O thread starts moving bytes after 500 ms

  char result[9][3][2];
  for (int b = 0; b < 9; ++b) {
    for (int p = 0; p < 3; ++p) {
      for (int s = 0; s < 2; ++s) {
        const LineSettings pc{kRates[b], kParities[p], 8, kStops[s]};
        ASSERT_TRUE(SerialConfigure(kPort, kPortBuffered, 4096, pc.baudRate, p, 8, pc.stopBits));
        const std::size_t repliesBefore = simulator->CountEvents(EventKind::ReplySent);
        const std::size_t framesBefore = simulator->CountEvents(EventKind::FrameSeen);
        flag.Clear();
        SendProbe(&ReceiverLink);
        // One I/O pass to send, the probe's wire time, one pass to read, one poll: 400 ms is
        // ample. Once the receiver has answered, give its reply its wire time and more.
        auto deadline = Clock::now() + 400ms + WireTime(pc, 4);
        bool extended = false;
        while (!flag.Set() && Clock::now() < deadline) {
          std::this_thread::sleep_for(50ms);
          PacketLinkPoll(&ReceiverLink, OnPacket);
          if (!extended && simulator->CountEvents(EventKind::ReplySent) > repliesBefore) {
            extended = true;
            deadline = Clock::now() + 500ms + WireTime(c.receiver, 15);
          }
        }
        const bool seen = simulator->CountEvents(EventKind::FrameSeen) > framesBefore;
        result[b][p][s] = flag.Set() ? 'Y' : (extended ? 'r' : (seen ? 's' : '.'));
      }
    }
  }
  SerialCloseAll();
  simulator->Stop();

  std::printf("\nReceiver at %s, its UART %s bytes with parity or framing errors\n",
              tavrel::sim::ToString(c.receiver).c_str(), c.dropErrored ? "drops" : "keeps");
  std::printf("%-7s", "PC");
  for (const char* parity : kParityNames) std::printf(" %4s/1 %4s/2", parity, parity);
  std::printf("\n");
  for (int b = 0; b < 9; ++b) {
    std::printf("%-7d", kRates[b]);
    for (int p = 0; p < 3; ++p) {
      for (int s = 0; s < 2; ++s) std::printf(" %6c", result[b][p][s]);
    }
    std::printf("\n");
  }
  std::fflush(stdout);

  // What physics guarantees: the receiver's own setting answers, and so does the other stop-bit
  // count at the same rate and parity (a UART checks only the first stop bit). No other baud
  // rate answers: every other rate in the table is at least a factor 2 away.
  int rateIndex = 0;
  while (kRates[rateIndex] != c.receiver.baudRate) ++rateIndex;
  const int parityIndex = static_cast<int>(c.receiver.parity);
  EXPECT_EQ(result[rateIndex][parityIndex][0], 'Y');
  EXPECT_EQ(result[rateIndex][parityIndex][1], 'Y');
  for (int b = 0; b < 9; ++b) {
    if (b == rateIndex) continue;
    for (int p = 0; p < 3; ++p) {
      for (int s = 0; s < 2; ++s) {
        EXPECT_NE(result[b][p][s], 'Y') << kRates[b] << " " << kParityNames[p] << " " << kStops[s];
      }
    }
  }
  if (c.dropErrored) {
    // Sent with another parity, or none, the probe's ETX (0x03, an even count of ones) comes
    // with a parity error at least, is dropped, and the probe never completes.
    for (int p = 0; p < 3; ++p) {
      if (p == parityIndex) continue;
      for (int s = 0; s < 2; ++s) {
        EXPECT_NE(result[rateIndex][p][s], 'Y') << kParityNames[p] << " " << kStops[s];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Receivers, Combinations,
    ::testing::Values(TableCase{"At9600None8One", {9600, Parity::None, 8, 1}, false},
                      TableCase{"At38400Even8Two", {38400, Parity::Even, 8, 2}, false},
                      TableCase{
                          "At38400Even8TwoDroppingErrors", {38400, Parity::Even, 8, 2}, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
