// Which combination a reply names, against a receiver played on FakeReceiverPort's own clock
// (WireReceiver): replies that arrive late, after the port has switched, whether the receiver
// stalled, the machine did, or a network handed the bytes on late; both scans against each
// other; a long round trip. Nothing here sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/scan_plan.h"
#include "fake_receiver_port.h"

using namespace tavrel::detector;

// Named, not anonymous: a unity build compiles this file together with the program's other
// test files, whose file-local helpers share names with these.
namespace reply_naming_test {

using Bytes = std::vector<std::uint8_t>;

LineSettings SettingsOf(const LineValues& v) {
  int baud = 0;
  while (baud < kBaudCount && BaudRateTable[baud] != v.baud) ++baud;
  return {baud, v.parity, 0, v.stopBits - 1};
}

std::string Text(const LineValues& v) {
  static const char* const parities[] = {"None", "Odd", "Even"};
  return std::to_string(v.baud) + " " + parities[v.parity] + " " + std::to_string(v.dataBits) +
         " " + std::to_string(v.stopBits);
}

std::string Text(const LineSettings& s) {
  return IsCombination(s) ? Text(ValuesOf(s)) : std::string("nothing");
}

LineValues Line(int baud, int parity, int stop) { return {baud, parity, 8, stop}; }

// The settings of combination n (1..54) in table order.
LineSettings CombinationAt(int n) {
  const int i = n - 1;
  return {i / (kParityCount * kStopBitsCount), (i / kStopBitsCount) % kParityCount, 0,
          i % kStopBitsCount};
}

struct RunResult {
  Outcome outcome;
  std::int64_t endMs = 0;  // the fake's clock when the run returned
};

RunResult RunAgainst(FakeReceiverPort& port, ScanPlan plan, bool detectOnly = true,
                     LineSettings chosen = {6, 0, 0, 0}) {
  Detector detector(port);
  RunRequest request;
  request.port = 3;
  request.plan = std::move(plan);
  request.detectOnly = detectOnly;
  request.chosen = chosen;
  RunResult run;
  run.outcome = detector.Run(request);
  run.endMs = port.NowMs();
  return run;
}

// --- A late reply ---------------------------------------------------------------------------

struct LateCase {
  const char* name;
  ScanKind scan;
  LineValues receiver;
  double stallMs;     // before the receiver's first reply (the ones after it wait for it)
  bool readWhenSent;  // the bytes were read at the receiver's end (a network server)
  std::optional<LineValues> remembered;  // quick scan only
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class LateReply : public ::testing::TestWithParam<LateCase> {};

// The receiver stalls before its first reply, so that the replies to its own combination's
// probes come in only after the scan has switched on. The scan must still name the receiver's
// own settings: never the combination that happened to be in force when the reply came.
TEST_P(LateReply, NamesTheCombinationTheReplyAnswersNotTheOneInForce) {
  const LateCase& c = GetParam();
  FakeReceiverPort port;
  WireReceiver receiver;
  receiver.at = c.receiver;
  const double stall = c.stallMs;
  receiver.stallMs = [stall](int reply) { return reply == 1 ? stall : 0.0; };
  receiver.readAtSendingSettings = c.readWhenSent;
  port.receiver = receiver;
  const ScanPlan plan =
      c.scan == ScanKind::Full
          ? FullScanPlan()
          : QuickScanPlan(c.remembered ? std::optional(SettingsOf(*c.remembered)) : std::nullopt);

  const Outcome outcome = RunAgainst(port, plan).outcome;

  ASSERT_EQ(outcome.kind, OutcomeKind::Detected) << Text(outcome.found);
  // The full scan's answer without the stall: the receiver's rate and parity, one stop bit.
  EXPECT_EQ(Text(outcome.found), Text(Line(c.receiver.baud, c.receiver.parity, 1)));
  // The stalled reply did come in after a switch: the case shows what it says.
  EXPECT_GE(port.RepliesSent(), 2);
  EXPECT_EQ(port.configuresWhileSending, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateReply,
    ::testing::Values(
        // Read cleanly at the next combination, which differs in its stop bits only.
        LateCase{"FullAt9600None1IntoNone2", ScanKind::Full, Line(9600, 0, 1), 700, false, {}},
        LateCase{"QuickAt9600None1IntoNone2", ScanKind::Quick, Line(9600, 0, 1), 160, false, {}},
        // Handed on late by a network server: clean at 9600 Odd 8 1, where the receiver does
        // not answer.
        LateCase{
            "QuickAt9600None1ReadLateAtOdd1", ScanKind::Quick, Line(9600, 0, 1), 300, true, {}},
        // The quick scan that starts at the settings remembered for the port.
        LateCase{"QuickRememberedAt2400Odd1", ScanKind::Quick, Line(2400, 1, 1), 400, false,
                 Line(2400, 1, 1)},
        // Handed on late by a network server that read them at the receiver's settings: clean
        // at whatever the port has switched to by then, a rate or two further on.
        LateCase{
            "FullAt9600Even1ReadLateAt19200", ScanKind::Full, Line(9600, 2, 1), 1500, true, {}},
        LateCase{"FullAt300Odd2ReadLateAt600", ScanKind::Full, Line(300, 1, 2), 2500, true, {}},
        LateCase{
            "QuickAt4800Even1ReadLateAt2400", ScanKind::Quick, Line(4800, 2, 1), 900, true, {}},
        LateCase{"QuickAt19200None2ReadLateAt38400",
                 ScanKind::Quick,
                 Line(19200, 0, 2),
                 1200,
                 true,
                 {}}),
    [](const ::testing::TestParamInfo<LateCase>& param) { return std::string(param.param.name); });

// A reply that answers no probe sent where it arrives, nor at the combinations just before it
// (nothing answers anywhere), names nothing, and the scan goes on to its end.
TEST(StrayReply, ThatNoProbeAnswersNamesNothingAndTheScanGoesOn) {
  for (const ScanKind kind : {ScanKind::Full, ScanKind::Quick}) {
    SCOPED_TRACE(ScanKindName(kind));
    FakeReceiverPort port;
    bool sent = false;
    // One reply, out of nowhere, at the 20th combination's first poll.
    int switches = 0;
    port.onConfigure = [&switches] { ++switches; };
    port.answer = [&](const PollContext&) {
      if (switches != 20 || sent) return Bytes{};
      sent = true;
      return ProbeReplyFrame();
    };
    const Outcome outcome = RunAgainst(port, PlanOfKind(kind)).outcome;
    EXPECT_TRUE(sent);
    EXPECT_EQ(outcome.kind, OutcomeKind::NotFound) << Text(outcome.found);
    // Every combination was still tried, the one the reply came at included.
    std::vector<int> configured(kCombinationCount + 1, 0);
    for (const PortCall& call : port.Only(PortCall::Configure)) {
      const LineValues v{call.args[0], call.args[1], call.args[2], call.args[3]};
      ++configured[static_cast<std::size_t>(CombinationNumber(SettingsOf(v)))];
    }
    for (int n = 1; n <= kCombinationCount; ++n) EXPECT_GE(configured[n], 1) << n;
  }
}

// A receiver whose UART passes on bytes with errors answers probes at another parity of its
// rate, where its reply is read spoiled. Asked again at the combination before its own, it
// answers the pair spoiled, and that ends the question: no second round waits out a reply
// window there (at 110 baud, over two seconds each).
TEST(Confirmation, EndsOnAReplyReadSpoiled) {
  FakeReceiverPort port;
  WireReceiver receiver;
  receiver.at = Line(110, 2, 1);
  receiver.hears = [](const LineValues& pc, const LineValues& at) { return pc.baud == at.baud; };
  port.receiver = receiver;

  const Outcome outcome = RunAgainst(port, FullScanPlan()).outcome;

  ASSERT_EQ(outcome.kind, OutcomeKind::Detected);
  EXPECT_EQ(Text(outcome.found), "110 Even 8 1");
  const std::vector<LineValues> probed = port.ProbedLines();
  // At 110 Odd 8 2: the scan's five, then the pair that asks again, and no more.
  EXPECT_EQ(std::count(probed.begin(), probed.end(), Line(110, 1, 2)), 5 + 2);
  EXPECT_GT(port.SpoiledReplies(), 0u);
}

// --- The set's confirmation -------------------------------------------------------------------

// A reply from the old settings that arrives after the switch (handed on late, clean) confirms
// nothing: the receiver never took the new settings.
TEST(SetConfirmation, AReplyFromTheOldSettingsAfterTheSwitchConfirmsNothing) {
  FakeReceiverPort port;
  const LineValues found = Line(9600, 0, 1);
  bool lateSent = false;
  port.answer = [&](const PollContext& c) {
    if (!c.afterPortConfig) {
      return c.line == found && c.probesSinceConfigure > 0 ? ProbeReplyFrame() : Bytes{};
    }
    // The receiver kept its settings; one reply it sent before the switch comes in after it.
    if (c.line == found || lateSent) return c.line == found ? ProbeReplyFrame() : Bytes{};
    lateSent = true;
    return ProbeReplyFrame();
  };
  const Outcome outcome = RunAgainst(port, FullScanPlan(), false, {5, 0, 0, 0}).outcome;

  EXPECT_TRUE(lateSent);
  EXPECT_EQ(outcome.kind, OutcomeKind::SetNotConfirmed);
  EXPECT_EQ(Text(outcome.found), "9600 None 8 1");
}

// A receiver that takes the new settings is confirmed there, for either plan, including one
// whose replies to the old settings' probes are still coming in when the port switches.
TEST(SetConfirmation, AReceiverThatSwitchesIsConfirmedAtTheNewSettings) {
  for (const ScanKind kind : {ScanKind::Full, ScanKind::Quick}) {
    for (const bool slowToSwitch : {false, true}) {
      SCOPED_TRACE(std::string(ScanKindName(kind)) + (slowToSwitch ? " slow" : ""));
      FakeReceiverPort port;
      WireReceiver receiver;
      receiver.at = Line(4800, 2, 1);
      receiver.readAtSendingSettings = true;
      // The reply that confirmed the scan's candidate comes in late.
      if (slowToSwitch) receiver.stallMs = [](int reply) { return reply == 2 ? 600.0 : 0.0; };
      port.receiver = receiver;
      const Outcome outcome = RunAgainst(port, PlanOfKind(kind), false, {7, 1, 0, 1}).outcome;
      EXPECT_EQ(outcome.kind, OutcomeKind::SetConfirmed);
      EXPECT_EQ(Text(outcome.found), "4800 Even 8 1");
      EXPECT_EQ(port.ReceiverSettings(), Line(19200, 1, 2));
    }
  }
}

// --- A long round trip ------------------------------------------------------------------------

// A port whose input takes long to arrive (a network's round trip, measured by the port) makes
// every reply window longer: the scan takes longer, and names the same settings.
TEST(LongRoundTrip, MakesTheScanSlowerNeverWrong) {
  for (const ScanKind kind : {ScanKind::Full, ScanKind::Quick}) {
    SCOPED_TRACE(ScanKindName(kind));
    std::int64_t shortEnd = 0;
    for (const int roundTripMs : {10, 2500}) {
      FakeReceiverPort port;
      port.rxLatencyMs = roundTripMs;
      WireReceiver receiver;
      receiver.at = Line(2400, 1, 1);
      // Everything the receiver sends reaches the PC a round trip after its probe left.
      receiver.answerDelayMs = roundTripMs - 5;
      port.receiver = receiver;
      const RunResult run = RunAgainst(port, PlanOfKind(kind));
      ASSERT_EQ(run.outcome.kind, OutcomeKind::Detected) << roundTripMs;
      EXPECT_EQ(Text(run.outcome.found), "2400 Odd 8 1") << roundTripMs;
      if (roundTripMs == 10) shortEnd = run.endMs;
      if (roundTripMs == 2500) {
        EXPECT_GT(run.endMs, shortEnd + 2500);
      }
    }
  }
}

// --- Both scans name the same settings --------------------------------------------------------

struct Physics {
  const char* name;
  std::function<bool(const LineValues&, const LineValues&)> reads;
};

// Whatever the port remembers, the quick scan names what the full scan names, for every
// receiver: at the line model's physics (rate and parity must match; one stop bit or two do
// not matter), and over a pseudo-terminal, where parity does not show at all.
TEST(BothScans, NameTheSameSettingsForEveryRememberedAndReceiverPair) {
  const Physics physics[] = {
      {"rate and parity", ReadsCleanly},
      {"rate only", [](const LineValues& a, const LineValues& b) { return a.baud == b.baud; }},
  };
  for (const Physics& p : physics) {
    for (int n = 1; n <= kCombinationCount; ++n) {
      const LineSettings at = CombinationAt(n);
      const LineValues receiverAt = ValuesOf(at);
      WireReceiver receiver;
      receiver.at = receiverAt;
      receiver.reads = p.reads;

      FakeReceiverPort fullPort;
      fullPort.receiver = receiver;
      const Outcome full = RunAgainst(fullPort, FullScanPlan()).outcome;
      ASSERT_EQ(full.kind, OutcomeKind::Detected) << p.name << " " << Text(receiverAt);

      // Remembered: nothing, the receiver's own, its other stop bits, another parity at its
      // rate, another rate.
      std::vector<std::optional<LineSettings>> remembered{std::nullopt, at};
      remembered.push_back(LineSettings{at.BaudIndex, at.ParityIndex, 0, 1 - at.StopBitsIndex});
      remembered.push_back(LineSettings{at.BaudIndex, (at.ParityIndex + 1) % kParityCount, 0, 1});
      remembered.push_back(LineSettings{(at.BaudIndex + 3) % kBaudCount, at.ParityIndex, 0, 1});
      for (const auto& memory : remembered) {
        FakeReceiverPort quickPort;
        quickPort.receiver = receiver;
        const Outcome quick = RunAgainst(quickPort, QuickScanPlan(memory)).outcome;
        EXPECT_EQ(Text(quick.found), Text(full.found))
            << p.name << ": receiver " << Text(receiverAt) << ", remembered "
            << (memory ? Text(*memory) : std::string("nothing"));
      }
    }
  }
}

}  // namespace reply_naming_test
