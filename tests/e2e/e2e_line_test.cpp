// Whole runs with the real serial library over the in-process line to the receiver simulator,
// which sees every PC setting, parity included, and samples each byte as a UART would.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include "e2e_support.h"
#include "serial/serial.h"

using namespace tavrel::present;
using namespace tavrel::serial;

namespace e2e {
namespace {

using tavrel::sim::EventKind;
using tavrel::sim::Parity;

// The log once nothing new has come for 300 ms (at most 5 s).
std::vector<tavrel::sim::Event> EventsOnceQuiet(const tavrel::sim::Simulator& simulator) {
  std::vector<tavrel::sim::Event> events = simulator.Events();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<tavrel::sim::Event> later = simulator.Events();
    if (later.size() == events.size()) break;
    events = std::move(later);
  }
  return events;
}

class LineRun : public RunTest {
 protected:
  void StartReceiver(const tavrel::sim::Options& options) {
    std::string error;
    simulator = tavrel::sim::Simulator::StartInProcess(1, options, &error);
    ASSERT_TRUE(simulator) << error;
  }
};

// --- A receiver at 38400 Even 8 2 -------------------------------------------------------
//
// A UART checks only the first stop bit, and takes no time between characters for the second.
// At 38400 None 8 2 the PC's first stop bit sits where the receiver samples parity and the
// second where it checks its stop bit, so the receiver reads every probe byte, with a parity
// error on those whose even parity bit would be 0 (the 03 of DLE ETX). A receiver that, like
// most UARTs, passes on bytes with errors therefore answers there. Its reply cannot come back
// clean, though: its parity bit lands on the PC's stop bit, a framing error wherever it is 0
// (the 03 of DLE ETX again). The PC counts no reply that holds a byte with a line error, so
// the first clean reply comes at 38400 Even 8 1, combination 53, where the PC's single stop
// bit is all the receiver checks, whichever way its UART treats errors. Earlier combinations
// are at another baud rate or, at 38400 None 8 1, a character one bit shorter, so
// back-to-back probe bytes run into each other.

struct EvenTwoCase {
  const char* name;
  bool dropErroredBytes;
};

void PrintTo(const EvenTwoCase& c, std::ostream* out) { *out << c.name; }

class EvenTwoStopBits : public LineRun, public ::testing::WithParamInterface<EvenTwoCase> {};

TEST_P(EvenTwoStopBits, IsFoundAtItsOwnParityWhateverItsUartDoesWithErrors) {
  const EvenTwoCase& c = GetParam();
  tavrel::sim::Options options;
  options.settings = Line(38400, Parity::Even, 2);
  options.dropErroredBytes = c.dropErroredBytes;
  ASSERT_NO_FATAL_FAILURE(StartReceiver(options));

  const RunResult run = ClickOk(windows, port, *simulator);

  ASSERT_EQ(windows.shownResults.size(), 1u);
  const WindowsState& shown = windows.LastResults();
  EXPECT_TRUE(shown.Visible(OutcomePanel::Success));
  EXPECT_EQ(shown.Text(ValuePanel::BaudRate), "38400");
  EXPECT_EQ(shown.Text(ValuePanel::DataBits), "8");
  EXPECT_EQ(shown.Text(ValuePanel::Parity), "Even");
  EXPECT_EQ(shown.Text(ValuePanel::StopBits), "1");
  // Combination 53 found at its first poll at the soonest.
  EXPECT_GE(run.toResults.count(), 52 * 580 + 80 + 100);
  // Five probes at each earlier combination; then at 38400 Even 8 1 those of the scan and the
  // one that confirms the reply, and at 38400 Odd 8 2 before it the question whether it
  // answers there too: a pair, and one more probe unless the receiver answered the pair (its
  // reply read spoiled, which settles it).
  ASSERT_GE(port.probes.size(), 52u * 5);
  const std::map<std::string, int> counts = CountPerSetting(port.probes);
  const int probesAtFound = counts.at("38400 Even 8 1");
  EXPECT_GE(probesAtFound, 2);
  EXPECT_LE(probesAtFound, 7);
  EXPECT_EQ(counts.at("38400 None 8 2"), 5);
  EXPECT_EQ(counts.at("38400 Odd 8 2"), c.dropErroredBytes ? 5 + 3 : 5 + 2);

  // Every reply the PC got at another setting reached it with line errors.
  const tavrel::sim::LineSettings reported = Line(38400, Parity::Even, 1);
  const std::vector<tavrel::sim::Event> events = EventsOnceQuiet(*simulator);
  const std::vector<tavrel::sim::Event> replies = Only(events, EventKind::ReplySent);
  ASSERT_FALSE(replies.empty());
  int repliesElsewhere = 0;
  for (const tavrel::sim::Event& reply : replies) {
    EXPECT_EQ(reply.receiver, Line(38400, Parity::Even, 2));
    if (!(reply.pc == reported)) ++repliesElsewhere;
  }
  int garbledBack = 0;
  for (const tavrel::sim::Event& burst : Only(events, EventKind::BytesGarbled)) {
    if (burst.toReceiver || burst.pc == reported) continue;
    EXPECT_GT(burst.errors, 0) << burst.text;
    ++garbledBack;
  }
  if (c.dropErroredBytes) {
    EXPECT_EQ(repliesElsewhere, 0);
  } else {
    EXPECT_GT(repliesElsewhere, 0) << "the receiver answers at 38400 None 8 2 too";
    EXPECT_GT(garbledBack, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Uarts, EvenTwoStopBits,
                         ::testing::Values(EvenTwoCase{"DeliversErroredBytes", false},
                                           EvenTwoCase{"DropsErroredBytes", true}),
                         [](const ::testing::TestParamInfo<EvenTwoCase>& param) {
                           return std::string(param.param.name);
                         });

// --- What reached the receiver's end of the line ------------------------------------------
//
// A receiver at 600 Even 8 1, then "Set Receiver To:" 110 Odd 8 1. At the slow rates a probe
// takes longer on the wire than the 100 ms between probes, and a reply takes more than a
// second: every probe must still leave whole at its own combination's settings, the
// configuration packet must arrive whole at the settings the receiver used, and the switch to
// 110 baud must be confirmed.
TEST_F(LineRun, EveryProbeLeavesAtItsOwnSettingsAndTheSetLandsAt110) {
  tavrel::sim::Options options;
  options.settings = Line(600, Parity::Even, 1);
  options.logCleanBursts = true;
  ASSERT_NO_FATAL_FAILURE(StartReceiver(options));
  windows.detectSettings = false;
  windows.baudItem = 0;
  windows.parityItem = 1;
  windows.stopItem = 0;

  ClickOk(windows, port, *simulator);

  ASSERT_EQ(windows.shownResults.size(), 1u);
  const WindowsState& shown = windows.LastResults();
  EXPECT_TRUE(shown.Visible(OutcomePanel::Success));
  EXPECT_EQ(shown.Text(ValuePanel::BaudRate), "110");
  EXPECT_EQ(shown.Text(ValuePanel::Parity), "Odd");
  EXPECT_EQ(simulator->Settings(), Line(110, Parity::Odd, 1));

  // Confirmation probes queued after the one answered still leave at 110 baud; let them.
  for (int i = 0; i < 200 && SerialTxPendingMs(1) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::vector<tavrel::sim::Event> events = EventsOnceQuiet(*simulator);
  // The scan's settings as the receiver's end saw the bytes: in scan order up to the found one
  // (combination 17), then the one before it once more (it must not answer for 600 Even 8 1 to
  // be named) and the found one again, then the new settings.
  std::vector<std::string> expected;
  for (int baud : {110, 300, 600})
    for (Parity parity : {Parity::None, Parity::Odd, Parity::Even})
      for (int stop : {1, 2})
        if (expected.size() < 17)
          expected.push_back(tavrel::sim::ToString(Line(baud, parity, stop)));
  expected.push_back(tavrel::sim::ToString(Line(600, Parity::Odd, 2)));
  expected.push_back(tavrel::sim::ToString(Line(600, Parity::Even, 1)));
  expected.push_back(tavrel::sim::ToString(Line(110, Parity::Odd, 1)));
  EXPECT_EQ(PcSettingsSeen(events), expected);

  // Whole probes at each setting, the confirmation's included: four bytes per probe the tool
  // sent there, no more and no less. (At the found setting the configuration packet's bytes
  // come on top.)
  const std::map<std::string, int> probesPer = CountPerSetting(port.probes);
  std::map<std::string, int> seen = PcBytesSent(events);
  const std::vector<tavrel::sim::Event> requests = Only(events, EventKind::FrameSeen, 0xBC);
  ASSERT_EQ(requests.size(), 1u);
  const tavrel::sim::LineSettings found = Line(600, Parity::Even, 1);
  EXPECT_EQ(requests[0].pc, found);
  EXPECT_EQ(requests[0].receiver, found);
  EXPECT_EQ(requests[0].bytes.size(), 10u) << "the packet arrived whole";
  // The packet's frame: DLE, ID, the body with every DLE doubled, DLE ETX.
  seen[tavrel::sim::ToString(found)] -=
      4 + static_cast<int>(requests[0].bytes.size()) +
      static_cast<int>(std::count(requests[0].bytes.begin(), requests[0].bytes.end(), 0x10));
  for (const auto& [setting, probes] : probesPer) {
    EXPECT_EQ(seen[setting], 4 * probes) << setting;
  }
  EXPECT_EQ(Only(events, EventKind::ConfigRejected).size(), 0u);
}

// --- Two ports ----------------------------------------------------------------------------

// A run on "COM 2" after one on "COM 1" leaves COM 1 open and untouched. Receivers at 1200
// baud are found within a dozen seconds.
TEST_F(LineRun, RunOnAnotherPortLeavesTheFirstOpen) {
  tavrel::sim::Options options;
  options.settings = Line(1200, Parity::None, 1);
  ASSERT_NO_FATAL_FAILURE(StartReceiver(options));
  std::string error;
  std::unique_ptr<tavrel::sim::Simulator> second =
      tavrel::sim::Simulator::StartInProcess(2, options, &error);
  ASSERT_TRUE(second) << error;

  ClickOk(windows, port, *simulator);
  ASSERT_EQ(windows.shownResults.size(), 1u);
  EXPECT_EQ(windows.LastResults().Text(ValuePanel::BaudRate), "1200");
  // Probes handed over before the reply still drain from COM 1 for a moment.
  const std::size_t firstEvents = EventsOnceQuiet(*simulator).size();

  windows.portItem = 1;
  ClickOk(windows, port, *second);
  ASSERT_EQ(windows.shownResults.size(), 2u);
  EXPECT_TRUE(windows.LastResults().Visible(OutcomePanel::Success));
  EXPECT_EQ(windows.LastResults().Text(ValuePanel::BaudRate), "1200");

  EXPECT_GE(SerialRxCount(1), 0) << "COM 1 was closed";
  EXPECT_GE(SerialRxCount(2), 0);
  const std::vector<tavrel::sim::Event> first = simulator->Events();
  EXPECT_EQ(Only(first, EventKind::PcOpened).size(), 1u);
  EXPECT_TRUE(Only(first, EventKind::PcClosed).empty());
  // Nothing of the second run went out on COM 1.
  for (std::size_t i = firstEvents; i < first.size(); ++i)
    EXPECT_NE(first[i].kind, EventKind::FrameSeen) << first[i].text;
  EXPECT_FALSE(second->EventsOf(EventKind::ReplySent).empty());

  SerialCloseAll();
  second->Stop();
}

// --- "Set Receiver To:" 4800, 8, Even, 2 from 9600 None 8 1 ---------------------------------

struct SetCase {
  const char* name;
  bool receiverApplies;  // false: it takes the packet but keeps its settings
};

void PrintTo(const SetCase& c, std::ostream* out) { *out << c.name; }

class SetReceiverRun : public LineRun, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetReceiverRun, SendsTheRequestAtTheFoundSettingsAndConfirmsAtTheNewOnes) {
  tavrel::sim::Options options;
  options.settings = Line(9600, Parity::None, 1);
  options.faults.ignoreConfig = !GetParam().receiverApplies;
  ASSERT_NO_FATAL_FAILURE(StartReceiver(options));
  windows.detectSettings = false;
  windows.baudItem = 5;
  windows.dataItem = 0;
  windows.parityItem = 2;
  windows.stopItem = 1;
  const tavrel::sim::LineSettings found = Line(9600, Parity::None, 1);
  const tavrel::sim::LineSettings chosen = Line(4800, Parity::Even, 2);

  const RunResult run = ClickOk(windows, port, *simulator);
  // Let the last confirmation probe leave the wire.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<tavrel::sim::Event> events = simulator->Events();

  // The receiver's end: one request, arrived whole at the settings the scan found.
  const std::vector<tavrel::sim::Event> requests = Only(events, EventKind::FrameSeen, 0xBC);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].bytes, (std::vector<std::uint8_t>{0xFF, 0x06, 0x06, 0x03, 0x02, 0x01, 0x00,
                                                          0x02, 0x02, 0x00}));
  EXPECT_EQ(requests[0].pc, found);
  EXPECT_EQ(requests[0].receiver, found);
  const auto afterRequest = [&](EventKind kind) {
    std::vector<tavrel::sim::Event> out;
    for (const tavrel::sim::Event& e : Only(events, kind))
      if (e.time >= requests[0].time) out.push_back(e);
    return out;
  };

  // The tool's end: found at 9600 None 8 1, then ten confirmation probes at most, all at the
  // chosen settings.
  ASSERT_GT(port.probesBeforePortConfig, 0u);
  EXPECT_EQ(port.probes[port.probesBeforePortConfig - 1], "9600 None 8 1");
  const std::vector<std::string> confirmation(
      port.probes.begin() + static_cast<std::ptrdiff_t>(port.probesBeforePortConfig),
      port.probes.end());
  const int confirmationProbes = static_cast<int>(confirmation.size());
  EXPECT_GE(confirmationProbes, 1);
  EXPECT_LE(confirmationProbes, 10);
  EXPECT_EQ(CountPerSetting(confirmation),
            (std::map<std::string, int>{{"4800 Even 8 2", confirmationProbes}}));

  ASSERT_EQ(windows.shownResults.size(), 1u);
  const WindowsState& shown = windows.LastResults();
  EXPECT_FALSE(shown.Visible(OutcomePanel::Fail));
  if (GetParam().receiverApplies) {
    // It switched, and answered at the new settings on both ends.
    const std::vector<tavrel::sim::Event> switched = afterRequest(EventKind::SettingsSwitched);
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0].receiver, chosen);
    const std::vector<tavrel::sim::Event> replies = afterRequest(EventKind::ReplySent);
    ASSERT_FALSE(replies.empty());
    for (const tavrel::sim::Event& reply : replies) {
      EXPECT_EQ(reply.pc, chosen);
      EXPECT_EQ(reply.receiver, chosen);
    }
    EXPECT_LE(replies.front().time, run.resultsSimTime);
    EXPECT_EQ(simulator->Settings(), chosen);

    EXPECT_TRUE(shown.Visible(OutcomePanel::Success));
    EXPECT_FALSE(shown.Visible(OutcomePanel::Fail2));
    EXPECT_EQ(shown.Text(ValuePanel::BaudRate), "4800");
    EXPECT_EQ(shown.Text(ValuePanel::DataBits), "8");
    EXPECT_EQ(shown.Text(ValuePanel::Parity), "Even");
    EXPECT_EQ(shown.Text(ValuePanel::StopBits), "2");
    // Found at combination 37, then 500 ms of waits before the first confirmation probe and
    // 100 ms after each.
    EXPECT_GE(run.toResults.count(), 21060 + 500 + confirmationProbes * 100);
  } else {
    // Kept its settings: the probes at the new ones reach it garbled and go unanswered.
    EXPECT_EQ(afterRequest(EventKind::ConfigNotApplied).size(), 1u);
    EXPECT_TRUE(afterRequest(EventKind::SettingsSwitched).empty());
    EXPECT_TRUE(afterRequest(EventKind::ReplySent).empty());
    EXPECT_EQ(simulator->Settings(), found);
    EXPECT_EQ(confirmationProbes, 10);
    for (const tavrel::sim::Event& burst : afterRequest(EventKind::BytesGarbled)) {
      if (burst.toReceiver) {
        EXPECT_EQ(burst.pc, chosen);
      }
    }

    EXPECT_TRUE(shown.Visible(OutcomePanel::Fail2));
    EXPECT_FALSE(shown.Visible(OutcomePanel::Success));
    EXPECT_EQ(windows.valueTextWrites, 0);
    EXPECT_GE(run.toResults.count(), 21060 + 1500);
  }
}

INSTANTIATE_TEST_SUITE_P(Receivers, SetReceiverRun,
                         ::testing::Values(SetCase{"Applies", true},
                                           SetCase{"KeepsItsSettings", false}),
                         [](const ::testing::TestParamInfo<SetCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace e2e
