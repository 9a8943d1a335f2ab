// The scan and the report against a receiver played by FakeReceiverPort and windows played by
// RecordingWindows. Waits are recorded, not slept, so whole scans run in milliseconds.
#include "detector/detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "detector/settings_tables.h"
#include "detector/wire_timing.h"
#include "fake_receiver_port.h"
#include "link/receiver_flag.h"
#include "present/detector_controller.h"
#include "recording_windows.h"

using namespace tavrel::detector;
using namespace tavrel::link;
using namespace tavrel::present;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The 54 combinations in the order the scan must try them: baud outermost, stop bits innermost.
std::vector<LineValues> ScanOrder() {
  const int bauds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
  std::vector<LineValues> order;
  for (int baud : bauds)
    for (int parity : {0, 1, 2})
      for (int stop : {1, 2}) order.push_back({baud, parity, 8, stop});
  return order;
}

template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
  return param.param.name;
}

LineValues Line(int baud, int parity, int stop) { return {baud, parity, 8, stop}; }

struct Captions {
  std::string baud, dataBits, parity, stopBits;
};

void ExpectCaptions(const WindowsState& state, const Captions& expected) {
  EXPECT_EQ(state.Text(ValuePanel::BaudRate), expected.baud);
  EXPECT_EQ(state.Text(ValuePanel::DataBits), expected.dataBits);
  EXPECT_EQ(state.Text(ValuePanel::Parity), expected.parity);
  EXPECT_EQ(state.Text(ValuePanel::StopBits), expected.stopBits);
}

void ExpectOnlyVisible(const WindowsState& state, OutcomePanel panel) {
  for (OutcomePanel p : {OutcomePanel::Fail, OutcomePanel::Success, OutcomePanel::Fail2})
    EXPECT_EQ(state.Visible(p), p == panel) << "panel " << static_cast<int>(p);
}

class DetectorTest : public ::testing::Test {
 protected:
  RecordingWindows windows;
  FakeReceiverPort port;
  DetectorController controller{windows, port};

  // The PC port's settings at each probe, in order.
  std::vector<LineValues> ProbedLines() const { return port.ProbedLines(); }

  // Calls made from the first port configuration packet on.
  std::vector<PortCall> CallsFromPortConfig() const {
    for (std::size_t i = 0; i < port.calls.size(); ++i)
      if (port.calls[i].kind == PortCall::SendPortConfig)
        return {port.calls.begin() + static_cast<std::ptrdiff_t>(i), port.calls.end()};
    return {};
  }
};

// --- Settings tables -------------------------------------------------------------------

TEST(SettingsTables, HoldTheValuesAndTextsOfTheMainWindowLists) {
  const std::int32_t bauds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};
  for (int i = 0; i < kBaudCount; ++i) EXPECT_EQ(BaudRateTable[i], bauds[i]) << i;
  for (int i = 0; i < kParityCount; ++i) EXPECT_EQ(ParityCodeTable[i], i);
  EXPECT_EQ(DataBitsTable[0], 8);
  EXPECT_EQ(StopBitsTable[0], 1);
  EXPECT_EQ(StopBitsTable[1], 2);

  const char* const texts[] = {"110",   "300",  "600", "1200", "2400", "4800", "9600", "19200",
                               "38400", "None", "Odd", "Even", "8",    "1",    "2"};
  for (int i = 0; i < kSettingTextCount; ++i) EXPECT_STREQ(SettingTextTable[i], texts[i]) << i;
}

TEST(SettingsTables, NumberCombinationsInScanOrder) {
  EXPECT_EQ(CombinationNumber({0, 0, 0, 0}), 1);
  EXPECT_EQ(CombinationNumber({0, 0, 0, 1}), 2);
  EXPECT_EQ(CombinationNumber({0, 1, 0, 0}), 3);
  EXPECT_EQ(CombinationNumber({1, 0, 0, 0}), 7);
  EXPECT_EQ(CombinationNumber({6, 0, 0, 0}), 37);
  EXPECT_EQ(CombinationNumber({8, 2, 0, 1}), 54);
}

// --- The scan: where it stops, and what it probed on the way ----------------------------

struct ScanCase {
  const char* name;
  std::function<Bytes(const PollContext&)> receiver;
  std::optional<Captions> found;  // nullopt: nothing found
  int probes;                     // in scan order, up to the one first answered
};

// A receiver that answers every probe at one setting, with a frame sent as given.
std::function<Bytes(const PollContext&)> AnswersAt(LineValues at, Bytes reply = ProbeReplyFrame()) {
  return [at, reply](const PollContext& c) { return c.line == at ? reply : Bytes{}; };
}

const Bytes kReply = ProbeReplyFrame();
const Bytes kReplyHead(kReply.begin(), kReply.begin() + 7);
const Bytes kReplyTail(kReply.begin() + 7, kReply.end());

std::vector<ScanCase> ScanCases() {
  return {
      {"ReplyAtFirstPollOfFirstCombination", [](const PollContext&) { return kReply; },
       Captions{"110", "8", "None", "1"}, 1},
      {"ReceiverOnlyAt38400Even8Stop2", AnswersAt(Line(38400, 2, 2)),
       Captions{"38400", "8", "Even", "2"}, 53 * 5 + 1},
      {"ReceiverAt9600None8Stop1", AnswersAt(Line(9600, 0, 1)), Captions{"9600", "8", "None", "1"},
       36 * 5 + 1},
      {"NoAnswer", [](const PollContext&) { return Bytes{}; }, std::nullopt, 270},
      // The reply's first bytes come by the fourth poll, the rest by the fifth; the receiver
      // answers the probes after them at once.
      {"ReplyCompleteByFifthPollCounts",
       [](const PollContext& c) {
         if (!(c.line == Line(2400, 1, 1))) return Bytes{};
         if (c.probesSinceConfigure == 4) return kReplyHead;
         if (c.probesSinceConfigure == 5) return kReplyTail;
         return c.probesSinceConfigure > 5 ? kReply : Bytes{};
       },
       Captions{"2400", "8", "Odd", "1"}, 26 * 5 + 5},
      // The first four probes of a combination go unanswered, the fifth and later ones not.
      {"ReplyToFifthProbeCounts",
       [](const PollContext& c) {
         return c.line == Line(19200, 0, 2) && c.probesSinceConfigure >= 5 ? kReply : Bytes{};
       },
       Captions{"19200", "8", "None", "2"}, 43 * 5 + 5},
      // Half a reply at the last poll is not an answer, and the scan goes on.
      {"ReplyIncompleteAtFifthPollDoesNotCount",
       [](const PollContext& c) {
         return c.line == Line(600, 0, 1) && c.probesSinceConfigure == 5 ? kReplyHead : Bytes{};
       },
       std::nullopt, 270},
      {"WrongIdDoesNotEndTheScan", AnswersAt(Line(110, 0, 1), ProbeReplyFrame(10, 0x46)),
       std::nullopt, 270},
      {"NineByteReplyDoesNotEndTheScan", AnswersAt(Line(110, 0, 1), ProbeReplyFrame(9)),
       std::nullopt, 270},
      {"ElevenByteReplyDoesNotEndTheScan", AnswersAt(Line(110, 0, 1), ProbeReplyFrame(11)),
       std::nullopt, 270},
      // Wrong packets everywhere, and a true reply at one setting among them.
      {"WrongPacketsBeforeTheRealReply",
       [](const PollContext& c) {
         Bytes noise = ProbeReplyFrame(10, 0x46);
         const Bytes shortReply = ProbeReplyFrame(9);
         const Bytes otherId = Frame(0x1F, {});
         noise.insert(noise.end(), shortReply.begin(), shortReply.end());
         noise.insert(noise.end(), otherId.begin(), otherId.end());
         if (c.line == Line(1200, 2, 1)) noise.insert(noise.end(), kReply.begin(), kReply.end());
         return noise;
       },
       Captions{"1200", "8", "Even", "1"}, 22 * 5 + 1},
  };
}

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class ScanOutcome : public DetectorTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanOutcome, StopsAtTheFirstAnsweredCombinationAfterProbingEveryEarlierOne) {
  const ScanCase& c = GetParam();
  port.answer = c.receiver;
  controller.Button_OKClick();

  ASSERT_EQ(windows.shownResults.size(), 1u);
  const WindowsState& shown = windows.LastResults();
  if (c.found) {
    ExpectOnlyVisible(shown, OutcomePanel::Success);
    ExpectCaptions(shown, *c.found);
    EXPECT_EQ(controller.ReceiverFound, 1);
  } else {
    ExpectOnlyVisible(shown, OutcomePanel::Fail);
    EXPECT_EQ(windows.valueTextWrites, 0);
    EXPECT_EQ(controller.ReceiverFound, 0);
  }

  // Every probe at its place in the scan order, five per combination, up to the first reply.
  const std::vector<LineValues> probed = ProbedLines();
  const std::vector<LineValues> order = ScanOrder();
  ASSERT_GE(probed.size(), static_cast<std::size_t>(c.probes));
  for (std::size_t i = 0; i < static_cast<std::size_t>(c.probes); ++i)
    ASSERT_EQ(probed[i], order[i / 5]) << "probe " << i + 1;
  if (!c.found) {
    EXPECT_EQ(probed.size(), static_cast<std::size_t>(c.probes));
    return;
  }
  // Then the confirmation: one probe there, and where earlier combinations at the same rate
  // may answer too, a pair and a further probe at each of them, nearest first.
  const LineValues candidate = probed[static_cast<std::size_t>(c.probes) - 1];
  ASSERT_GT(probed.size(), static_cast<std::size_t>(c.probes));
  EXPECT_EQ(probed[static_cast<std::size_t>(c.probes)], candidate);
  for (std::size_t i = static_cast<std::size_t>(c.probes); i < probed.size(); ++i) {
    EXPECT_EQ(probed[i].baud, candidate.baud) << "probe " << i + 1;
    const auto at = std::find(order.begin(), order.end(), probed[i]);
    EXPECT_LE(at - order.begin(), (c.probes - 1) / 5) << "probe " << i + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanOutcome, ::testing::ValuesIn(ScanCases()), CaseName<ScanCase>);

// The calls of a scan that finds nothing: open at the first combination, then for each
// combination configure, purge, and five rounds of probe, 100 ms, poll. Where the probes and a
// reply to the last of them need longer on the wire than those 500 ms, polls follow until they
// have had that time, and nothing else.
TEST_F(DetectorTest, ScanMakesEveryCallInOrderAndWaitsOnlyWhereTheWireNeedsIt) {
  windows.portItem = 2;
  controller.Button_OKClick();

  ASSERT_FALSE(port.calls.empty());
  EXPECT_EQ(port.calls[0], (PortCall{PortCall::Open, 3, {110, 8, 0, 1}}));
  std::size_t at = 1;
  for (const LineValues& l : ScanOrder()) {
    std::vector<PortCall> expected{
        {PortCall::Configure, 3, {l.baud, l.parity, l.dataBits, l.stopBits}},
        {PortCall::PurgeRx, 3, {}}};
    for (int i = 0; i < 5; ++i) {
      expected.push_back({PortCall::SendProbe, 3, {}});
      expected.push_back({PortCall::Wait, 0, {100}});
      expected.push_back({PortCall::Poll, 3, {}});
    }
    for (const PortCall& e : expected) {
      ASSERT_LT(at, port.calls.size());
      ASSERT_EQ(port.calls[at], e) << "call " << at << ": " << Describe(port.calls[at]) << " vs "
                                   << Describe(e) << " at " << l.baud;
      ++at;
    }
    int tailCalls = 0;
    while (at < port.calls.size() && port.calls[at].kind != PortCall::Configure) {
      const PortCall& c = port.calls[at];
      ASSERT_TRUE(c.kind == PortCall::Wait || c.kind == PortCall::Poll) << Describe(c);
      ++tailCalls;
      ++at;
    }
    // From 2400 baud up, probes and reply fit the five 100 ms polls.
    if (l.baud >= 2400) {
      EXPECT_EQ(tailCalls, 0) << l.baud;
    }
    if (l.baud <= 600) {
      EXPECT_GT(tailCalls, 0) << l.baud;
    }
  }
  EXPECT_EQ(at, port.calls.size());
  EXPECT_EQ(port.configuresWhileSending, 0);
}

// Every probe leaves the wire at the settings of its own combination, also where a probe
// takes longer on the wire than the 100 ms between probes.
TEST_F(DetectorTest, EveryProbeLeavesAtItsCombinationsSettings) {
  controller.Button_OKClick();

  const std::vector<LineValues> probed = ProbedLines();
  ASSERT_EQ(probed.size(), 270u);
  const Bytes probeFrame = Frame(kProbeId, {});
  ASSERT_EQ(port.Sent().size(), 270u * probeFrame.size());
  for (std::size_t i = 0; i < port.Sent().size(); ++i) {
    const SentByte& b = port.Sent()[i];
    EXPECT_EQ(b.byte, probeFrame[i % probeFrame.size()]);
    ASSERT_EQ(b.line, probed[i / probeFrame.size()]) << "byte " << i;
  }
}

// A receiver whose reply completes only when the probe and the reply have really crossed the
// wire: the slow rates are found where they are, and a late reply is not counted for a later
// combination.
struct WireCase {
  const char* name;
  LineValues receiverAt;
  Captions found;
};

class ReplyOnTheWire : public DetectorTest, public ::testing::WithParamInterface<WireCase> {};

TEST_P(ReplyOnTheWire, IsFoundAtTheReceiversOwnSettings) {
  const WireCase& c = GetParam();
  const LineValues at = c.receiverAt;
  port.answer = [at](const PollContext& ctx) {
    if (!(ctx.line == at)) return Bytes{};
    // The first probe's last bit, the receiver's answer delay, then the reply's own 15 bytes.
    const double due = WireMs(at, 4) + 20 + WireMs(at, 15);
    return static_cast<double>(ctx.msSinceConfigure) >= due ? kReply : Bytes{};
  };
  controller.Button_OKClick();

  ASSERT_EQ(windows.shownResults.size(), 1u);
  ExpectOnlyVisible(windows.LastResults(), OutcomePanel::Success);
  ExpectCaptions(windows.LastResults(), c.found);
  EXPECT_EQ(port.configuresWhileSending, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ReplyOnTheWire,
    ::testing::Values(WireCase{"At110None", Line(110, 0, 1), {"110", "8", "None", "1"}},
                      WireCase{"At110EvenStop2", Line(110, 2, 2), {"110", "8", "Even", "2"}},
                      WireCase{"At300Odd", Line(300, 1, 1), {"300", "8", "Odd", "1"}},
                      WireCase{"At600None", Line(600, 0, 1), {"600", "8", "None", "1"}},
                      WireCase{"At1200Even", Line(1200, 2, 1), {"1200", "8", "Even", "1"}}),
    CaseName<WireCase>);

// A reply that has begun to arrive when the wait would otherwise end is waited for: its bytes
// come one by one at the line's pace, starting after the fifth poll. (The probe that confirms it
// is answered at once.)
TEST_F(DetectorTest, AReplyBegunAfterTheFifthPollIsNotCutOff) {
  const LineValues at = Line(300, 0, 1);
  const double startMs = 720;
  std::size_t delivered = 0;
  port.answer = [&](const PollContext& ctx) {
    if (!(ctx.line == at)) return Bytes{};
    if (ctx.probesSinceConfigure > 5) return kReply;
    const double elapsed = static_cast<double>(ctx.msSinceConfigure) - startMs;
    const auto arrived = static_cast<std::size_t>(
        std::clamp(elapsed / WireMs(at, 1), 0.0, static_cast<double>(kReply.size())));
    Bytes fresh(kReply.begin() + static_cast<std::ptrdiff_t>(delivered),
                kReply.begin() + static_cast<std::ptrdiff_t>(std::max(arrived, delivered)));
    delivered = std::max(arrived, delivered);
    return fresh;
  };
  controller.Button_OKClick();

  ASSERT_EQ(windows.shownResults.size(), 1u);
  ExpectOnlyVisible(windows.LastResults(), OutcomePanel::Success);
  ExpectCaptions(windows.LastResults(), {"300", "8", "None", "1"});
}

TEST_F(DetectorTest, OkButtonAndCursorAreBusyDuringTheScanAndRestoredBeforeTheResults) {
  std::vector<std::pair<bool, bool>> duringScan;
  port.onConfigure = [&] {
    duringScan.emplace_back(windows.state.okEnabled, windows.state.busyCursor);
  };
  port.answer = AnswersAt(Line(300, 1, 2));
  controller.Button_OKClick();

  ASSERT_FALSE(duringScan.empty());
  for (const auto& [ok, busy] : duringScan) {
    EXPECT_FALSE(ok);
    EXPECT_TRUE(busy);
  }
  ASSERT_EQ(windows.shownResults.size(), 1u);
  EXPECT_TRUE(windows.LastResults().okEnabled);
  EXPECT_FALSE(windows.LastResults().busyCursor);
}

// --- Open failure ----------------------------------------------------------------------

class OpenFailure : public DetectorTest,
                    public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(OpenFailure, WarnsAndLeavesEverythingElseAsItWas) {
  const auto [item, portNumber] = GetParam();
  windows.portItem = item;
  port.openResult = false;
  controller.ReceiverFound = 1;
  controller.Button_OKClick();

  ASSERT_EQ(windows.warnings.size(), 1u);
  EXPECT_EQ(windows.warnings[0].text, "Could not open selected comm port.");
  EXPECT_EQ(windows.warnings[0].caption, "Warning");
  // The reason as the OS gave it, with the device it concerns.
  EXPECT_NE(windows.warnings[0].detail.find("/dev/x: Device or resource busy."), std::string::npos)
      << windows.warnings[0].detail;
  EXPECT_TRUE(windows.shownResults.empty());
  EXPECT_EQ(windows.okWrites, 0);
  EXPECT_EQ(windows.cursorWrites, 0);
  EXPECT_TRUE(windows.state.okEnabled);
  EXPECT_FALSE(windows.state.busyCursor);

  ASSERT_EQ(port.calls.size(), 1u);
  EXPECT_EQ(port.calls[0], (PortCall{PortCall::Open, portNumber, {110, 8, 0, 1}}));
  EXPECT_EQ(controller.SelectedPort, portNumber);
  EXPECT_EQ(controller.ReceiverFound, 0);
}

// Item -1 (nothing selected, typed text) gives port 0; "COM 20" is item 19; the number is
// kept to 8 bits.
INSTANTIATE_TEST_SUITE_P(Ports, OpenFailure,
                         ::testing::Values(std::pair{-1, 0}, std::pair{0, 1}, std::pair{19, 20},
                                           std::pair{255, 0}));

// --- Repeated runs ---------------------------------------------------------------------

TEST_F(DetectorTest, SecondRunClearsTheFlagAndScansFromTheFirstCombination) {
  port.answer = AnswersAt(Line(4800, 0, 1));
  controller.Button_OKClick();
  ASSERT_EQ(controller.ReceiverFound, 1);

  // The receiver has gone: a flag left at 1 would end the second scan at once.
  port.answer = nullptr;
  port.calls.clear();
  controller.Button_OKClick();

  ASSERT_EQ(windows.shownResults.size(), 2u);
  ExpectOnlyVisible(windows.LastResults(), OutcomePanel::Fail);
  // The failure leaves the old captions behind the hidden success panel.
  ExpectCaptions(windows.LastResults(), {"4800", "8", "None", "1"});
  ASSERT_FALSE(port.calls.empty());
  EXPECT_EQ(port.calls[0].kind, PortCall::Open);
  EXPECT_EQ(ProbedLines().size(), 270u);
  EXPECT_EQ(ProbedLines().front(), Line(110, 0, 1));
}

TEST_F(DetectorTest, RunOnAnotherPortWorksOnThatPortOnly) {
  port.answer = AnswersAt(Line(600, 2, 1));
  controller.Button_OKClick();
  EXPECT_EQ(controller.SelectedPort, 1);

  port.calls.clear();
  windows.portItem = 1;
  controller.Button_OKClick();
  EXPECT_EQ(controller.SelectedPort, 2);
  ASSERT_FALSE(port.calls.empty());
  for (const PortCall& c : port.calls) {
    if (c.kind != PortCall::Wait) {
      EXPECT_EQ(c.port, 2) << Describe(c);
    }
  }
  ExpectCaptions(windows.LastResults(), {"600", "8", "Even", "1"});
}

// --- Setting the receiver --------------------------------------------------------------

struct SetCase {
  const char* name;
  LineValues receiverAt;  // where the scan finds it
  int baudItem, dataItem, parityItem, stopItem;
  int confirmAtTry;  // 0: the receiver never answers at the new settings
  PortConfigRequest request;
  std::vector<int> configure;  // baud, parity, data bits, stop bits
  Captions captions;
};

std::vector<SetCase> SetCases() {
  return {
      {"To4800Even8Stop2",
       Line(9600, 0, 1),
       5,
       0,
       2,
       1,
       1,
       {0xFF, 6, 3, 2, 1, 2, 2},
       {4800, 2, 8, 2},
       {"4800", "8", "Even", "2"}},
      {"ConfirmedAtTheTenthTry",
       Line(9600, 0, 1),
       5,
       0,
       2,
       1,
       10,
       {0xFF, 6, 3, 2, 1, 2, 2},
       {4800, 2, 8, 2},
       {"4800", "8", "Even", "2"}},
      {"NotConfirmed",
       Line(9600, 0, 1),
       5,
       0,
       2,
       1,
       0,
       {0xFF, 6, 3, 2, 1, 2, 2},
       {4800, 2, 8, 2},
       {}},
      {"ToTheSettingsItAlreadyHas",
       Line(9600, 0, 1),
       6,
       0,
       0,
       0,
       1,
       {0xFF, 7, 3, 0, 0, 2, 2},
       {9600, 0, 8, 1},
       {"9600", "8", "None", "1"}},
      {"To110Odd8Stop1",
       Line(38400, 2, 2),
       0,
       0,
       1,
       0,
       3,
       {0xFF, 1, 3, 1, 0, 2, 2},
       {110, 1, 8, 1},
       {"110", "8", "Odd", "1"}},
      {"To38400None8Stop2",
       Line(110, 0, 1),
       8,
       0,
       0,
       1,
       2,
       {0xFF, 9, 3, 0, 1, 2, 2},
       {38400, 0, 8, 2},
       {"38400", "8", "None", "2"}},
  };
}

void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }

class SetReceiver : public DetectorTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetReceiver, SendsTheRequestSwitchesThePortAndConfirms) {
  const SetCase& c = GetParam();
  windows.detectSettings = false;
  windows.baudItem = c.baudItem;
  windows.dataItem = c.dataItem;
  windows.parityItem = c.parityItem;
  windows.stopItem = c.stopItem;
  const LineValues chosen{c.configure[0], c.configure[1], c.configure[2], c.configure[3]};
  port.answer = [&c, chosen](const PollContext& ctx) {
    if (!ctx.afterPortConfig) return ctx.line == c.receiverAt ? kReply : Bytes{};
    const bool answers =
        c.confirmAtTry > 0 && ctx.line == chosen && ctx.probesSinceConfigure >= c.confirmAtTry;
    return answers ? kReply : Bytes{};
  };
  controller.Button_OKClick();

  const std::vector<PortCall> tail = CallsFromPortConfig();
  ASSERT_FALSE(tail.empty()) << "no port configuration packet";
  const PortConfigRequest& r = tail[0].request;
  EXPECT_EQ(r.Lead, c.request.Lead);
  EXPECT_EQ(r.BaudCode, c.request.BaudCode);
  EXPECT_EQ(r.DataBitsCode, c.request.DataBitsCode);
  EXPECT_EQ(r.ParityCode, c.request.ParityCode);
  EXPECT_EQ(r.StopBitsCode, c.request.StopBitsCode);
  EXPECT_EQ(r.Tail1, c.request.Tail1);
  EXPECT_EQ(r.Tail2, c.request.Tail2);

  // The packet goes out at the found settings: nothing was configured since the answer. Then
  // 200 ms, and more where the packet is still on the wire, the settle, the switch, 200 ms,
  // the purge and the confirmation probes.
  std::vector<PortCall> expected{
      {PortCall::SendPortConfig, 1, {}}, {PortCall::Wait, 0, {200}},
      {PortCall::TxSettle, 1, {}},       {PortCall::Configure, 1, c.configure},
      {PortCall::Wait, 0, {200}},        {PortCall::PurgeRx, 1, {}}};
  const int tries = c.confirmAtTry > 0 ? c.confirmAtTry : 10;
  for (int i = 0; i < tries; ++i) {
    expected.push_back({PortCall::SendProbe, 1, {}});
    expected.push_back({PortCall::Wait, 0, {100}});
    expected.push_back({PortCall::Poll, 1, {}});
  }
  if (c.confirmAtTry > 0) {
    // The reply is taken for the new settings once one more probe, sent after the line has
    // fallen quiet, is answered too.
    expected.push_back({PortCall::PurgeRx, 1, {}});
    expected.push_back({PortCall::SendProbe, 1, {}});
  }
  std::vector<PortCall> actual;
  int waitedBeforeSwitch = 0;
  bool switched = false;
  for (const PortCall& call : tail) {
    if (call.kind == PortCall::Configure) switched = true;
    if (call.kind == PortCall::Wait && !switched) waitedBeforeSwitch += call.args[0];
    // Extra waits (and polls, when no reply came) follow what the wire still carries.
    const bool extra = (call.kind == PortCall::Wait || call.kind == PortCall::Poll) &&
                       actual.size() < expected.size() && !(call == expected[actual.size()]);
    const bool pastTries = actual.size() >= expected.size();
    if (!extra && !pastTries) actual.push_back(call);
    if (pastTries) {
      EXPECT_TRUE(call.kind == PortCall::Wait || call.kind == PortCall::Poll) << Describe(call);
    }
  }
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(actual[i], expected[i]) << "call " << i << ": " << Describe(actual[i]);
  // The packet has left the wire at the found settings, and the receiver had its time to
  // switch, before the PC's port changed.
  const LineValues foundAt = c.receiverAt;
  EXPECT_GE(waitedBeforeSwitch, std::max(200.0, WireMs(foundAt, 14) + kAnswerDelayMs));
  EXPECT_EQ(port.configuresWhileSending, 0);
  // The packet left at the settings found.
  LineValues lineAtPacket;
  for (const PortCall& call : port.calls) {
    if (call.kind == PortCall::SendPortConfig) break;
    if (call.kind == PortCall::Configure)
      lineAtPacket = {call.args[0], call.args[1], call.args[2], call.args[3]};
  }
  EXPECT_EQ(lineAtPacket, c.receiverAt);

  ASSERT_EQ(windows.shownResults.size(), 1u);
  const WindowsState& shown = windows.LastResults();
  EXPECT_TRUE(shown.okEnabled);
  EXPECT_FALSE(shown.busyCursor);
  if (c.confirmAtTry > 0) {
    ExpectOnlyVisible(shown, OutcomePanel::Success);
    ExpectCaptions(shown, c.captions);
    EXPECT_EQ(controller.ReceiverFound, 1);
  } else {
    ExpectOnlyVisible(shown, OutcomePanel::Fail2);
    EXPECT_EQ(windows.valueTextWrites, 0);
    EXPECT_EQ(controller.ReceiverFound, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SetReceiver, ::testing::ValuesIn(SetCases()), CaseName<SetCase>);

TEST_F(DetectorTest, SetReceiverWithNothingFoundSendsNothing) {
  windows.detectSettings = false;
  windows.baudItem = 5;
  controller.Button_OKClick();

  EXPECT_EQ(port.Count(PortCall::SendPortConfig), 0);
  EXPECT_EQ(port.Count(PortCall::TxSettle), 0);
  EXPECT_EQ(port.Count(PortCall::Configure), 54);
  EXPECT_EQ(port.calls.back().kind, PortCall::Poll);
  ASSERT_EQ(windows.shownResults.size(), 1u);
  ExpectOnlyVisible(windows.LastResults(), OutcomePanel::Fail);
}

// Panels and captions carry over between reports; each report sets all three panels.
TEST_F(DetectorTest, ConfirmedSetAfterAnUnconfirmedOneShowsOnlySuccess) {
  windows.detectSettings = false;
  windows.baudItem = 7;
  bool receiverFollows = false;
  port.answer = [&](const PollContext& ctx) {
    if (!ctx.afterPortConfig) return ctx.line == Line(1200, 0, 1) ? kReply : Bytes{};
    return receiverFollows && ctx.line == Line(19200, 0, 1) ? kReply : Bytes{};
  };
  controller.Button_OKClick();
  ExpectOnlyVisible(windows.LastResults(), OutcomePanel::Fail2);

  receiverFollows = true;
  controller.Button_OKClick();
  ExpectOnlyVisible(windows.LastResults(), OutcomePanel::Success);
  ExpectCaptions(windows.LastResults(), {"19200", "8", "None", "1"});
}

// A list with no selection cannot be sent as a setting; the run ends unconfirmed instead of
// reading outside the tables.
TEST_F(DetectorTest, SetReceiverWithNoChosenItemSendsNothingAndIsNotConfirmed) {
  windows.detectSettings = false;
  windows.parityItem = -1;
  port.answer = AnswersAt(Line(2400, 0, 1));
  controller.Button_OKClick();

  EXPECT_EQ(port.Count(PortCall::SendPortConfig), 0);
  EXPECT_EQ(port.calls.back(), (PortCall{PortCall::Poll, 1, {}}));
  ASSERT_EQ(windows.shownResults.size(), 1u);
  ExpectOnlyVisible(windows.LastResults(), OutcomePanel::Fail2);
  EXPECT_EQ(controller.ReceiverFound, 0);
}

// --- Line errors, a lost port, a cancelled run ------------------------------------------

// A reply with one byte received with a line error is no reply; the next clean one is.
TEST_F(DetectorTest, AReplySpoiledByOneBadByteDoesNotCountButTheNextCleanOneDoes) {
  const LineValues at = Line(4800, 1, 1);
  port.answer = AnswersAt(at);
  port.answerErrors = [at](const PollContext& ctx) {
    Bytes flags(kReply.size(), 0);
    if (ctx.line == at && ctx.probesSinceConfigure == 1) flags[6] = 1;
    return flags;
  };
  controller.Button_OKClick();

  ExpectOnlyVisible(windows.LastResults(), OutcomePanel::Success);
  ExpectCaptions(windows.LastResults(), {"4800", "8", "Odd", "1"});
  const std::vector<LineValues> probed = ProbedLines();
  // Found at the second probe, and confirmed by one more.
  EXPECT_EQ(std::count(probed.begin(), probed.end(), at), 3);
}

// Replies that arrive with errors at a setting the receiver does not use (a parity receiver
// read at None 8 2) end nothing; the scan goes on to the receiver's own parity.
TEST_F(DetectorTest, RepliesWithLineErrorsAtEveryOtherSettingAreNotTakenForAnAnswer) {
  const LineValues receiver = Line(9600, 2, 1);
  port.answer = [](const PollContext& ctx) { return ctx.line.baud == 9600 ? kReply : Bytes{}; };
  port.answerErrors = [receiver](const PollContext& ctx) {
    return Bytes(kReply.size(), ctx.line == receiver ? 0 : 1);
  };
  controller.Button_OKClick();
  ExpectCaptions(windows.LastResults(), {"9600", "8", "Even", "1"});
}

// A receiver that floods garbage with errors at every rate is never reported as found.
TEST_F(DetectorTest, GarbageWithErrorsAtEveryRateIsNotFound) {
  port.answer = [](const PollContext& ctx) {
    Bytes noise(64);
    for (std::size_t i = 0; i < noise.size(); ++i)
      noise[i] = static_cast<std::uint8_t>(i * 37 + ctx.totalProbes);
    noise.insert(noise.end(), kReply.begin(), kReply.end());
    return noise;
  };
  port.answerErrors = [](const PollContext&) { return Bytes(64 + kReply.size(), 1); };
  controller.Button_OKClick();

  ExpectOnlyVisible(windows.LastResults(), OutcomePanel::Fail);
  EXPECT_EQ(ProbedLines().size(), 270u);
}

// A port that fails during the run ends it with the lost-port warning and the OS's reason;
// the port is abandoned (what is queued discarded, the port closed) and no Results window opens.
struct LostCase {
  const char* name;
  bool set;
  int lostAfterPolls;
};

class LostPort : public DetectorTest, public ::testing::WithParamInterface<LostCase> {};

TEST_P(LostPort, EndsTheRunWithAWarningThatSaysWhy) {
  const LostCase& c = GetParam();
  windows.detectSettings = !c.set;
  // Found at once when setting, so that the loss comes while confirming; silent otherwise.
  if (c.set) port.answer = AnswersAt(Line(110, 0, 1));
  port.lostAfterPolls = c.lostAfterPolls;
  controller.Button_OKClick();

  EXPECT_TRUE(windows.shownResults.empty());
  ASSERT_EQ(windows.warnings.size(), 1u);
  EXPECT_EQ(windows.warnings[0].text, "The selected comm port was lost during the run.");
  EXPECT_EQ(windows.warnings[0].caption, "Warning");
  EXPECT_NE(windows.warnings[0].detail.find("/dev/x: Input/output error."), std::string::npos);
  EXPECT_TRUE(windows.state.okEnabled);
  EXPECT_FALSE(windows.state.busyCursor);
  ASSERT_FALSE(port.calls.empty());
  EXPECT_EQ(port.calls.back().kind, PortCall::Abandon);
  EXPECT_EQ(port.Count(PortCall::Poll), c.lostAfterPolls);
}

INSTANTIATE_TEST_SUITE_P(Moments, LostPort,
                         ::testing::Values(LostCase{"DuringTheScan", false, 3},
                                           // Found at the first poll; lost while confirming.
                                           LostCase{"DuringTheSet", true, 2}),
                         CaseName<LostCase>);

// A cancel ends the run at the next wait: nothing more is sent, the port is abandoned, and no
// box opens.
TEST_F(DetectorTest, CancelStopsAtTheNextWaitAndSendsNothingMore) {
  CancelToken cancel;
  int waitsBeforeCancel = 0;
  port.onWait = [&](std::int64_t nowMs) {
    if (nowMs >= 2000 && !cancel.Cancelled()) cancel.Cancel();
    if (!cancel.Cancelled()) ++waitsBeforeCancel;
  };
  Detector detector(port);
  RunRequest request;
  request.port = 1;
  const Outcome outcome = detector.Run(request, nullptr, &cancel);

  EXPECT_EQ(outcome.kind, OutcomeKind::Cancelled);
  ASSERT_FALSE(port.calls.empty());
  EXPECT_EQ(port.calls.back().kind, PortCall::Abandon);
  // Nothing is sent after the wait that saw the cancel.
  const auto cancelled = std::find_if(port.calls.begin(), port.calls.end(), [&](const PortCall& c) {
    return c.kind == PortCall::Wait && --waitsBeforeCancel < 0;
  });
  ASSERT_NE(cancelled, port.calls.end());
  for (auto it = cancelled; it != port.calls.end(); ++it) {
    EXPECT_NE(it->kind, PortCall::SendProbe);
    EXPECT_NE(it->kind, PortCall::SendPortConfig);
    EXPECT_NE(it->kind, PortCall::Configure);
  }
}

// The observer sees the combinations in scan order, each once, before its probes.
TEST_F(DetectorTest, ObserverFollowsTheCombinationsInOrder) {
  struct Recorder : RunObserver {
    bool started = false;
    std::vector<int> numbers;
    std::vector<SetStep> steps;
    void OnScanStarted() override { started = true; }
    void OnCombination(const LineSettings& s, int number) override {
      EXPECT_EQ(CombinationNumber(s), number);
      numbers.push_back(number);
    }
    void OnSetStep(SetStep step, const LineSettings&) override { steps.push_back(step); }
  } recorder;
  port.answer = [](const PollContext& ctx) {
    if (!ctx.afterPortConfig) return ctx.line == Line(1200, 0, 1) ? kReply : Bytes{};
    return ctx.line == Line(19200, 0, 1) ? kReply : Bytes{};
  };
  Detector detector(port);
  RunRequest request;
  request.port = 1;
  request.detectOnly = false;
  request.chosen = {7, 0, 0, 0};
  const Outcome outcome = detector.Run(request, &recorder, nullptr);

  EXPECT_EQ(outcome.kind, OutcomeKind::SetConfirmed);
  EXPECT_TRUE(recorder.started);
  std::vector<int> expected(19);
  for (int i = 0; i < 19; ++i) expected[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(recorder.numbers, expected);
  EXPECT_EQ(recorder.steps, (std::vector<SetStep>{SetStep::SendingSettings, SetStep::Confirming}));
}

// --- The flag the probe-reply handler sets --------------------------------------------

TEST(ReceiverFoundBinding, ReplyHandlerSetsTheControllersOwnFlag) {
  RecordingWindows windows;
  FakeReceiverPort port;
  {
    DetectorController controller(windows, port);
    EXPECT_EQ(port.BoundReceiverFound(), &controller.ReceiverFound);
    const std::uint8_t body[11] = {};
    OnProbeReply(port.Link(), body, 9);
    EXPECT_EQ(controller.ReceiverFound, 0);
    OnProbeReply(port.Link(), body, 10);
    EXPECT_EQ(controller.ReceiverFound, 1);
  }
  EXPECT_EQ(port.BoundReceiverFound(), nullptr);
}

TEST(ReceiverFoundBinding, DestroyingAnOlderControllerKeepsTheNewerBinding) {
  RecordingWindows windows;
  FakeReceiverPort port;
  auto older = std::make_unique<DetectorController>(windows, port);
  DetectorController newer(windows, port);
  older.reset();
  EXPECT_EQ(port.BoundReceiverFound(), &newer.ReceiverFound);
}

TEST(ReceiverFoundBinding, DetectorsOnTwoPortsKeepTheirOwnFlags) {
  // Two runs side by side: a reply on one port is that run's alone, whichever was made last.
  FakeReceiverPort first;
  FakeReceiverPort second;
  Detector one(first);
  Detector two(second);
  EXPECT_EQ(first.BoundReceiverFound(), &one.ReceiverFound);
  EXPECT_EQ(second.BoundReceiverFound(), &two.ReceiverFound);
  const std::uint8_t body[10] = {};
  OnProbeReply(first.Link(), body, 10);
  EXPECT_EQ(one.ReceiverFound, 1);
  EXPECT_EQ(two.ReceiverFound, 0);
}

}  // namespace
