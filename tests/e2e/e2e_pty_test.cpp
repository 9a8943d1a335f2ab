// Whole scans with the real serial library on a pseudo-terminal and the receiver simulator at
// its far end, offered as "COM 1". A pty carries no parity, so the simulator takes the PC's
// parity to be its own: from the receiver's end the three parities of a baud rate and
// stop-bit count look alike.
//
// The wire has its own timing: bytes leave when the port's I/O thread hands them over and the
// line is free, so at low baud rates a combination's probes are still going out after the tool
// has moved on, and a fifth probe often leaves just after the next reconfiguration. Per
// combination the probes are therefore counted where the tool hands them to the port; from the
// far end the tests check the order of the settings on the wire and that every probe byte
// arrived.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <thread>

#include "detector/scan_pace.h"
#include "detector/scan_plan.h"
#include "e2e_support.h"
#include "serial/serial.h"
#include "tests/support/temp_config_dir.h"

using namespace tavrel::detector;
using namespace tavrel::present;

namespace e2e {
namespace {

using tavrel::sim::EventKind;
using tavrel::sim::Parity;

const int kBauds[] = {110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

// The first `count` combinations of the scan, as "110 None 8 1".
std::vector<std::string> ScanOrder(int count) {
  std::vector<std::string> order;
  for (int baud : kBauds)
    for (Parity parity : {Parity::None, Parity::Odd, Parity::Even})
      for (int stop : {1, 2}) order.push_back(tavrel::sim::ToString(Line(baud, parity, stop)));
  order.resize(static_cast<std::size_t>(count));
  return order;
}

// The same, as the receiver sees them over a pty (parity its own), one entry per change.
std::vector<std::string> ScanOrderThroughPty(int count, Parity receiverParity) {
  std::vector<std::string> order;
  int n = 0;
  for (int baud : kBauds)
    for (int parities = 0; parities < 3; ++parities)
      for (int stop : {1, 2})
        if (n++ < count) order.push_back(tavrel::sim::ToString(Line(baud, receiverParity, stop)));
  return order;
}

// Five probes handed to the port at each of the first `count` combinations, in scan order.
void ExpectFiveProbesPerCombination(const std::vector<std::string>& probes, int count) {
  const std::vector<std::string> order = ScanOrder(count);
  ASSERT_GE(probes.size(), order.size() * 5);
  for (std::size_t i = 0; i < order.size() * 5; ++i)
    ASSERT_EQ(probes[i], order[i / 5]) << "probe " << i + 1;
}

// Every probe byte reached the receiver's end, once. With every burst logged, each byte the
// simulator read from the PC stands in exactly one burst, also when a settings change cut the
// burst and its delivered bytes still completed a frame (counting frames too counted those twice).
void ExpectProbeBytesArrived(const std::vector<tavrel::sim::Event>& events, std::size_t probes) {
  EXPECT_EQ(Total(PcBytesSent(events)), 4 * static_cast<int>(probes));
}

class PtyScan : public RunTest {
 protected:
  test_support::TempConfigDir config;

  void StartReceiver(tavrel::sim::Options options) {
    options.logCleanBursts = true;
    std::string error;
    simulator = tavrel::sim::Simulator::StartOnPty(options, &error);
    ASSERT_TRUE(simulator) << error;
    ASSERT_TRUE(simulator->OfferAsCom(1, config.path(), &error)) << error;
  }

  // The last probes may still be on the wire, or not yet read by a simulator running late on a
  // busy machine, when the Results window opens: waits (10 s at most) until the bytes of
  // `probes` probes are in, then a moment more for any the tool should not have sent.
  std::vector<tavrel::sim::Event> EventsOnceProbesAreIn(std::size_t probes) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Total(PcBytesSent(simulator->Events())) < 4 * static_cast<int>(probes) &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return simulator->Events();
  }
};

TEST_F(PtyScan, FindsReceiverAt9600None8Stop1AfterProbingEveryEarlierCombination) {
  tavrel::sim::Options options;
  options.settings = Line(9600, Parity::None, 1);
  ASSERT_NO_FATAL_FAILURE(StartReceiver(options));

  const RunResult run = ClickOk(windows, port, *simulator);

  // The tool's end: detected at (6, 0, 0, 0), no sooner than the fixed waits allow, after
  // five probes at each of the 36 earlier combinations.
  ASSERT_EQ(windows.shownResults.size(), 1u);
  const WindowsState& shown = windows.LastResults();
  EXPECT_TRUE(shown.Visible(OutcomePanel::Success));
  EXPECT_FALSE(shown.Visible(OutcomePanel::Fail));
  EXPECT_FALSE(shown.Visible(OutcomePanel::Fail2));
  EXPECT_EQ(shown.Text(ValuePanel::BaudRate), "9600");
  EXPECT_EQ(shown.Text(ValuePanel::DataBits), "8");
  EXPECT_EQ(shown.Text(ValuePanel::Parity), "None");
  EXPECT_EQ(shown.Text(ValuePanel::StopBits), "1");
  EXPECT_GE(run.toResults.count(), 21060);
  ExpectFiveProbesPerCombination(port.probes, 36);
  const int probesAt9600 = static_cast<int>(port.probes.size()) - 36 * 5;
  // Up to five paced probes until a reply comes, then the probes that confirm it: one a round,
  // and a second round when the first one's reply is slowed past its window on a busy machine.
  EXPECT_GE(probesAt9600, 2);
  EXPECT_LE(probesAt9600, 5 + kConfirmRounds);
  EXPECT_EQ(CountPerSetting(port.probes)["9600 None 8 1"], probesAt9600);

  // The receiver's end: the settings came in scan order, every probe byte arrived, and it
  // answered at its own setting only, before the Results window opened.
  const std::vector<tavrel::sim::Event> events = EventsOnceProbesAreIn(port.probes.size());
  std::vector<std::string> expected = ScanOrderThroughPty(36, Parity::None);
  expected.push_back("9600 None 8 1");
  ExpectSeenInOrderOverPty(PcSettingsSeen(events), expected);
  ExpectProbeBytesArrived(events, port.probes.size());

  const std::vector<tavrel::sim::Event> replies = Only(events, EventKind::ReplySent);
  ASSERT_FALSE(replies.empty());
  // One reply a probe at 9600; a simulator that read the probes of the combination before
  // (4800 Even 8 2) late, after the switch, took them for 9600's and may have answered them too.
  EXPECT_LE(replies.size(), static_cast<std::size_t>(probesAt9600) + 5);
  for (const tavrel::sim::Event& reply : replies) EXPECT_EQ(reply.pc, Line(9600, Parity::None, 1));
  EXPECT_LE(replies.front().time, run.resultsSimTime);
  EXPECT_TRUE(Only(events, EventKind::SettingsSwitched).empty());
}

TEST_F(PtyScan, ReceiverThatNeverAnswersGets270ProbesAndTheFailure) {
  tavrel::sim::Options options;
  options.settings = Line(9600, Parity::None, 1);
  options.faults.reply = tavrel::sim::ReplyFault::Silent;
  ASSERT_NO_FATAL_FAILURE(StartReceiver(options));

  const RunResult run = ClickOk(windows, port, *simulator);

  ASSERT_EQ(windows.shownResults.size(), 1u);
  const WindowsState& shown = windows.LastResults();
  EXPECT_TRUE(shown.Visible(OutcomePanel::Fail));
  EXPECT_FALSE(shown.Visible(OutcomePanel::Success));
  EXPECT_FALSE(shown.Visible(OutcomePanel::Fail2));
  EXPECT_EQ(windows.valueTextWrites, 0);
  EXPECT_GE(run.toResults.count(), 31320);
  ASSERT_EQ(port.probes.size(), 270u);
  ExpectFiveProbesPerCombination(port.probes, 54);

  // All 54 combinations reached the wire in order with the 1080 probe bytes; the
  // receiver read probes at its own baud rate only, and sent nothing.
  const std::vector<tavrel::sim::Event> events = EventsOnceProbesAreIn(port.probes.size());
  ExpectSeenInOrderOverPty(PcSettingsSeen(events), ScanOrderThroughPty(54, Parity::None));
  ExpectProbeBytesArrived(events, 270);
  const std::vector<tavrel::sim::Event> probesRead = Only(events, EventKind::FrameSeen, 0x1F);
  EXPECT_FALSE(probesRead.empty());
  for (const tavrel::sim::Event& frame : probesRead) EXPECT_EQ(frame.pc.baudRate, 9600);
  EXPECT_TRUE(Only(events, EventKind::ReplySent).empty());
}

// --- A reply that comes in late -------------------------------------------------------------
//
// Over a pty parity does not show, so a reply late enough to come in while another parity of its
// baud rate is in force reads cleanly there, as it would over a loaded machine or a network:
// the scan must name the combination the reply answered, not the one in force.

struct LateCase {
  const char* name;
  bool quick;
  int stallMs;  // before the receiver's first reply; the replies after it wait for it
};

void PrintTo(const LateCase& c, std::ostream* out) { *out << c.name; }

class PtyLateReply : public PtyScan, public ::testing::WithParamInterface<LateCase> {};

TEST_P(PtyLateReply, NamesTheCombinationTheReplyAnswered) {
  const LateCase& c = GetParam();
  tavrel::sim::Options options;
  options.settings = Line(9600, Parity::None, 1);
  options.faults.replyStalls = {std::chrono::milliseconds(c.stallMs)};
  ASSERT_NO_FATAL_FAILURE(StartReceiver(options));

  Outcome outcome;
  {
    Detector detector(port);
    RunRequest request;
    request.port = 1;
    request.plan = c.quick ? QuickScanPlan() : FullScanPlan();
    if (!c.quick) {
      // The full scan's pace from 9600 None 8 1 on: the combinations before it show nothing more.
      request.plan.order.erase(request.plan.order.begin(), request.plan.order.begin() + 36);
    }
    outcome = detector.Run(request);
  }

  ASSERT_EQ(outcome.kind, OutcomeKind::Detected);
  EXPECT_EQ(outcome.found.BaudIndex, 6);
  EXPECT_EQ(outcome.found.ParityIndex, 0);
  EXPECT_EQ(outcome.found.StopBitsIndex, 0);
  // The first reply went out after the tool had left 9600 None 8 1.
  const std::vector<tavrel::sim::Event> events = simulator->Events();
  const std::vector<tavrel::sim::Event> replies = Only(events, EventKind::ReplySent);
  ASSERT_FALSE(replies.empty());
  double left = -1;
  for (const tavrel::sim::Event& e : Only(events, EventKind::FrameSeen, 0x1F)) {
    if (e.pc.stopBits == 2) {
      left = e.time;
      break;
    }
  }
  ASSERT_GE(left, 0);
  EXPECT_LT(left, replies.front().time);
}

INSTANTIATE_TEST_SUITE_P(Plans, PtyLateReply,
                         ::testing::Values(LateCase{"Full", false, 800},
                                           LateCase{"Quick", true, 300}),
                         [](const ::testing::TestParamInfo<LateCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace e2e
