// The scan plans (which combinations, in which order, probed how) and the quick scan run by the
// one Detector::Run, against FakeReceiverPort's own clock: nothing here sleeps.
#include "detector/scan_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "detector/detector.h"
#include "detector/scan_pace.h"
#include "detector/wire_timing.h"
#include "fake_receiver_port.h"

using namespace tavrel::detector;

// Named, not anonymous: a unity build compiles this file together with the program's other
// test files, whose file-local helpers share names with these.
namespace scan_plan_test {

using Bytes = std::vector<std::uint8_t>;

std::string Text(const LineSettings& s) {
  return std::string(SettingTextTable[s.BaudIndex]) + " " +
         SettingTextTable[kParityTextBase + s.ParityIndex] + " " +
         SettingTextTable[kStopBitsTextBase + s.StopBitsIndex];
}

bool Same(const LineSettings& a, const LineSettings& b) {
  return std::tie(a.BaudIndex, a.ParityIndex, a.DataBitsIndex, a.StopBitsIndex) ==
         std::tie(b.BaudIndex, b.ParityIndex, b.DataBitsIndex, b.StopBitsIndex);
}

// --- The order of each plan -------------------------------------------------------------

struct OrderCase {
  const char* name;
  ScanPlan plan;
  // The first combinations of the order, and some at fixed places further on.
  std::vector<std::pair<int, std::string>> at;
};

std::vector<OrderCase> OrderCases() {
  return {
      {"Full",
       FullScanPlan(),
       {{1, "110 None 1"},
        {2, "110 None 2"},
        {3, "110 Odd 1"},
        {7, "300 None 1"},
        {37, "9600 None 1"},
        {54, "38400 Even 2"}}},
      {"QuickWithNothingRemembered",
       QuickScanPlan(),
       {{1, "9600 None 1"},
        {2, "9600 None 2"},
        {3, "9600 Odd 1"},
        {6, "9600 Even 2"},
        {7, "19200 None 1"},
        {13, "38400 None 1"},
        {19, "4800 None 1"},
        {25, "2400 None 1"},
        {31, "1200 None 1"},
        {37, "600 None 1"},
        {43, "300 None 1"},
        {49, "110 None 1"},
        {54, "110 Even 2"}}},
      {"QuickWithRemembered2400Even",
       QuickScanPlan(LineSettings{4, 2, 0, 0}),
       {{1, "2400 Even 1"},
        {2, "9600 None 1"},
        {26, "2400 None 1"},
        {29, "2400 Odd 2"},
        {30, "2400 Even 2"},
        {31, "1200 None 1"},
        {54, "110 Even 2"}}},
      {"QuickWithRemembered110None",
       QuickScanPlan(LineSettings{0, 0, 0, 0}),
       {{1, "110 None 1"}, {2, "9600 None 1"}, {50, "110 None 2"}, {54, "110 Even 2"}}},
      // Indices that name no combination (a garbled memory) are not tried first.
      {"QuickWithSomethingOutsideTheTables",
       QuickScanPlan(LineSettings{9, 0, 0, 0}),
       {{1, "9600 None 1"}, {54, "110 Even 2"}}},
  };
}

class PlanOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PlanOrder, TriesEveryCombinationOnceInItsOrder) {
  const OrderCase& c = GetParam();
  ASSERT_EQ(c.plan.order.size(), static_cast<std::size_t>(kCombinationCount));
  std::set<int> numbers;
  for (const LineSettings& s : c.plan.order) {
    ASSERT_TRUE(IsCombination(s));
    numbers.insert(CombinationNumber(s));
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kCombinationCount));
  for (const auto& [place, text] : c.at)
    EXPECT_EQ(Text(c.plan.order[static_cast<std::size_t>(place - 1)]), text) << "place " << place;
}

std::string OrderName(const ::testing::TestParamInfo<OrderCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Plans, PlanOrder, ::testing::ValuesIn(OrderCases()), OrderName);

TEST(PlanPace, FullProbesFiveTimesAtThePaceQuickTwiceBackToBack) {
  const ScanPlan full = FullScanPlan();
  EXPECT_EQ(full.kind, ScanKind::Full);
  EXPECT_EQ(full.probes, kProbesPerCombination);
  EXPECT_TRUE(full.paced);
  EXPECT_TRUE(full.purgeAfterSwitch);
  const ScanPlan quick = QuickScanPlan();
  EXPECT_EQ(quick.kind, ScanKind::Quick);
  EXPECT_EQ(quick.probes, 2);
  EXPECT_FALSE(quick.paced);
  // The receiver gets as long to begin its answer as the full scan's pace gives it.
  EXPECT_EQ(quick.answerDelayMs, kProbeReplyWaitMs);
  EXPECT_STREQ(ScanKindName(ScanKind::Quick), "quick");
  EXPECT_STREQ(ScanKindName(ScanKind::Full), "full");
}

// --- The quick scan run by the detector -------------------------------------------------

class QuickScan : public ::testing::Test {
 protected:
  FakeReceiverPort port;
  std::optional<Detector> detector{std::in_place, port};

  // A new receiver and port for the next case (the detector binds its flag to its port).
  void Fresh() {
    detector.reset();
    port = FakeReceiverPort();
    detector.emplace(port);
  }

  Outcome Run(ScanPlan plan, bool detectOnly = true, LineSettings chosen = {7, 2, 0, 0}) {
    RunRequest request;
    request.port = 2;
    request.plan = std::move(plan);
    request.detectOnly = detectOnly;
    request.chosen = chosen;
    return detector->Run(request);
  }

  // The PC port's settings at each probe, in order.
  std::vector<LineValues> ProbedLines() const { return port.ProbedLines(); }
};

// A receiver that answers each probe it hears at its own settings.
std::function<Bytes(const PollContext&)> AnswersAt(LineValues at) {
  return [at](const PollContext& c) {
    return c.line == at && c.probesSinceConfigure > 0 ? ProbeReplyFrame() : Bytes{};
  };
}

// Opens at the plan's first combination and sends its two probes back to back: no wait, poll or
// purge between the switch and the probes, since the switch itself drops what came before.
TEST_F(QuickScan, OpensAtTheFirstCombinationAndSendsTwoProbesBackToBack) {
  port.answer = AnswersAt({9600, 0, 8, 1});
  const Outcome outcome = Run(QuickScanPlan());

  EXPECT_EQ(outcome.kind, OutcomeKind::Detected);
  EXPECT_EQ(outcome.scan, ScanKind::Quick);
  EXPECT_TRUE(Same(outcome.found, LineSettings{6, 0, 0, 0}));
  ASSERT_GE(port.calls.size(), 4u);
  EXPECT_EQ(port.calls[0], (PortCall{PortCall::Open, 2, {9600, 8, 0, 1}}));
  EXPECT_EQ(port.calls[1], (PortCall{PortCall::Configure, 2, {9600, 0, 8, 1}}));
  EXPECT_EQ(port.calls[2].kind, PortCall::SendProbe);
  EXPECT_EQ(port.calls[3].kind, PortCall::SendProbe);
  // The only purge is the confirmation's, once the pair has been answered.
  const auto purge = std::find_if(port.calls.begin(), port.calls.end(),
                                  [](const PortCall& c) { return c.kind == PortCall::PurgeRx; });
  const auto poll = std::find_if(port.calls.begin(), port.calls.end(),
                                 [](const PortCall& c) { return c.kind == PortCall::Poll; });
  EXPECT_LT(poll, purge);
  EXPECT_EQ(port.Count(PortCall::PurgeRx), 1);
}

// What follows the probe first answered: the confirming probe there, then, at the earlier
// combinations of its baud rate in table order, nearest first, a pair and one more probe each.
void ExpectOnlyConfirmationsAfter(const std::vector<LineValues>& probed, std::size_t scanProbes) {
  ASSERT_GT(probed.size(), scanProbes);
  const LineValues candidate = probed[scanProbes - 1];
  EXPECT_EQ(probed[scanProbes], candidate);
  const auto tableNumber = [](const LineValues& v) {
    int baud = 0;
    while (BaudRateTable[baud] != v.baud) ++baud;
    return CombinationNumber({baud, v.parity, 0, v.stopBits - 1});
  };
  for (std::size_t i = scanProbes; i < probed.size(); ++i) {
    EXPECT_EQ(probed[i].baud, candidate.baud) << "probe " << i + 1;
    EXPECT_LE(tableNumber(probed[i]), tableNumber(candidate)) << "probe " << i + 1;
  }
}

// Every probe at its place in the quick order, two per combination, up to the receiver's.
TEST_F(QuickScan, ProbesEachCombinationInTheQuickOrderUpToTheReceivers) {
  const ScanPlan plan = QuickScanPlan();
  struct Case {
    LineValues receiver;
    int place;  // of the receiver's settings in the quick order
  };
  for (const Case& c : {Case{{9600, 0, 8, 1}, 1}, Case{{38400, 2, 8, 1}, 17},
                        Case{{2400, 1, 8, 1}, 27}, Case{{110, 2, 8, 1}, 53}}) {
    SCOPED_TRACE(c.receiver.baud);
    Fresh();
    port.answer = AnswersAt(c.receiver);
    const Outcome outcome = Run(plan);
    ASSERT_EQ(outcome.kind, OutcomeKind::Detected);
    EXPECT_EQ(ValuesOf(outcome.found), c.receiver);
    const std::vector<LineValues> probed = ProbedLines();
    const std::size_t scanProbes = static_cast<std::size_t>(2 * c.place);
    ASSERT_GE(probed.size(), scanProbes);
    for (std::size_t i = 0; i < scanProbes; ++i)
      ASSERT_EQ(probed[i], ValuesOf(plan.order[i / 2])) << "probe " << i + 1;
    ExpectOnlyConfirmationsAfter(probed, scanProbes);
    EXPECT_EQ(port.configuresWhileSending, 0);
  }
}

// Where nothing arrives, a combination ends once a reply could no longer have begun: its probes'
// wire time, the 100 ms the receiver may take, the port's latency and one character; no more.
TEST_F(QuickScan, ASilentCombinationEndsAsSoonAsNoReplyCanHaveBegun) {
  const Outcome outcome = Run(QuickScanPlan());
  EXPECT_EQ(outcome.kind, OutcomeKind::NotFound);
  EXPECT_EQ(port.Count(PortCall::SendProbe), 2 * kCombinationCount);

  // The fake clock between one switch and the next.
  std::vector<std::int64_t> switchedAt;
  std::int64_t now = 0;
  for (const PortCall& c : port.calls) {
    if (c.kind == PortCall::Wait) now += c.args[0];
    if (c.kind == PortCall::Configure) switchedAt.push_back(now);
  }
  switchedAt.push_back(now);
  const ScanPlan plan = QuickScanPlan();
  for (std::size_t i = 0; i < plan.order.size(); ++i) {
    const LineValues v = ValuesOf(plan.order[i]);
    const LineTiming timing = TimingOf(v.baud, v.parity, v.dataBits, v.stopBits);
    LineTiming theirs = timing;
    theirs.charBits += 1;
    const double floorMs =
        (WireMicros(timing, 2 * kProbeFrameBytes) + WireMicros(theirs, 1)) / 1000.0 +
        kProbeReplyWaitMs + port.rxLatencyMs;
    const double spent = static_cast<double>(switchedAt[i + 1] - switchedAt[i]);
    EXPECT_GE(spent, floorMs) << Text(plan.order[i]);
    // A step of the polls at most beyond it; never the five 100 ms polls of the full scan.
    EXPECT_LE(spent, floorMs + kTailStepMs + 2) << Text(plan.order[i]);
  }
}

// Bytes that begin to arrive keep the combination open until a reply would be complete, so a
// reply that starts late and arrives in pieces is still taken.
TEST_F(QuickScan, AReplyThatHasBegunIsWaitedForUntilItWouldBeComplete) {
  const Bytes reply = ProbeReplyFrame();
  const Bytes head(reply.begin(), reply.begin() + 5);
  const Bytes tail(reply.begin() + 5, reply.end());
  int polls = 0;
  port.answer = [&](const PollContext& c) {
    if (!(c.line == LineValues{1200, 1, 8, 1})) return Bytes{};
    ++polls;
    // The head just before a reply could no longer have begun; the tail much later. The probe
    // that confirms it is answered at once.
    if (c.probesSinceConfigure > 2) return reply;
    if (c.msSinceConfigure >= 150 && c.msSinceConfigure < 170) return head;
    if (c.msSinceConfigure >= 250 && polls > 1) return tail;
    return Bytes{};
  };
  const Outcome outcome = Run(QuickScanPlan());
  ASSERT_EQ(outcome.kind, OutcomeKind::Detected);
  EXPECT_EQ(ValuesOf(outcome.found), (LineValues{1200, 1, 8, 1}));
}

// Remembered settings come first: a receiver still at them answers the first two probes,
// and no other baud rate is tried.
TEST_F(QuickScan, ReceiverAtTheRememberedSettingsIsFoundFirst) {
  for (const LineSettings& remembered : {LineSettings{4, 2, 0, 0}, LineSettings{0, 0, 0, 0}}) {
    Fresh();
    port.answer = AnswersAt(ValuesOf(remembered));
    const Outcome outcome = Run(QuickScanPlan(remembered));
    ASSERT_EQ(outcome.kind, OutcomeKind::Detected) << Text(remembered);
    EXPECT_TRUE(Same(outcome.found, remembered));
    const std::vector<LineValues> probed = ProbedLines();
    ASSERT_GE(probed.size(), 2u);
    EXPECT_EQ(probed[0], ValuesOf(remembered));
    EXPECT_EQ(probed[1], ValuesOf(remembered));
    ExpectOnlyConfirmationsAfter(probed, 2);
    EXPECT_EQ(port.calls[0], (PortCall{PortCall::Open,
                                       2,
                                       {BaudRateTable[remembered.BaudIndex], 8,
                                        ParityCodeTable[remembered.ParityIndex], 1}}));
  }
}

// The receiver's decoder may be part-way through garbage heard at the wrong rates; a first probe
// that only closes that frame is not answered, and the second, read whole, is.
TEST_F(QuickScan, OnlyTheSecondProbeOfThePairIsAnsweredAndThatIsEnough) {
  port.answer = [](const PollContext& c) {
    return c.line == LineValues{19200, 2, 8, 2} && c.probesSinceConfigure >= 2 ? ProbeReplyFrame()
                                                                               : Bytes{};
  };
  const Outcome outcome = Run(QuickScanPlan());
  ASSERT_EQ(outcome.kind, OutcomeKind::Detected);
  EXPECT_EQ(ValuesOf(outcome.found), (LineValues{19200, 2, 8, 2}));
}

// The error-checked receive keeps the order from changing what is named: the quick scan comes to
// 9600 None 8 2 before the receiver's 9600 Odd 8 1, where the reply arrives with framing errors.
TEST_F(QuickScan, ARepliesWithLineErrorsDoNotCountWhateverTheOrder) {
  port.answer = [](const PollContext& c) {
    const bool near = c.line.baud == 9600 && (c.line.parity == 1 || c.line.stopBits == 2);
    return near && c.probesSinceConfigure > 0 ? ProbeReplyFrame() : Bytes{};
  };
  port.answerErrors = [](const PollContext& c) {
    Bytes errors(ProbeReplyFrame().size(), 0);
    if (!(c.line == LineValues{9600, 1, 8, 1})) errors[3] = 1;
    return errors;
  };
  const Outcome outcome = Run(QuickScanPlan());
  ASSERT_EQ(outcome.kind, OutcomeKind::Detected);
  EXPECT_EQ(ValuesOf(outcome.found), (LineValues{9600, 1, 8, 1}));
}

// A set after a quick scan keeps the set's own steps: ten paced confirmation probes at most.
TEST_F(QuickScan, SetAfterAQuickScanConfirmsAsTheFullScanDoes) {
  const LineValues chosen{19200, 2, 8, 1};
  port.answer = [chosen](const PollContext& c) {
    const LineValues at = c.afterPortConfig ? chosen : LineValues{4800, 0, 8, 1};
    return c.line == at && c.probesSinceConfigure > 0 ? ProbeReplyFrame() : Bytes{};
  };
  const Outcome outcome = Run(QuickScanPlan(), false, {7, 2, 0, 0});
  EXPECT_EQ(outcome.kind, OutcomeKind::SetConfirmed);
  EXPECT_EQ(outcome.scan, ScanKind::Quick);
  EXPECT_EQ(ValuesOf(outcome.found), (LineValues{4800, 0, 8, 1}));
  EXPECT_EQ(port.Count(PortCall::SendPortConfig), 1);
}

}  // namespace scan_plan_test
