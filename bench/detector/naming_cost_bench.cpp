// What naming a combination by a confirmed reply costs: whole runs of the full and the quick
// scan over the in-process line (where the simulator sees parity), at 9600 and at 110 baud, for
// a receiver at the first combination of its rate (None 8 1: one confirming probe) and at a
// later one (Even 8 1: one confirming probe, then the combination before it asked again), and
// for the quick scan from remembered settings (the receiver's own, and its two-stop-bit
// sibling, from which the scan comes back to one stop bit). Also whole runs at a receiver that
// stalls before its first reply, so that the reply comes in after the switch.
//
// Printed one per line as "name seconds", the median of a few runs. Built from the project's
// public interface only (Detector::Run and the plans), so that the same file measures the scan
// before the change too.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detector/detector.h"
#include "detector/receiver_port.h"
#include "detector/scan_plan.h"
#include "serial/serial.h"
#include "sim/simulator.h"

using namespace tavrel::detector;
using namespace tavrel::serial;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCom = 1;

struct Case {
  const char* name;
  bool quick;
  std::optional<LineSettings> remembered;
  tavrel::sim::LineSettings receiver;
  LineSettings expected;
  int stallMs = 0;
};

std::string Text(const LineSettings& s) {
  if (!IsCombination(s)) return "nothing";
  return std::string(SettingTextTable[s.BaudIndex]) + " " +
         SettingTextTable[kParityTextBase + s.ParityIndex] + " 8 " +
         SettingTextTable[kStopBitsTextBase + s.StopBitsIndex];
}

// Seconds from the start of the run to its outcome; negative when the outcome was not the one
// expected.
double RunOnce(const Case& c) {
  tavrel::sim::Options options;
  options.settings = c.receiver;
  options.keepEvents = false;
  if (c.stallMs > 0) options.faults.replyStalls = {std::chrono::milliseconds(c.stallMs)};
  std::string error;
  std::unique_ptr<tavrel::sim::Simulator> simulator =
      tavrel::sim::Simulator::StartInProcess(kCom, options, &error);
  if (!simulator) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return -1;
  }
  LiveReceiverPort port;
  Outcome outcome;
  const Clock::time_point start = Clock::now();
  {
    Detector detector(port);
    RunRequest request;
    request.port = kCom;
    request.plan = c.quick ? QuickScanPlan(c.remembered) : FullScanPlan();
    outcome = detector.Run(request);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  SerialCloseAll();
  simulator->Stop();
  if (Text(outcome.found) != Text(c.expected)) {
    std::fprintf(stderr, "%s: found %s, not %s\n", c.name, Text(outcome.found).c_str(),
                 Text(c.expected).c_str());
    return -1;
  }
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // The number of runs of each figure (the median is printed); 3 unless given.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const tavrel::sim::LineSettings at9600None{9600, tavrel::sim::Parity::None, 8, 1};
  const tavrel::sim::LineSettings at9600Even{9600, tavrel::sim::Parity::Even, 8, 1};
  const tavrel::sim::LineSettings at110None{110, tavrel::sim::Parity::None, 8, 1};
  const tavrel::sim::LineSettings at110Even{110, tavrel::sim::Parity::Even, 8, 1};
  const LineSettings s9600None{6, 0, 0, 0};
  const LineSettings s9600None2{6, 0, 0, 1};
  const LineSettings s9600Even{6, 2, 0, 0};
  const LineSettings s110None{0, 0, 0, 0};
  const LineSettings s110None2{0, 0, 0, 1};
  const LineSettings s110Even{0, 2, 0, 0};
  const Case cases[] = {
      {"full_9600_none", false, std::nullopt, at9600None, s9600None},
      {"full_9600_even", false, std::nullopt, at9600Even, s9600Even},
      {"full_110_none", false, std::nullopt, at110None, s110None},
      {"full_110_even", false, std::nullopt, at110Even, s110Even},
      {"quick_9600_none", true, std::nullopt, at9600None, s9600None},
      {"quick_9600_even", true, std::nullopt, at9600Even, s9600Even},
      {"quick_110_none", true, std::nullopt, at110None, s110None},
      {"quick_110_even", true, std::nullopt, at110Even, s110Even},
      {"quick_remembered_9600_none", true, s9600None, at9600None, s9600None},
      {"quick_remembered_9600_none_2_receiver_at_1", true, s9600None2, at9600None, s9600None},
      {"quick_remembered_110_none", true, s110None, at110None, s110None},
      {"quick_remembered_110_none_2_receiver_at_1", true, s110None2, at110None, s110None},
      // The receiver stalls before its first reply: it comes in after the port has switched on,
      // while 9600 None 8 2 is in force (where it reads cleanly; later, at Odd, it would come in
      // garbled over this line and be lost).
      {"full_9600_none_first_reply_700ms_late", false, std::nullopt, at9600None, s9600None, 700},
      {"quick_9600_none_first_reply_150ms_late", true, std::nullopt, at9600None, s9600None, 150},
  };
  bool ok = true;
  for (const Case& c : cases) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
      const double s = RunOnce(c);
      if (s < 0) break;
      seconds.push_back(s);
    }
    if (static_cast<int>(seconds.size()) < runs) {
      std::printf("%s_seconds wrong\n", c.name);
      ok = false;
      continue;
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%s_seconds %.3f\n", c.name, seconds[seconds.size() / 2]);
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}
