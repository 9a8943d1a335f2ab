// Replies that come in after the port has switched, with the real serial library over the
// in-process line to a simulator that stalls before its first reply: the scan names the
// combination the reply answers, never the one that happened to be in force when it came. (Over
// this line a reply late enough to come in at another parity arrives garbled and is no reply;
// over a pseudo-terminal or a network it arrives clean: e2e_pty_test and the fake port's tests
// have those.) And the quick scan from remembered settings with two stop bits names what the
// full scan names.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "detector/scan_plan.h"
#include "e2e_support.h"
#include "serial/serial.h"

using namespace tavrel::detector;

namespace e2e {
namespace {

using tavrel::sim::EventKind;
using tavrel::sim::Parity;

// The full scan's pace and order from 9600 None 8 1 on: the combinations before it take 20 s
// and show nothing more.
ScanPlan FullPlanFrom9600() {
  ScanPlan plan = FullScanPlan();
  plan.order.erase(plan.order.begin(), plan.order.begin() + (CombinationNumber({6, 0, 0, 0}) - 1));
  return plan;
}

// One run of a detector over `port` on COM 1, ended (the detector gone) before it returns.
Outcome RunOnPort1(ReceiverPort& port, const ScanPlan& plan) {
  Detector detector(port);
  RunRequest request;
  request.port = 1;
  request.plan = plan;
  return detector.Run(request);
}

// The receiver's replies to the five probes at 9600 None 8 1 come in while 9600 None 8 2 is in
// force, where they read cleanly (a UART checks only the first stop bit).
TEST_F(RunTest, AStalledReplyThatComesInAtTheNextCombinationNamesTheReceiversOwn) {
  tavrel::sim::Options options;
  options.settings = Line(9600, Parity::None, 1);
  options.faults.replyStalls = {std::chrono::milliseconds(400)};
  std::string error;
  simulator = tavrel::sim::Simulator::StartInProcess(1, options, &error);
  ASSERT_TRUE(simulator) << error;

  const Outcome outcome = RunOnPort1(port, FullPlanFrom9600());
  DumpLogIfAsked(*simulator);

  ASSERT_EQ(outcome.kind, OutcomeKind::Detected) << SettingsText(outcome.found);
  EXPECT_EQ(SettingsText(outcome.found), "9600 None 8 1");
  // The stalled reply came in after the port had left 9600 None 8 1: from the receiver's end,
  // the first reply went out after the first probe at 9600 None 8 2.
  const std::vector<tavrel::sim::Event> replies = simulator->EventsOf(EventKind::ReplySent);
  ASSERT_FALSE(replies.empty());
  std::vector<double> probesAtNone2;
  for (const tavrel::sim::Event& e : simulator->Events())
    if (e.kind == EventKind::BytesGarbled || e.kind == EventKind::FrameSeen) {
      if (e.pc == Line(9600, Parity::None, 2)) probesAtNone2.push_back(e.time);
    }
  ASSERT_FALSE(probesAtNone2.empty());
  EXPECT_LT(probesAtNone2.front(), replies.front().time);
}

// A receiver at 9600 None 8 1 answers at 9600 None 8 2 as well (a UART checks only the first
// stop bit). Remembered at None 8 2, the quick scan still names None 8 1, as the full scan does.
TEST_F(RunTest, QuickScanFromRememberedTwoStopBitsNamesOneAsTheFullScanDoes) {
  tavrel::sim::Options options;
  options.settings = Line(9600, Parity::None, 1);
  std::string error;
  simulator = tavrel::sim::Simulator::StartInProcess(1, options, &error);
  ASSERT_TRUE(simulator) << error;

  const Outcome outcome = RunOnPort1(port, QuickScanPlan(LineSettings{6, 0, 0, 1}));

  ASSERT_EQ(outcome.kind, OutcomeKind::Detected);
  EXPECT_EQ(SettingsText(outcome.found), "9600 None 8 1");
  EXPECT_EQ(SettingsText(SettingsInForce(outcome)), "9600 None 8 1");
  // Answered at the remembered None 8 2 first.
  ASSERT_GE(port.probes.size(), 2u);
  EXPECT_EQ(port.probes[0], "9600 None 8 2");
  EXPECT_FALSE(simulator->EventsOf(EventKind::ReplySent).empty());
}

}  // namespace
}  // namespace e2e
