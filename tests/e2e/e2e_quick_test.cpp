// The quick scan with the real serial library over the in-process line to the receiver
// simulator, whose frame decoder may be anywhere in a frame when the right settings come: after
// bytes it heard at another rate, or just after a DLE.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "detector/scan_plan.h"
#include "e2e_support.h"
#include "link/packet_link.h"
#include "serial/serial.h"

using namespace tavrel::detector;
using namespace tavrel::link;
using namespace tavrel::serial;

namespace e2e {
namespace {

using tavrel::sim::EventKind;
using tavrel::sim::Parity;

class QuickLineRun : public RunTest {
 protected:
  void StartReceiver(const tavrel::sim::LineSettings& settings) {
    tavrel::sim::Options options;
    options.settings = settings;
    std::string error;
    simulator = tavrel::sim::Simulator::StartInProcess(1, options, &error);
    ASSERT_TRUE(simulator) << error;
  }

  Outcome RunQuick(std::optional<LineSettings> remembered) {
    Detector detector(port);
    RunRequest request;
    request.port = 1;
    request.plan = QuickScanPlan(remembered);
    return detector.Run(request);
  }

  // Sends raw bytes to the receiver at 9600 None 8 1 and closes the port once they are gone.
  void SendRaw(const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(SerialOpen(1, kPortBuffered, 4096, 9600, 0, 8, 1));
    for (std::uint8_t b : bytes) ASSERT_TRUE(SerialPutByte(1, b));
    SerialFlushTx(1);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (SerialTxPendingMs(1) > 0 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SerialClose(1);
  }
};

struct GarbageCase {
  const char* name;
  LineSettings rememberedBefore;  // where the receiver was last time: probed first, as garbage
  int garbageBaud;
};

void PrintTo(const GarbageCase& c, std::ostream* out) { *out << c.name; }

class AfterBytesAtAnotherRate : public QuickLineRun,
                                public ::testing::WithParamInterface<GarbageCase> {};

// The receiver moved to 9600 since it was last found: the quick scan's first pair goes out at
// the old rate and reaches it as garbage, and the next combination still finds it.
TEST_P(AfterBytesAtAnotherRate, IsFoundOnTheQuickPass) {
  const GarbageCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartReceiver(Line(9600, Parity::None, 1)));

  const Outcome outcome = RunQuick(c.rememberedBefore);

  ASSERT_EQ(outcome.kind, OutcomeKind::Detected) << SettingsText(outcome.found);
  EXPECT_EQ(SettingsText(outcome.found), "9600 None 8 1");
  const auto counts = CountPerSetting(port.probes);
  EXPECT_EQ(counts.at(SettingsText(c.rememberedBefore)), 2);
  // The pair, then the probe that confirms the reply (a second one should the first reply be
  // slow to come).
  EXPECT_GE(counts.at("9600 None 8 1"), 3);
  EXPECT_LE(counts.at("9600 None 8 1"), 4);
  // The first pair reached the receiver, as garbage.
  bool garbled = false;
  for (const tavrel::sim::Event& e : simulator->Events())
    garbled |= e.kind == EventKind::BytesGarbled && e.toReceiver && e.pc.baudRate == c.garbageBaud;
  EXPECT_TRUE(garbled);
}

INSTANTIATE_TEST_SUITE_P(Rates, AfterBytesAtAnotherRate,
                         ::testing::Values(GarbageCase{"At4800", {5, 0, 0, 0}, 4800},
                                           GarbageCase{"At38400", {8, 0, 0, 0}, 38400},
                                           GarbageCase{"At2400Even", {4, 2, 0, 0}, 2400}),
                         [](const ::testing::TestParamInfo<GarbageCase>& param) {
                           return std::string(param.param.name);
                         });

struct DecoderStateCase {
  const char* name;
  std::vector<std::uint8_t> heard;  // at the receiver's own settings, before the scan
};

void PrintTo(const DecoderStateCase& c, std::ostream* out) { *out << c.name; }

class PartWayThroughAFrame : public QuickLineRun,
                             public ::testing::WithParamInterface<DecoderStateCase> {};

// A receiver left just after a DLE takes the first probe's DLE as its pair, and one half-way
// through a frame of its own takes the first probe as more of that frame: either way the first
// probe is no frame to it. Its DLE ETX ends what the receiver was reading, and the second probe
// of the pair is read whole and answered.
TEST_P(PartWayThroughAFrame, IsFoundByTheSecondProbeOfThePair) {
  ASSERT_NO_FATAL_FAILURE(StartReceiver(Line(9600, Parity::None, 1)));
  ASSERT_NO_FATAL_FAILURE(SendRaw(GetParam().heard));

  const Outcome outcome = RunQuick(std::nullopt);

  ASSERT_EQ(outcome.kind, OutcomeKind::Detected) << SettingsText(outcome.found);
  EXPECT_EQ(SettingsText(outcome.found), "9600 None 8 1");
  // The pair and the probe that confirms the reply.
  EXPECT_EQ(port.probes.size(), 3u);
  // Only one of the pair was answered (one probe alone would have found nothing here), and the
  // confirming probe.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Only(simulator->Events(), EventKind::ReplySent).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(States, PartWayThroughAFrame,
                         ::testing::Values(DecoderStateCase{"JustAfterADle", {kDle}},
                                           DecoderStateCase{"InsideAFrameAfterADle",
                                                            {kDle, 0x33, 0x01, 0x02, kDle}}),
                         [](const ::testing::TestParamInfo<DecoderStateCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace e2e
