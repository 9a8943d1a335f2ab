/*
 * Helpers for whole-run tests. ProbeNotingPort wraps the live receiver port and tags each probe
 * with the line settings last passed to OpenLink or Configure. ClickOk drives the real
 * controller's OK click and times it up to the Results window. The remaining helpers turn the
 * simulator's event log into per-setting counts and ordered lists. PcSettingsSeen collapses the
 * log into one entry per change, and ExpectSeenInOrderOverPty checks that list against the scan's
 * order.
 */
#include "e2e_support.h"

#include <cstdio>
#include <cstdlib>

#include "detector/scan_plan.h"
#include "detector/settings_tables.h"
#include "serial/serial.h"

using namespace tavrel::detector;
using namespace tavrel::present;
using namespace tavrel::serial;

namespace e2e {

namespace {

// The tool's parity number is cast straight to sim::Parity, so this text only matches the
// simulator's own text while the two numberings agree.
std::string Describe(std::int32_t baud, std::int32_t parity, std::int32_t dataBits,
                     std::int32_t stopBits) {
  return tavrel::sim::ToString(
      {baud, static_cast<tavrel::sim::Parity>(parity), dataBits, stopBits});
}

}  // namespace

bool ProbeNotingPort::OpenLink(PortNumber port, std::int32_t baudRate, std::int32_t dataBits,
                               std::uint8_t parity, std::uint8_t stopBits) {
  // The settings are remembered even if the open then fails, and the next probe is tagged with
  // them.
  line_ = Describe(baudRate, parity, dataBits, stopBits);
  return live_.OpenLink(port, baudRate, dataBits, parity, stopBits);
}

bool ProbeNotingPort::Configure(PortNumber port, std::int32_t baudRate, std::int32_t parity,
                                std::int32_t dataBits, std::int32_t stopBits) {
  line_ = Describe(baudRate, parity, dataBits, stopBits);
  return live_.Configure(port, baudRate, parity, dataBits, stopBits);
}

void ProbeNotingPort::SendProbe() {
  // The probe is recorded before it is forwarded. If neither OpenLink nor Configure has run yet,
  // it is tagged with an empty string.
  probes.push_back(line_);
  live_.SendProbe();
}

void RunTest::TearDown() {
  // Ports close before the simulator stops, and the log is dumped after Stop so that it holds
  // every event.
  SerialCloseAll();
  if (simulator) {
    simulator->Stop();
    DumpLogIfAsked(*simulator);
  }
}

RunResult ClickOk(RecordingWindows& windows, ReceiverPort& port,
                  const tavrel::sim::Simulator& simulator) {
  RunResult result;
  std::chrono::steady_clock::time_point shownAt;
  // This runs inside Button_OKClick when the Results window is shown. It takes the wall time and
  // the time of the simulator's latest event, or 0 with no events. It captures locals by
  // reference, so it is cleared before they go out of scope.
  windows.onShowResults = [&] {
    shownAt = std::chrono::steady_clock::now();
    const std::vector<tavrel::sim::Event> events = simulator.Events();
    result.resultsSimTime = events.empty() ? 0 : events.back().time;
  };
  DetectorController controller(windows, port);
  const auto clicked = std::chrono::steady_clock::now();
  controller.Button_OKClick();
  windows.onShowResults = nullptr;
  // If the Results window never showed, shownAt stays at the clock's epoch and this duration comes
  // out negative.
  result.toResults = std::chrono::duration_cast<std::chrono::milliseconds>(shownAt - clicked);
  return result;
}

std::map<std::string, int> CountPerSetting(const std::vector<std::string>& probes) {
  std::map<std::string, int> counts;
  // For example, probes {"9600 None 8 1", "9600 None 8 1", "2400 Odd 8 1"} give 9600 None 8 1 → 2
  // and 2400 Odd 8 1 → 1.
  for (const std::string& p : probes) ++counts[p];
  return counts;
}

namespace {

bool FromPc(const tavrel::sim::Event& e) {
  return e.kind == tavrel::sim::EventKind::FrameSeen ||
         (e.kind == tavrel::sim::EventKind::BytesGarbled && e.toReceiver);
}

}  // namespace

std::vector<std::string> PcSettingsSeen(const std::vector<tavrel::sim::Event>& events) {
  std::vector<std::string> seen;
  for (const tavrel::sim::Event& e : events) {
    // A garbled burst with no bytes is skipped, since it shows no setting.
    if (!FromPc(e) || (e.kind == tavrel::sim::EventKind::BytesGarbled && e.bytes.empty())) continue;
    const std::string pc = tavrel::sim::ToString(e.pc);
    // Only consecutive repeats collapse: A, A, B, A gives A, B, A.
    if (seen.empty() || seen.back() != pc) seen.push_back(pc);
  }
  return seen;
}

void ExpectSeenInOrderOverPty(const std::vector<std::string>& seen,
                              const std::vector<std::string>& expected) {
  // next is the earliest scan entry a seen entry may still match, so entries can be skipped but
  // never reordered. With a scan of A, B, C, D, seeing A, C, D passes; seeing C, B fails at B.
  std::size_t next = 0;
  for (const std::string& settings : seen) {
    while (next < expected.size() && expected[next] != settings) ++next;
    if (next == expected.size()) {
      ADD_FAILURE() << "\"" << settings << "\" is out of order or not in the scan; seen "
                    << ::testing::PrintToString(seen) << ", scan "
                    << ::testing::PrintToString(expected);
      return;
    }
    ++next;
  }
  // At most half the scan may go missing: with 10 scan entries, 5 seen passes and 4 fails.
  EXPECT_GE(seen.size() * 2, expected.size()) << ::testing::PrintToString(seen);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), expected.back());
}

std::map<std::string, int> PcBytesSent(const std::vector<tavrel::sim::Event>& events) {
  std::map<std::string, int> bytes;
  for (const tavrel::sim::Event& e : events) {
    // Garbled and passed bursts both count. Passed bursts appear only when the simulator logs
    // clean bursts.
    const bool burst = e.kind == tavrel::sim::EventKind::BytesGarbled ||
                       e.kind == tavrel::sim::EventKind::BytesPassed;
    if (burst && e.toReceiver)
      bytes[tavrel::sim::ToString(e.pc)] += static_cast<int>(e.bytes.size());
  }
  return bytes;
}

int Total(const std::map<std::string, int>& counts) {
  int total = 0;
  for (const auto& [key, count] : counts) total += count;
  return total;
}

std::vector<tavrel::sim::Event> Only(const std::vector<tavrel::sim::Event>& events,
                                     tavrel::sim::EventKind kind, int packetId) {
  std::vector<tavrel::sim::Event> out;
  for (const tavrel::sim::Event& e : events)
    if (e.kind == kind && (packetId < 0 || e.packetId == packetId)) out.push_back(e);
  return out;
}

tavrel::sim::LineSettings Line(int baud, tavrel::sim::Parity parity, int stop) {
  return {baud, parity, 8, stop};
}

void DumpLogIfAsked(const tavrel::sim::Simulator& simulator) {
  // Any value of the variable, even an empty one, turns the dump on.
  if (std::getenv("TAVREL_E2E_LOG") == nullptr) return;
  for (const tavrel::sim::Event& e : simulator.Events())
    std::fprintf(stderr, "%s\n", e.text.c_str());
}

std::string SettingsText(const LineSettings& s) {
  // Each index is offset into its own section of SettingTextTable, with the baud rates first at
  // offset 0.
  if (!IsCombination(s)) return "nothing";
  return std::string(SettingTextTable[s.BaudIndex]) + " " +
         SettingTextTable[kParityTextBase + s.ParityIndex] + " " +
         SettingTextTable[kDataBitsTextBase + s.DataBitsIndex] + " " +
         SettingTextTable[kStopBitsTextBase + s.StopBitsIndex];
}

}  // namespace e2e
