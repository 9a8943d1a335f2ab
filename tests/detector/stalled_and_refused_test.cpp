// Runs that must end by themselves and say what went wrong: a port whose output never leaves
// (flow control holding it, a server that stopped reading), and settings the PC's own port
// refuses. Against FakeReceiverPort's clock: nothing here sleeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/scan_plan.h"
#include "fake_receiver_port.h"
#include "present/detector_controller.h"
#include "recording_windows.h"

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;

// Named, not anonymous: a unity build compiles this file together with the program's other
// test files, whose file-local helpers share names with these.
namespace stalled_and_refused_test {

using Bytes = std::vector<std::uint8_t>;

struct PlanCase {
  const char* name;
  ScanKind kind;
};

const PlanCase kPlans[] = {{"Full", ScanKind::Full}, {"Quick", ScanKind::Quick}};

class EveryPlan : public ::testing::TestWithParam<PlanCase> {
 protected:
  FakeReceiverPort port;
  Detector detector{port};

  Outcome Run(bool detectOnly = true, LineSettings chosen = {7, 2, 0, 0}) {
    RunRequest request;
    request.port = 4;
    request.plan = PlanOfKind(GetParam().kind);
    request.detectOnly = detectOnly;
    request.chosen = chosen;
    return detector.Run(request);
  }

  std::int64_t ClockAtEnd() const {
    std::int64_t now = 0;
    for (const PortCall& c : port.calls)
      if (c.kind == PortCall::Wait) now += c.args[0];
    return now;
  }
};

std::string PlanName(const ::testing::TestParamInfo<PlanCase>& param) { return param.param.name; }

// Output that never leaves holds no run: once it has waited well past its wire time the run ends
// as a port that does not send, and the port is abandoned (closed).
TEST_P(EveryPlan, APortWhoseOutputNeverLeavesEndsTheScan) {
  port.holdOutput = true;
  const Outcome outcome = Run();

  EXPECT_EQ(outcome.kind, OutcomeKind::PortNotSending);
  EXPECT_NE(outcome.failure.text.find("had not left"), std::string::npos) << outcome.failure.text;
  ASSERT_FALSE(port.calls.empty());
  EXPECT_EQ(port.calls.back().kind, PortCall::Abandon);
  // Still on the first combination: it was given more than its wire time, but not for ever.
  EXPECT_EQ(port.Count(PortCall::Configure), 1);
  EXPECT_GE(ClockAtEnd(), 1500);
  EXPECT_LT(ClockAtEnd(), 10'000);
}

// The same while the configuration packet should be leaving.
TEST_P(EveryPlan, APortThatStopsSendingDuringTheSetEndsIt) {
  int probesAtLastReply = 0;
  port.answer = [this, &probesAtLastReply](const PollContext& c) {
    if (c.afterPortConfig || !(c.line == LineValues{4800, 0, 8, 1})) return Bytes{};
    if (c.totalProbes <= probesAtLastReply) return Bytes{};  // nothing new to answer
    // From the reply that confirms the receiver on, nothing leaves.
    if (probesAtLastReply > 0) port.holdOutput = true;
    probesAtLastReply = c.totalProbes;
    return ProbeReplyFrame();
  };
  const Outcome outcome = Run(false);

  EXPECT_EQ(outcome.kind, OutcomeKind::PortNotSending);
  EXPECT_EQ(ValuesOf(outcome.found), (LineValues{4800, 0, 8, 1}));
  EXPECT_EQ(port.Count(PortCall::SendPortConfig), 1);
  // The PC's port never switched to the chosen settings.
  EXPECT_EQ(port.Only(PortCall::Configure).back().args, (std::vector<int>{4800, 0, 8, 1}));
  EXPECT_EQ(port.calls.back().kind, PortCall::Abandon);
}

// Settings the PC's port refuses are skipped and named with the reason; nothing is probed at
// whatever the port still had, and the receiver is still found at its own settings.
TEST_P(EveryPlan, SettingsThePortRefusesAreSkippedAndNamed) {
  port.acceptsSettings = [](const LineValues& v) { return v.baud != 110 && v.baud != 38400; };
  port.answer = [](const PollContext& c) {
    return c.line == LineValues{19200, 1, 8, 1} ? ProbeReplyFrame() : Bytes{};
  };
  const Outcome outcome = Run();

  ASSERT_EQ(outcome.kind, OutcomeKind::Detected);
  EXPECT_EQ(ValuesOf(outcome.found), (LineValues{19200, 1, 8, 1}));
  // Probes follow only accepted switches.
  bool refusedLast = false;
  for (const PortCall& c : port.calls) {
    if (c.kind == PortCall::Configure) refusedLast = c.args[0] == 110 || c.args[0] == 38400;
    if (c.kind == PortCall::SendProbe) {
      EXPECT_FALSE(refusedLast);
    }
  }
  // The full scan reaches 110 (six refused) before 19200; the quick one neither rate.
  const std::size_t expectedSkipped = GetParam().kind == ScanKind::Full ? 6u : 0u;
  ASSERT_EQ(outcome.skipped.size(), expectedSkipped);
  for (const SkippedCombination& s : outcome.skipped) {
    EXPECT_EQ(ValuesOf(s.settings).baud, 110);
    EXPECT_EQ(s.why.kind, SerialFailureKind::Unsupported);
    EXPECT_EQ(s.why.text, "Invalid argument");
  }
}

// A scan that finds nothing lists every refused combination.
TEST_P(EveryPlan, ANotFoundScanListsEverySkippedCombination) {
  port.acceptsSettings = [](const LineValues& v) { return v.parity == 0; };
  const Outcome outcome = Run();
  EXPECT_EQ(outcome.kind, OutcomeKind::NotFound);
  EXPECT_EQ(outcome.skipped.size(), 36u);
  EXPECT_EQ(port.Count(PortCall::SendProbe), 18 * (GetParam().kind == ScanKind::Full ? 5 : 2));
}

// A set the PC's port cannot take is never confirmed, even though the receiver (still at its
// old settings, with the port still there too) answers every probe.
TEST_P(EveryPlan, ASetThePortCannotTakeIsNotConfirmedWithTheReason) {
  port.acceptsSettings = [](const LineValues& v) { return v.baud != 19200; };
  port.answer = [](const PollContext& c) {
    return c.line == LineValues{2400, 0, 8, 1} ? ProbeReplyFrame() : Bytes{};
  };
  const Outcome outcome = Run(false, {7, 2, 0, 0});

  EXPECT_EQ(outcome.kind, OutcomeKind::SetNotConfirmed);
  EXPECT_EQ(outcome.failure.kind, SerialFailureKind::Unsupported);
  EXPECT_EQ(ValuesOf(outcome.found), (LineValues{2400, 0, 8, 1}));
  // No confirmation probe after the refused switch (the set's, the last one).
  const std::vector<PortCall> configures = port.Only(PortCall::Configure);
  ASSERT_FALSE(configures.empty());
  EXPECT_EQ(configures.back().args[0], 19200);
  std::size_t lastConfigure = 0;
  for (std::size_t i = 0; i < port.calls.size(); ++i)
    if (port.calls[i].kind == PortCall::Configure) lastConfigure = i;
  for (std::size_t i = lastConfigure; i < port.calls.size(); ++i)
    EXPECT_NE(port.calls[i].kind, PortCall::SendProbe) << Describe(port.calls[i]);
}

INSTANTIATE_TEST_SUITE_P(Plans, EveryPlan, ::testing::ValuesIn(kPlans), PlanName);

// The windows warn with the port's own words, like a lost port, and never show Results.
TEST(StalledPortWarning, SaysWhatToCheckWithoutBlamingTheReceiver) {
  RecordingWindows windows;
  FakeReceiverPort port;
  port.holdOutput = true;
  DetectorController controller(windows, port);
  controller.Button_OKClick();

  EXPECT_TRUE(windows.shownResults.empty());
  ASSERT_EQ(windows.warnings.size(), 1u);
  EXPECT_EQ(windows.warnings[0].text,
            "The selected comm port is not sending (is hardware flow control on with nothing "
            "connected?)");
  EXPECT_EQ(windows.warnings[0].caption, "Warning");
  EXPECT_TRUE(windows.state.okEnabled);
  EXPECT_FALSE(windows.state.busyCursor);
}

}  // namespace stalled_and_refused_test
